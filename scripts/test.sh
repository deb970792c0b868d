#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: in the development build
# (unit, end-to-end and browser tests) and under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
jobs="$(nproc)"

for preset in dev asan; do
  dir=build; [ "$preset" = asan ] && dir=build-asan
  echo "== $preset build =="
  cmake --preset "$preset" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $preset tests =="
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
done
