SOURCE=libjpeg-turbo
build() {
  # No SIMD: its assembler sources need nasm, and the plain C paths decode to the same pixels.
  cmake_build -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
}
