SOURCE=qpdf
build() {
  # Windows' own crypto provider, so no OpenSSL or GnuTLS has to be built for it. rijndael.h uses uint32_t without
  # <cstdint>, which glibc's headers bring in by the way and mingw's do not.
  CXXFLAGS="-O2 -include cstdint" cmake_build -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF \
    -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF -DDEFAULT_CRYPTO=native
}
