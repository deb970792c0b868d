SOURCE=glib2.0
build() {
  meson_build -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dlibmount=disabled -Dselinux=disabled \
    -Dxattr=false -Dman=false -Dgtk_doc=false -Dsysprof=disabled -Dlibelf=disabled -Dglib_debug=disabled
}
