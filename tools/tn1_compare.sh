#!/usr/bin/env bash
# Runs two builds of tn1 (e.g. the Linux one and the Windows one under Wine) on the fixtures and fails unless
# their standard output, standard error and exit status agree byte for byte: the codes they write, the records
# they decode (double formatting, rounding to the cent) and the messages they refuse with.
#   tools/tn1_compare.sh REFERENCE_TN1 OTHER_TN1 [RUNNER]   RUNNER (e.g. wine64) starts OTHER_TN1
set -uo pipefail

reference="$1"
other="$2"
runner="${3:-}"
fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")/fixtures/tn1" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

failures=0
# compare NAME ARGS... (standard input from $stdin_file)
compare() {
  local name="$1"
  shift
  "$reference" "$@" < "$stdin_file" > "$out/ref.out" 2> "$out/ref.err"
  echo "$?" > "$out/ref.status"
  # shellcheck disable=SC2086
  $runner "$other" "$@" < "$stdin_file" > "$out/other.out" 2> "$out/other.err"
  echo "$?" > "$out/other.status"
  local part
  for part in out err status; do
    if ! cmp -s "$out/ref.$part" "$out/other.$part"; then
      echo "DIFFERENT $part: $name" >&2
      diff <(od -c "$out/ref.$part") <(od -c "$out/other.$part") | head -n 10 >&2
      failures=$((failures + 1))
    fi
  done
}

for json in "$fixtures"/*.json; do
  stdin_file="$json"
  compare "encode $(basename "$json")" encode
  # Whatever the reference wrote is decoded again by both, from the argument and from standard input.
  if [ "$(cat "$out/ref.status")" = 0 ]; then
    code="$(cat "$out/ref.out")"
    cp "$out/ref.out" "$out/code"
    stdin_file=/dev/null
    compare "decode (argument) $(basename "$json")" decode "$code"
    stdin_file="$out/code"
    compare "decode (standard input) $(basename "$json")" decode
  fi
done
stdin_file=/dev/null
while IFS= read -r code; do
  compare "decode $code" decode "$code"
done < "$fixtures/refused_codes.txt"
compare "no command" 
compare "unknown command" frobnicate

if [ "$failures" -ne 0 ]; then
  echo "tn1 builds differ in $failures place(s)" >&2
  exit 1
fi
echo "tn1 builds agree on every fixture"
