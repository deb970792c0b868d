SOURCE=freetype
build() {
  # HarfBuzz is built after FreeType (it needs it), so FreeType goes without it, as the usual bootstrap does.
  autotools_build --with-zlib=yes --with-png=no --with-harfbuzz=no --with-bzip2=no --with-brotli=no
}
