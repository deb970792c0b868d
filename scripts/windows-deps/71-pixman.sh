SOURCE=pixman
build() {
  meson_build -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled -Ddemos=disabled
}
