SOURCE=libxlsxwriter
build() {
  # Debian links its system minizip and OpenSSL's MD5; here the copies the source carries serve (minizip writes the
  # same archive, and MD5 only tells repeated images apart), so neither library has to be built for Windows.
  cmake_build -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
}
