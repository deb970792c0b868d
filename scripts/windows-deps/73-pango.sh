SOURCE=pango1.0
build() {
  # prefer_static: meson asks pkg-config for the static libraries' own dependencies too (fontconfig's expat), which
  # pango's tools and tests, always built, need to link.
  meson_build -Dprefer_static=true -Dintrospection=disabled -Dgtk_doc=false -Dinstall-tests=false \
    -Dfontconfig=enabled -Dfreetype=enabled -Dcairo=enabled -Dxft=disabled -Dlibthai=disabled
}
