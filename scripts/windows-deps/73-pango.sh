SOURCE=pango1.0
build() {
  meson_build -Dintrospection=disabled -Dgtk_doc=false -Dinstall-tests=false -Dfontconfig=enabled \
    -Dfreetype=enabled -Dcairo=enabled -Dxft=disabled -Dlibthai=disabled
}
