SOURCE=cairo
build() {
  # Debian's patch that limits a shared library's exports to cairo_* clashes on Windows with the .def file cairo's
  # own rules pass (libtool takes one export list), and a static library exports nothing: it is taken back out.
  patch -R -p1 < debian/patches/03_export-symbols.patch
  # cairo turns on _FORTIFY_SOURCE, glibc's checked string functions; mingw has them only in libssp, which nothing
  # else here needs.
  sed -i '/_FORTIFY_SOURCE/d' build/configure.ac.warnings
  # Debian's patches change configure.ac and the Makefile.am files, and Debian regenerates the build files
  # (dh_autoreconf); so do we, or configure stops at the Makefiles it cannot make. (gtk-doc.m4 ships in build/; the
  # docs are off, so gtkdocize is not needed.)
  GTKDOCIZE=true autoreconf -fi
  mkdir -p "$WORK/build" && cd "$WORK/build"
  # Only the surfaces the PDFs need (PDF, image) and FreeType fonts; no GDI surface or fonts, no GObject wrapper.
  "$SRC/configure" --host="$HOST" --build="$(gcc -dumpmachine)" --prefix="$PREFIX" --enable-static --disable-shared \
    --enable-ft --enable-fc --enable-pdf --enable-png --disable-xlib --disable-xcb --disable-win32 \
    --disable-win32-font --disable-gobject --disable-svg --disable-ps --disable-script --disable-interpreter \
    --disable-trace --disable-gtk-doc --disable-full-testing
  # The library, its headers and .pc files all come from src/; the test suite and the benchmarks are not needed.
  make -C src -j"$JOBS"
  make -C src install
}
