SOURCE=expat
build() {
  autotools_build --without-docbook --without-examples --without-tests --without-xmlwf
}
