SOURCE=cairo
build() {
  # Only the surfaces the PDFs need (PDF, image) and FreeType fonts.
  autotools_build --enable-ft --enable-fc --enable-pdf --enable-png --disable-xlib --disable-xcb \
    --disable-win32-font --disable-svg --disable-ps --disable-script --disable-interpreter --disable-trace \
    --disable-gtk-doc --disable-full-testing
}
