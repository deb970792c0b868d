SOURCE=fribidi
build() {
  meson_build -Ddocs=false -Dtests=false -Dbin=false
}
