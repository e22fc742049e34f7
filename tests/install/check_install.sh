#!/usr/bin/env bash
# An installed tree finds its message catalogues beside the executable.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
mkdir "$prefix/home"
out=$(env -i HOME="$prefix/home" LANG=zh_CN.UTF-8 PATH=/usr/bin:/bin "$prefix/bin/tavik-assistant" help)
if ! grep -q '智能命令行工具' <<<"$out"; then
  echo "installed binary did not show the Chinese catalogue:"
  echo "$out"
  exit 1
fi
test -f "$prefix/share/tavik-assistant/locales/zh_CN/LC_MESSAGES/messages.mo"
echo "installed tree works"
