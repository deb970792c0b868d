SOURCE=libffi
build() {
  autotools_build --disable-docs --disable-multi-os-directory
}
