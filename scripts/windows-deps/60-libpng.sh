SOURCE=libpng1.6
build() {
  autotools_build
}
