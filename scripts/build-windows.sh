#!/usr/bin/env bash
# Cross-builds what already builds for Windows (the worksheet core, the platform layer, the store, the subsystems
# but the code scanner, with the PDF documents and the workbook exports, and tn1, with their unit tests) into
# build-win/ with Debian's mingw-w64, statically and with warnings as errors, then runs the tests under wine64 in a
# fresh WINEPREFIX, tn1.exe against the Linux tn1 included.
#   scripts/build-windows.sh             build and test
#   scripts/build-windows.sh --no-test   build only
# The static libraries come from scripts/windows-deps.sh (built once per recipe set, kept in
# ${OSKE_WINDOWS_CACHE:-/var/cache/oske-windows}); the first run builds them, which takes a while.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/build-win"
run_tests=1
[ "${1:-}" = "--no-test" ] && run_tests=0
jobs="${OSKE_WINDOWS_JOBS:-4}"

"$here/scripts/install-deps.sh" --windows

mkdir -p "$out"
prefix="$(nice -n 15 "$here/scripts/windows-deps.sh" | tail -n1)"
echo "Windows libraries: $prefix"

# The Linux tn1 that tn1.exe is compared with.
cmake -S "$here" -B "$out/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSKE_TESTS=OFF -DOSKE_BENCH=OFF \
  > "$out/linux-configure.log"
nice -n 15 cmake --build "$out/linux" --target tn1 -j"$jobs"

# pkg-config answers are cached: a new prefix needs a fresh configure.
if ! grep -qsx "OSKE_WINDOWS_PREFIX:UNINITIALIZED=$prefix" "$out/CMakeCache.txt"; then rm -f "$out/CMakeCache.txt"; fi
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DOSKE_WINDOWS_PREFIX="$prefix" \
  -DOSKE_WERROR=ON -DOSKE_BENCH=OFF -DOSKE_LINUX_TN1="$out/linux/tools/tn1"
nice -n 15 cmake --build "$out" -j"$jobs"

# Nothing but the system's own DLLs may be needed beside the programs.
for exe in $(find "$out" -path "$out/linux" -prune -o -path "$out/wine" -prune -o -name '*.exe' -print); do
  extra="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|ucrtbase|advapi32|bcrypt|ws2_32|user32|shell32|ole32|api-ms-win-.*)\.dll$' || true)"
  if [ -n "$extra" ]; then
    echo "$exe needs DLLs that Windows does not have: $extra" >&2
    exit 1
  fi
done

[ "$run_tests" = 1 ] || exit 0

# A fresh Wine prefix per run, so no earlier state decides a result. No Mono or Gecko: console programs only.
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
# Debian's wine64 package keeps its loader out of PATH.
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
"$wine" wineboot --init > "$out/wineboot.log" 2>&1
wineserver -w
status=0
(cd "$out" && ctest -j"$jobs" --output-on-failure) || status=$?
wineserver -k 2>/dev/null || true
exit "$status"
