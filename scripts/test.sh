#!/usr/bin/env bash
# Installs what is missing, checks that the C++ sources keep their format and pass clang-tidy, then builds and runs
# the whole test suite three times: in the development build (unit, end-to-end and browser tests), under
# AddressSanitizer + UndefinedBehaviorSanitizer (the same tests) and under ThreadSanitizer (unit and end-to-end
# tests); then builds the libFuzzer targets with clang and runs each for a short while.
#
# Each build's tests run while the next build compiles: much of their time goes to waiting on the servers, browsers
# and windows they start, which leaves the processor to the compiler. A test run's output is shown when it ends. A
# build that fails ends the whole run at once; failed tests are reported once everything has run, and fail it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
jobs="${OSKE_JOBS:-$(nproc)}"
# Tests run at once: as many as jobs, since a build compiles beside them (more make the timing-sensitive desktop and
# kill tests miss their moments without finishing sooner).
test_jobs="${OSKE_TEST_JOBS:-$jobs}"
started=$SECONDS
elapsed() { echo "($((SECONDS - started)) s since the start)"; }

# The C++ sources keep the repository's .clang-format; a file that would change under it fails the run at once,
# before anything is built (fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i).
echo "== format check =="
git -c safe.directory="$here" ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

scratch="$(mktemp -d)"
tests_pid=""
tidy_pid=""
cleanup() {
  # A build that failed leaves the previous build's tests (and the clang-tidy check) running: they end with the run.
  if [ -n "$tests_pid" ]; then kill -- "-$tests_pid" 2>/dev/null || true; fi
  if [ -n "$tidy_pid" ]; then kill -- "-$tidy_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
failed_runs=()

# clang-tidy over every source (scripts/clang-tidy.sh, its own configure in build-tidy) runs in the background for
# the whole run, at a lower priority: the builds keep the processors while they compile, and the check takes the
# time the tests leave idle while they wait on their servers, browsers and windows. Its findings are shown, and fail
# the run, at the end.
echo "== clang-tidy started =="
setsid nice -n 10 bash -c 'bash "$1/scripts/clang-tidy.sh" "$1/build-tidy" >"$2/tidy.log" 2>&1; echo $? >"$2/tidy.status"' \
  _ "$here" "$scratch" </dev/null &
tidy_pid=$!

# build <preset> <dir>: every build here is a unity build (several sources compiled as one), which takes about half
# the time; the dev preset itself keeps one object per source for quick rebuilds while editing.
build() {
  echo "== $1 build == $(elapsed)"
  cmake --preset "$1" -DCMAKE_UNITY_BUILD=ON >/dev/null
  cmake --build "$2" -j "$jobs"
}

# start_tests <name> <dir> [ctest arguments]: runs the tests of one build in the background, in a session of its
# own so that a failed build can end it with all it started. A test that fails is run once more before the run
# counts as failed: the desktop tests drive real GTK dialogs over XTest and the kill tests race real processes, and a
# loaded machine can miss one of their moments. Every first failure is still printed above the rerun.
start_tests() {
  local name="$1" dir="$2"
  shift 2
  echo "== $name tests started == $(elapsed)"
  # The failed tests' list is the run's own: a stale one from an earlier run must not stand for it.
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  setsid bash -c 'name="$1" dir="$2" log="$3" jobs="$4"; shift 4
    cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 "$@" >"$log" 2>&1
    echo $? >"$log.status"' _ "$name" "$dir" "$scratch/$name.log" "$test_jobs" "$@" </dev/null &
  tests_pid=$!
  tests_name="$name"
  tests_dir="$dir"
}

# finish_tests: waits for the tests started last and shows their output.
finish_tests() {
  [ -n "$tests_pid" ] || return 0
  wait "$tests_pid" || true
  tests_pid=""
  echo "== $tests_name tests == $(elapsed)"
  cat "$scratch/$tests_name.log"
  if [ "$(cat "$scratch/$tests_name.log.status" 2>/dev/null)" != 0 ]; then
    # Both tries ran beside the next build, which on a small machine (two cores) can starve a timing-sensitive test
    # of every moment it waits for; the tests that failed get one more try now that nothing is built beside them.
    echo "== $tests_name: the failed tests once more, with no build beside them == $(elapsed)"
    # Without the run's list of failed tests (ctest itself failed) there is nothing to try again: the run failed.
    if [ -s "$tests_dir/Testing/Temporary/LastTestsFailed.log" ] &&
        (cd "$tests_dir" && ctest --output-on-failure --rerun-failed --no-tests=error -j "$test_jobs" --timeout 600); then
      echo "== $tests_name tests passed on the last try =="
    else
      failed_runs+=("$tests_name")
      echo "== $tests_name tests FAILED =="
    fi
  fi
}

build dev build
start_tests dev build
build asan build-asan
finish_tests
start_tests asan build-asan
build tsan build-tsan
finish_tests
# The browser tests drive the same server code as the end-to-end tests, which run here, and would only add
# Chromium's time under ThreadSanitizer.
start_tests tsan build-tsan -LE browser

# Only the fuzz targets and what they link are built (no application, tests or benchmarks). Every *_fuzz target
# is found by name, so a new one is run without touching this script. Each runs for OSKE_FUZZ_SECONDS, as many at
# once as there are jobs; new inputs go to a scratch folder, a seed corpus in fuzz/corpus/<name> is read if present.
echo "== fuzz build == $(elapsed)"
cmake --preset fuzz >/dev/null
# The executables' paths, from the build's own list of link steps (so a stale binary of a removed target is not run).
mapfile -t fuzz_executables < <(ninja -C build-fuzz -t targets all |
  sed -n 's/^\([^:]*_fuzz\): CXX_EXECUTABLE_LINKER.*/\1/p' | sort -u)
if [ "${#fuzz_executables[@]}" -gt 0 ]; then
  cmake --build build-fuzz -j "$jobs" --target "${fuzz_executables[@]##*/}"
fi
echo "== fuzz runs == $(elapsed)"
fuzz_seconds="${OSKE_FUZZ_SECONDS:-30}"
fuzz_scratch="$scratch/fuzz"
mkdir -p "$fuzz_scratch"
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
fuzz_status=0
[ "${#fuzz_executables[@]}" -eq 0 ] || printf 'build-fuzz/%s\0' "${fuzz_executables[@]}" |
  xargs -0 -r -n 1 -P "$jobs" bash -c 'run_fuzz "$4" "$1" "$2" "$3"' _ "$fuzz_seconds" "$fuzz_scratch" "$here" ||
  fuzz_status=$?
[ "$fuzz_status" -eq 0 ] || failed_runs+=(fuzz)

finish_tests
wait "$tidy_pid" || true
tidy_pid=""
echo "== clang-tidy == $(elapsed)"
cat "$scratch/tidy.log"
if [ "$(cat "$scratch/tidy.status" 2>/dev/null)" != 0 ]; then
  failed_runs+=(clang-tidy)
  echo "== clang-tidy FAILED =="
fi
if [ "${#failed_runs[@]}" -gt 0 ]; then
  echo "== FAILED: ${failed_runs[*]} == $(elapsed)"
  exit 1
fi
echo "== all passed == $(elapsed)"
