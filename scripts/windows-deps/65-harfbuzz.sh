SOURCE=harfbuzz
build() {
  meson_build -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled -Dcairo=disabled -Dchafa=disabled \
    -Dicu=disabled -Dgraphite=disabled -Dgdi=disabled -Ddirectwrite=disabled -Dintrospection=disabled \
    -Dtests=disabled -Ddocs=disabled -Dbenchmark=disabled
}
