#!/usr/bin/env bash
# Every message id in the sources must be translated in every catalogue.
set -euo pipefail
src_dir=$1
shift
catalogues=()
for po in "$@"; do catalogues+=("$(realpath "$po")"); done
pot=$(mktemp)
trap 'rm -f "$pot"' EXIT
cd "$src_dir"
LC_ALL=C.UTF-8 xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=_n:1,2 --keyword=N_ \
  --no-wrap -o "$pot" $(find . -name '*.cpp' -o -name '*.hpp' | sort) 2>/dev/null
sed -i 's/charset=CHARSET/charset=UTF-8/' "$pot"
status=0
for po in "${catalogues[@]}"; do
  if ! LC_ALL=C.UTF-8 msgcmp "$po" "$pot" 2>&1; then
    echo "missing or untranslated ids in $po (see above)"
    status=1
  fi
done
exit $status
