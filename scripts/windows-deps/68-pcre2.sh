SOURCE=pcre2
build() {
  autotools_build --disable-pcre2grep-libz --disable-pcre2grep-libbz2 --disable-pcre2test-libreadline
}
