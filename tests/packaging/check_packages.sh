#!/usr/bin/env bash
# Makes the DEB and the RPM from a built tree (packaging only, no build) and
# checks what they hold, what they declare, and that the DEB's program runs
# from a scratch root. Usage: check_packages.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1 build_dir=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(echo "$scratch"/out/*.deb)
rpm=$(echo "$scratch"/out/*.rpm)
[ -f "$deb" ] && [ -f "$rpm" ] || { echo "cpack made no DEB or RPM"; ls "$scratch/out"; exit 1; }

# The files each package holds, nothing more: no test program, stand-in,
# benchmark or build-id link.
common_files="/etc/tavik-assistant/config-template.json
/usr/bin/tavik-assistant
/usr/share/bash-completion/completions/tavik-assistant
/usr/share/doc/tavik-assistant/changelog.gz
/usr/share/doc/tavik-assistant/copyright
/usr/share/fish/vendor_completions.d/tavik-assistant.fish
/usr/share/man/man1/tavik-assistant.1.gz
/usr/share/tavik-assistant/locales/en_US/LC_MESSAGES/messages.mo
/usr/share/tavik-assistant/locales/zh_CN/LC_MESSAGES/messages.mo"
expect_files() { # $1 package kind, $2 zsh directory, $3 file list found
  local expected
  expected=$(printf '%s\n%s\n' "$common_files" "/usr/share/zsh/$2/_tavik-assistant" | sort)
  [ "$3" = "$expected" ] || fail "$1 files differ from the expected list:
$(diff <(echo "$expected") <(echo "$3"))"
}
expect_files DEB vendor-completions "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)"
rpm_files=$(rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | awk '$1 !~ /^d/ { print $2 }' | sort)
expect_files RPM site-functions "$rpm_files"

# The template is a configuration file, kept on upgrade by both.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/tavik-assistant/config-template.json ||
  fail "DEB conffiles lacks the template"
rpm -qp --queryformat '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm" |
  grep -qx 'cn /etc/tavik-assistant/config-template.json' || fail "RPM template is not %config(noreplace)"

# The DEB depends on the distribution's libraries that read from the network
# (dpkg-shlibdeps), never on FTXUI, libcurl (linked statically, with HTTP
# and HTTPS only) or the C++ libraries and runtime (linked statically).
depends=$(dpkg-deb -f "$deb" Depends)
depended=$(sed 's/, /\n/g' <<<"$depends" | awk '{ print $1 }')
for needed in libc6 libssl3 libnghttp2-14 libmd4c0 zlib1g libbrotli1; do
  grep -qxF "$needed" <<<"$depended" || fail "DEB Depends lacks $needed: $depends"
done
grep -qiE 'ftxui|libcurl|libstdc\+\+|libgcc|libfmt|libspdlog|libyaml|libtomlplusplus|libboost' <<<"$depends" &&
  fail "DEB depends on a library linked statically: $depends"

# The RPM's program needs glibc and OpenSSL of the host, nothing else.
requires=$(rpm -qpR "$rpm")
grep -qx 'libssl.so.3()(64bit)' <<<"$requires" || fail "RPM does not require libssl.so.3"
others=$(grep -vE '^(rpmlib\(|rtld\(GNU_HASH\)$|config\(tavik-assistant\) = |(libc|libm|libpthread|libdl)\.so\.[0-9]+\(|ld-linux-x86-64\.so\.2\(|lib(ssl|crypto)\.so\.[0-9]+\()' <<<"$requires" || true)
[ -z "$others" ] || fail "RPM requires more than glibc and OpenSSL:
$others"
# glibc 2.34 is the oldest the RPM hosts carry.
newest_glibc=$(grep -oE 'GLIBC_[0-9.]+' <<<"$requires" | sed 's/GLIBC_//' | sort -V | tail -n1)
[ "$(printf '%s\n2.34\n' "$newest_glibc" | sort -V | tail -n1)" = 2.34 ] ||
  fail "RPM requires glibc $newest_glibc, newer than 2.34"

# The DEB in a scratch root.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
mkdir -p "$scratch/rpm"
rpm2cpio "$rpm" >"$scratch/rpm/payload.cpio"
# The RPM's files too (its payload is a cpio archive of the "newc" form).
python3 - "$scratch/rpm/payload.cpio" "$scratch/rpm-root" <<'PY'
import os, sys
data, root, at = open(sys.argv[1], "rb").read(), sys.argv[2], 0
while True:
    fields = [int(data[at + 6 + 8 * i:at + 14 + 8 * i], 16) for i in range(13)]
    mode, size, name_size = fields[1], fields[6], fields[11]
    name = data[at + 110:at + 110 + name_size - 1].decode()
    at = (at + 110 + name_size + 3) & ~3
    if name == "TRAILER!!!":
        break
    if mode & 0o170000 == 0o100000:
        path = os.path.join(root, name.lstrip("./"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data[at:at + size])
        os.chmod(path, mode & 0o7777)
    at = (at + size + 3) & ~3
PY

# No path of the source or build tree in any file of either package.
for tree in "$source_dir" "$build_dir"; do
  if grep -rqF -- "$tree" "$root" || strings "$scratch/rpm/payload.cpio" | grep -qF -- "$tree"; then
    fail "a package holds the path $tree"
  fi
done

man_page=$root/usr/share/man/man1/tavik-assistant.1.gz
# In a UTF-8 locale, as the page's "✓" of the program's own output needs;
# the environment the test runs in may set none.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page renders with warnings:
$warnings"

# Runs the installed program with a clean environment and a new home: the
# first run in a home stores the language it detects.
run() {
  home=$(mktemp -d -p "$scratch" home.XXXX)
  env -i HOME="$home" PATH=/usr/bin:/bin "$@"
}
program=$root/usr/bin/tavik-assistant
[ "$(run LANG=C.UTF-8 "$program" version)" = "tavik-assistant $version" ] ||
  fail "installed program's version is not $version"
help_en=$(run LANG=C.UTF-8 "$program" help)
grep -q 'Intelligent command-line tool' <<<"$help_en" || fail "installed help is not English under LANG=C.UTF-8:
$help_en"
help_zh=$(run LANG=zh_CN.UTF-8 "$program" help)
grep -q '智能命令行工具' <<<"$help_zh" || fail "installed program did not find the Chinese catalogue:
$help_zh"

# The RPM's program, linked for other distributions, runs here too.
rpm_program=$scratch/rpm-root/usr/bin/tavik-assistant
[ "$(run LANG=C.UTF-8 "$rpm_program" version)" = "tavik-assistant $version" ] ||
  fail "the RPM's program does not run"
grep -q '智能命令行工具' <<<"$(run LANG=zh_CN.UTF-8 "$rpm_program" help)" ||
  fail "the RPM's program did not find the Chinese catalogue"
# A parser's complaint is an exception: the unwinder works in this link.
run LANG=C.UTF-8 "$rpm_program" logs -n many >/dev/null 2>&1 && fail "the RPM's program accepted a bad count"
[ $? -eq 2 ] || fail "the RPM's program did not end with status 2 on a bad argument"

# help and the manual page list the same commands: help's rows come from the
# program's one list of subcommands; the page's entries are the bold names
# at the outer level of its COMMANDS section.
help_commands=$(sed -n '/^Commands:/,/^Run /p' <<<"$help_en" | awk '/^    [a-z]/ { print $1 }' | sort)
man_commands=$(zcat "$man_page" | sed -n '/^\.SH COMMANDS/,/^\.SH /p' |
  awk '/^\.RS/ { depth++ } /^\.RE/ { depth-- }
       depth == 0 && /^\\fB/ { sub(/^\\fB/, ""); sub(/\\fR.*/, ""); print }' | sort)
[ -n "$help_commands" ] && [ "$help_commands" = "$man_commands" ] ||
  fail "help and the manual page list different commands:
$(diff <(echo "$help_commands") <(echo "$man_commands"))"

# Completion offers the same commands, in a real bash.
completed=$(bash -c 'source "$1"; COMP_WORDS=(tavik-assistant ""); COMP_CWORD=1
  _tavik_assistant_completion; printf "%s\n" "${COMPREPLY[@]}"' _ \
  "$root/usr/share/bash-completion/completions/tavik-assistant" | sort)
[ "$completed" = "$help_commands" ] || fail "bash completion and help list different commands:
$(diff <(echo "$help_commands") <(echo "$completed"))"

# The packaged completion scripts are the ones `completion` writes.
declare -A packaged=(
  [bash]=$root/usr/share/bash-completion/completions/tavik-assistant
  [zsh]=$root/usr/share/zsh/vendor-completions/_tavik-assistant
  [fish]=$root/usr/share/fish/vendor_completions.d/tavik-assistant.fish)
for shell in bash zsh fish; do
  written=$(run XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" "$program" completion "$shell" |
    sed -n 's/^✓ Completion installed to: //p')
  cmp -s "$written" "${packaged[$shell]}" || fail "packaged $shell completion differs from what completion writes"
done

# The template holds the defaults the program starts a new user with and no
# secret. The program copies a system template when there is one, so the
# values are compared only where this machine has none.
template=$root/etc/tavik-assistant/config-template.json
run LANG=C.UTF-8 "$program" version >/dev/null
python3 - "$template" "$home/.config/tavik-assistant/config.json" <<'PY' || fail "template check"
import json, os, sys
template = json.load(open(sys.argv[1]))
assert template["openai"]["api_key"] == "" and template["corvel"]["api_key"] == "", "a secret in the template"
assert template["locale"] == "", "the template chooses a language"
if not os.path.exists("/etc/tavik-assistant/config-template.json"):
    defaults = json.load(open(sys.argv[2]))
    defaults["locale"] = ""
    assert template == defaults, f"template {template} differs from the defaults {defaults}"
PY

head -n1 "$source_dir/packaging/changelog" | grep -qF "tavik-assistant ($version)" ||
  fail "packaging/changelog does not start with version $version"

[ "$failures" -eq 0 ] || exit 1
echo "packages checked: $(basename "$deb") $(basename "$rpm")"
