SOURCE=pixman
# The mirror serves no .diff.gz, and pixman is still a format 1.0 package: the upstream tarball is built as it is.
# For this version Debian's changelog names no change to the sources: its one patch was dropped as fixed upstream.
ORIG_ONLY=1
build() {
  # (0.42 has no demos option: its demos need GTK, which is off.)
  meson_build -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
}
