# zlib from Debian's own mingw-w64 package (libz-mingw-w64-dev); only its static library is taken, so nothing links
# against its DLL by accident.
SOURCE=
DEBS=libz-mingw-w64-dev
build() {
  local from=/usr/x86_64-w64-mingw32
  mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  cp "$from/include/zlib.h" "$from/include/zconf.h" "$PREFIX/include/"
  cp "$from/lib/libz.a" "$PREFIX/lib/"
  cat > "$PREFIX/lib/pkgconfig/zlib.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$from/include/zlib.h")
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
PC
}
