# Shared by every recipe (sourced in the unpacked Debian source, with HOST, PREFIX, JOBS, SRC and WORK set).
# Each recipe sets SOURCE= (the Debian source package, or nothing) and defines build().

export CC="$HOST-gcc-posix" CXX="$HOST-g++-posix" AR="$HOST-ar" RANLIB="$HOST-ranlib" STRIP="$HOST-strip"
export WINDRES="$HOST-windres" RC="$HOST-windres" NM="$HOST-nm" DLLTOOL="$HOST-dlltool"
export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib -static"
# Only the prefix's own .pc files: the build machine's libraries must never leak into a Windows build.
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:$PREFIX/share/pkgconfig" PKG_CONFIG_PATH=""
export PKG_CONFIG="pkg-config --static"
unset PKG_CONFIG_SYSROOT_DIR

# Build-machine compilers for the helpers some packages run while they build.
export CC_FOR_BUILD=gcc CXX_FOR_BUILD=g++ BUILD_CC=gcc

autotools_build() {
  mkdir -p "$WORK/build" && cd "$WORK/build"
  "$SRC/configure" --host="$HOST" --build="$(gcc -dumpmachine)" --prefix="$PREFIX" \
    --enable-static --disable-shared "$@"
  make -j"$JOBS"
  make install
}

cmake_build() {
  cmake -S "${CMAKE_SOURCE:-$SRC}" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$RECIPES/../../cmake/mingw-w64.cmake" -DOSKE_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$WORK/build" -j"$JOBS"
  cmake --install "$WORK/build"
}

# The cross file meson needs, in the recipe's work folder (the prefix holds only what recipes install).
meson_cross_file() {
  local f="$WORK/meson-cross.ini"
  if [ ! -f "$f" ]; then
    cat > "$f" <<CROSS
[binaries]
c = '$CC'
cpp = '$CXX'
ar = '$AR'
strip = '$STRIP'
windres = '$WINDRES'
# meson 1.0 (bookworm) names this key pkgconfig.
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$PREFIX/lib/pkgconfig:$PREFIX/share/pkgconfig'
# Nothing built here runs here: checks that would run a program take the cross defaults instead.
needs_exe_wrapper = true

[built-in options]
c_args = ['-I$PREFIX/include']
cpp_args = ['-I$PREFIX/include']
c_link_args = ['-L$PREFIX/lib', '-static']
cpp_link_args = ['-L$PREFIX/lib', '-static']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  fi
  echo "$f"
}

meson_build() {
  local cross
  cross="$(meson_cross_file)"
  # meson reads the pkg-config search path from the cross file; a PKG_CONFIG with arguments confuses it.
  env -u PKG_CONFIG -u CC -u CXX -u AR -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
    meson setup "$WORK/build" "$SRC" --cross-file "$cross" --prefix="$PREFIX" --libdir=lib \
    --buildtype=release --default-library=static --wrap-mode=nodownload "$@"
  ninja -C "$WORK/build" -j"$JOBS"
  ninja -C "$WORK/build" install
}
