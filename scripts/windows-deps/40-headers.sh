# Boost and nlohmann/json are header-only and their headers do not depend on the platform, so Debian's own
# packages of them are copied in rather than built.
SOURCE=
DEBS="libboost1.74-dev nlohmann-json3-dev"
build() {
  mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
  cp -a /usr/include/boost /usr/include/nlohmann "$PREFIX/include/"
  # The package's CMake files locate their headers relative to themselves, so they work from the prefix.
  cp -a /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
}
