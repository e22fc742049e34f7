#!/usr/bin/env bash
# scripts/check-coroutines reports exactly the lines of the case file that
# are marked "// flagged", and fails when it reports any.
set -euo pipefail
root=$1
cases=$root/tests/scripts/coroutine_cases.cpp.in
expected=$(grep -n '// flagged$' "$cases" | cut -d: -f1 | tr '\n' ' ')
if output=$("$root/scripts/check-coroutines" "$cases" 2>/dev/null); then
  echo "check-coroutines passed a file with faults"
  exit 1
fi
got=$(printf '%s\n' "$output" | cut -d: -f2 | sort -un | tr '\n' ' ')
if [ "$got" != "$expected" ]; then
  printf 'expected lines: %s\nreported lines: %s\n%s\n' "$expected" "$got" "$output"
  exit 1
fi
