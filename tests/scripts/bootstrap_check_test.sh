#!/usr/bin/env bash
# scripts/bootstrap --check-ftxui-source asked for a release no Debian suite
# offers: it fails, names every suite tried with what it offers and the line
# to change, and leaves no scratch files behind.
set -euo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/scratch"

status=0
out=$(TMPDIR=$tmp/scratch TAVIK_CHECK_FTXUI_VERSION=99.0.0 "$root/scripts/bootstrap" --check-ftxui-source 2>&1) ||
  status=$?
fail() { echo "$1"; echo "--- bootstrap said:"; echo "$out"; exit 1; }

[ "$status" -ne 0 ] || fail "the check passed for a release no suite offers"
grep -qx 'bootstrap: no Debian suite offers ftxui 99.0.0 or another 99.x; suites tried at .*:' <<<"$out" ||
  fail "no line saying which release is missing"
for suite in $(sed -n 's/^FTXUI_SUITES=(\(.*\))$/\1/p' "$root/scripts/bootstrap"); do
  grep -qE "^bootstrap:   $suite: [^ ]" <<<"$out" || fail "suite $suite is not listed with what it offers"
done
pinned=$(grep -n '^FTXUI_VERSION=' "$root/scripts/bootstrap" | sed 's/:/: /')
grep -qxF "bootstrap: to take another release, change scripts/bootstrap line $pinned" <<<"$out" ||
  fail "no line naming the line to change"
[ -z "$(ls -A "$tmp/scratch")" ] || fail "scratch files left behind: $(ls -A "$tmp/scratch")"
