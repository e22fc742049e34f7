#!/usr/bin/env bash
# scripts/check-layers over a small tree: includes down the layers pass, and
# an include up the layers or a folder in no layer fails the run.
set -euo pipefail
root=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
src=$tree/src
mkdir -p "$src"/{sys,config,log,runtime/http,backend,tool,deployment,app/ui/markdown,app/tools,app/deployment,cli}
write() { printf '%s\n' "${@:2}" >"$src/$1"; }

write sys/a.hpp '#include <string>'
write runtime/http/b.cpp '#include "runtime/x.hpp"' '#include "sys/a.hpp"' '#include "config/m.hpp"'
write deployment/e.cpp '#include "tool/t.hpp"' '#include "runtime/process.hpp"'
write app/ui/c.cpp '#include "tool/t.hpp"' '#include "app/ui/theme.hpp"' '#include "app/ui/markdown/s.hpp"'
write app/ui/markdown/v.hpp '#include "app/ui/ftxui_fwd.hpp"' '#include "sys/a.hpp"'
write app/tools/e.cpp '#include "app/tui.hpp"' '#include "app/ui/keys.hpp"' '#include "app/ui/markdown/v.hpp"'
write app/deployment/w.cpp '#include "app/tools/e.hpp"' '#include "app/ui/theme.hpp"'
write config/d.cpp '#include "log/manager.hpp"' '#include "i18n/manager.hpp"'
write main.cpp '#include "cli/dispatch.hpp"'
out=$("$root/scripts/check-layers" "$src") || { echo "a sound tree failed:"; echo "$out"; exit 1; }

for bad in 'runtime/up.cpp:#include "backend/vorla/client.hpp"' 'sys/up.hpp:#include "log/manager.hpp"' \
  'i18n/side.cpp:#include "log/manager.hpp"' 'misc/x.cpp:#include "sys/a.hpp"' \
  'backend/cycle.cpp:#include "tool/validators.hpp"' 'log/up.cpp:#include "config/model.hpp"' \
  'app/up.cpp:#include "cli/commands.hpp"' 'runtime/up.cpp:#include "runtime/http/client.hpp"' \
  'app/ui/markdown/up.cpp:#include "app/ui/markup.hpp"' 'app/ui/up.cpp:#include "app/tui.hpp"' \
  'app/ui/up.hpp:#include "app/tools/form_layout.hpp"' 'app/up.cpp:#include "app/deployment/ui_app.hpp"' \
  'app/ui/markdown/up.cpp:#include "app/tui.hpp"' 'deployment/up.cpp:#include "app/ui/markup.hpp"' \
  'tool/up.cpp:#include "deployment/service.hpp"' 'deployment/draws.cpp:#include <ftxui/dom/elements.hpp>'; do
  file=${bad%%:*}
  mkdir -p "$(dirname "$src/$file")"
  write "$file" "${bad#*:}"
  if "$root/scripts/check-layers" "$src" >/dev/null 2>&1; then
    echo "passed with $bad"
    exit 1
  fi
  rm "$src/$file"
done
