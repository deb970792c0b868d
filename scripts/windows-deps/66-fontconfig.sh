SOURCE=fontconfig
build() {
  autotools_build --disable-docs --disable-cache-build --enable-libxml2=no
}
