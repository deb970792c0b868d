#!/usr/bin/env bash
# Installs what is missing, checks that the C++ sources keep their format, then builds and runs the whole test
# suite twice: in the development build (unit, end-to-end and browser tests) and under AddressSanitizer +
# UndefinedBehaviorSanitizer; then builds the libFuzzer targets with clang and runs each for a short while.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
jobs="${OSKE_JOBS:-$(nproc)}"

# The C++ sources keep the repository's .clang-format; a file that would change under it fails the run at once,
# before anything is built (fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i).
echo "== format check =="
git -c safe.directory="$here" ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

for preset in dev asan; do
  dir=build; [ "$preset" = asan ] && dir=build-asan
  echo "== $preset build =="
  cmake --preset "$preset" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $preset tests =="
  # A test that fails is run once more before the run counts as failed: the desktop tests drive real GTK dialogs
  # over XTest and the kill tests race real processes, and a loaded machine can miss one of their moments. Every
  # first failure is still printed above the rerun.
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2)
done

# Only the fuzz targets and what they link are built (no application, tests or benchmarks). Every *_fuzz target
# is found by name, so a new one is run without touching this script. Each runs for OSKE_FUZZ_SECONDS, as many at
# once as there are jobs; new inputs go to a scratch folder, a seed corpus in fuzz/corpus/<name> is read if present.
echo "== fuzz build =="
cmake --preset fuzz >/dev/null
# The executables' paths, from the build's own list of link steps (so a stale binary of a removed target is not run).
mapfile -t fuzz_executables < <(ninja -C build-fuzz -t targets all |
  sed -n 's/^\([^:]*_fuzz\): CXX_EXECUTABLE_LINKER.*/\1/p' | sort -u)
if [ "${#fuzz_executables[@]}" -gt 0 ]; then
  cmake --build build-fuzz -j "$jobs" --target "${fuzz_executables[@]##*/}"
fi
echo "== fuzz runs =="
fuzz_seconds="${OSKE_FUZZ_SECONDS:-30}"
fuzz_scratch="$(mktemp -d)"
trap 'rm -rf "$fuzz_scratch"' EXIT
run_fuzz() {
  local exe="$1" seconds="$2" scratch="$3" root="$4"
  local name
  name="$(basename "$exe")"
  mkdir -p "$scratch/$name"
  local corpora=("$scratch/$name")
  [ -d "$root/fuzz/corpus/$name" ] && corpora+=("$root/fuzz/corpus/$name")
  if "$exe" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$scratch/$name-" \
      "${corpora[@]}" >"$scratch/$name.log" 2>&1; then
    echo "$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$name.log" | grep -o '[0-9]*$') runs, no crash"
  else
    tail -n 60 "$scratch/$name.log"
    for artifact in "$scratch/$name"-*; do
      [ -e "$artifact" ] && echo "$name: failing input (base64): $(base64 -w0 "$artifact" | head -c 4000)"
    done
    echo "$name: FAILED"
    return 1
  fi
}
export -f run_fuzz
[ "${#fuzz_executables[@]}" -eq 0 ] || printf 'build-fuzz/%s\0' "${fuzz_executables[@]}" |
  xargs -0 -r -n 1 -P "$jobs" bash -c 'run_fuzz "$4" "$1" "$2" "$3"' _ "$fuzz_seconds" "$fuzz_scratch" "$here"
