SOURCE=qpdf
build() {
  # Windows' own crypto provider, so no OpenSSL or GnuTLS has to be built for it. rijndael.h uses uint32_t without
  # <cstdint>, which glibc's headers bring in by the way and mingw's do not.
  # Only the library and its headers: qpdf's tests, examples and tools took more than half of its build time.
  CXXFLAGS="-O2 -include cstdint" cmake -S "$SRC" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$RECIPES/../../cmake/mingw-w64.cmake" -DOSKE_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF \
    -DINSTALL_EXAMPLES=OFF -DINSTALL_CMAKE_PACKAGE=OFF -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF \
    -DDEFAULT_CRYPTO=native
  cmake --build "$WORK/build" -j"$JOBS" --target libqpdf
  cmake --install "$WORK/build" --component dev
}
