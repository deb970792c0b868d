SOURCE=expat
build() {
  # Debian's source is expat's repository without a generated configure; Debian runs buildconf.sh, and so do we
  # (its patches expect the XML_DTD=1 that configure defines, which the CMake build leaves empty).
  (cd "$SRC/expat" && ./buildconf.sh)
  SRC="$SRC/expat" autotools_build --without-docbook --without-examples --without-tests --without-xmlwf
}
