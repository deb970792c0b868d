SOURCE=icu
build() {
  # ICU's data tools must run here, so a native build comes first and the cross build borrows its tools.
  mkdir -p "$WORK/native" && (
    cd "$WORK/native"
    env -u CC -u CXX -u AR -u RANLIB -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
      "$SRC/source/configure" --disable-tests --disable-samples --disable-extras --disable-icuio \
      --disable-layoutex --enable-static --disable-shared
    make -j"$JOBS"
  )
  mkdir -p "$WORK/cross" && cd "$WORK/cross"
  # The data goes into the static library itself, so the program needs no .dat file beside it.
  CPPFLAGS="$CPPFLAGS -DU_STATIC_IMPLEMENTATION" CXXFLAGS="-O2 -std=c++17" \
    "$SRC/source/configure" --host="$HOST" --build="$(gcc -dumpmachine)" --prefix="$PREFIX" \
    --with-cross-build="$WORK/native" --enable-static --disable-shared --with-data-packaging=static \
    --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex --disable-tools
  make -j"$JOBS"
  # ICU's mingw rules install the data library into bin/, without the "lib" prefix, and leave the stub data
  # library in lib/; the stub would link and then find no data at run time.
  mkdir -p "$PREFIX/bin"
  make install
  mv "$PREFIX/bin/sicudt.a" "$PREFIX/lib/libsicudt.a"
  # Its .pc files name the shared libraries' import names; the static ones carry an "s".
  sed -i 's/-licu/-lsicu/g' "$PREFIX"/lib/pkgconfig/icu-*.pc
}
