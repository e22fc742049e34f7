#!/usr/bin/env bash
# Compiles each layer probe of tests/scripts/CMakeLists.txt in the build tree:
# an include down the layers compiles, and one up or across fails because
# the header is not found (not for any other reason; g++ and clang say it
# differently).
# Usage: include_roots_test.sh BUILD_DIR NAME:compiles|fails:HEADER...
set -uo pipefail
build=$1
shift
failed=0
for probe in "$@"; do
  IFS=: read -r name expectation header <<<"$probe"
  # One file each, after the libraries are built: no need to crowd the
  # machine.
  out=$(cmake --build "$build" --parallel 2 --target "$name" 2>&1)
  status=$?
  if [ "$expectation" = compiles ] && [ $status -ne 0 ]; then
    echo "$name: including $header should compile:"
    echo "$out"
    failed=1
  elif [ "$expectation" = fails ]; then
    if [ $status -eq 0 ]; then
      echo "$name: including $header compiled, although it goes up the layers"
      failed=1
    elif ! grep -qF -e "$header: No such file or directory" -e "'$header' file not found" <<<"$out"; then
      echo "$name: failed, but not for want of $header:"
      echo "$out"
      failed=1
    fi
  fi
done
exit $failed
