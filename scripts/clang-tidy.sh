#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every C++ source of the build (the application, tests,
# benchmarks and fuzz targets) and fails on any finding. Usage: scripts/clang-tidy.sh [build folder] (default
# build-tidy); OSKE_JOBS sets how many run at once (default: every processor).
#
# The folder is only configured, never built: clang-tidy needs the compile commands, and the build generates no
# sources. Its configure differs from the presets' in three ways:
# - no precompiled header: clang cannot read GCC's, and with one in the commands every file fails;
# - clang as the compiler, so the commands carry no GCC-only warning options (and the fuzz targets are in);
# - a unity build: clang-tidy reads the unity sources, each of which joins several .cpp files, so the large headers
#   (the standard library, JSON, Boost) are parsed and walked once per batch instead of once per file. A finding in
#   a joined file is still reported at that file's own line. (bugprone-suspicious-include is left out here: the
#   unity sources are nothing but includes of .cpp files.)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$here/build-tidy}"
jobs="${OSKE_JOBS:-$(nproc)}"

cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_UNITY_BUILD=ON -DOSKE_FUZZ=ON \
  >/dev/null

# One clang-tidy per source of the compile commands; a source's output is printed whole, and only when it has a
# finding (clang-tidy's count of the warnings it hid in system headers is left out).
tidy_one() {
  local out
  if ! out="$(clang-tidy -p "$1" --quiet --checks=-bugprone-suspicious-include "$2" 2>&1)"; then
    printf '%s\n' "$out" | grep -v '^[0-9]* warnings\( and [0-9]* errors\)\? generated\.$' || true
    echo "clang-tidy: findings in $2"
    return 1
  fi
}
export -f tidy_one
# The largest sources (by the bytes of the .cpp files a unity source joins) go first, so that the run does not end
# waiting on one large source started last.
sed -n 's/^  "file": "\(.*\)",\{0,1\}$/\1/p' "$dir/compile_commands.json" | sort -u |
  while read -r source; do
    echo "$({ cat "$source"; sed -n 's/^#include "\(.*\.cpp\)"$/\1/p' "$source" | xargs -r cat; } | wc -c) $source"
  done | sort -rn | cut -d ' ' -f 2- |
  xargs -r -n 1 -P "$jobs" bash -c 'tidy_one "$1" "$2"' _ "$dir"
