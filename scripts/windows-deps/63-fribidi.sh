SOURCE=fribidi
build() {
  meson_build -Ddocs=false
}
