SOURCE=sqlite3
build() {
  # SQLite's own cross build runs its generators with the wrong executable suffix and pins SQLITE_OS_UNIX, so the
  # amalgamation is generated here with the build machine's compiler and then compiled once for Windows.
  mkdir -p "$WORK/native" && cd "$WORK/native"
  env -u CC -u CXX -u AR -u RANLIB -u CFLAGS -u CPPFLAGS -u LDFLAGS "$SRC/configure" --disable-tcl
  make sqlite3.c sqlite3.h
  # threadsafe=1: every connection thread of the server may use the library.
  "$CC" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -c sqlite3.c -o sqlite3.o
  "$AR" rcs libsqlite3.a sqlite3.o
  mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  cp sqlite3.h "$SRC/src/sqlite3ext.h" "$PREFIX/include/"
  cp libsqlite3.a "$PREFIX/lib/"
  cat > "$PREFIX/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' sqlite3.h)
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
}
