SOURCE=googletest
build() {
  cmake_build -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
}
