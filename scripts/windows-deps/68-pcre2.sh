SOURCE=pcre2
build() {
  # PCRE2_STATIC: without it pcre2.h declares every function dllimport, and nothing links against the archive.
  CPPFLAGS="$CPPFLAGS -DPCRE2_STATIC" autotools_build --disable-pcre2grep-libz --disable-pcre2grep-libbz2 \
    --disable-pcre2test-libreadline
}
