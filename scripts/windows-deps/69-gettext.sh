SOURCE=gettext
build() {
  # GLib needs libintl, which Windows' C library lacks: gettext's runtime half builds it.
  SRC="$SRC/gettext-runtime" autotools_build --disable-java --disable-csharp --disable-libasprintf \
    --disable-openmp --disable-curses --without-emacs --disable-c++
}
