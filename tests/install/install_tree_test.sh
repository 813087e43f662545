#!/usr/bin/env bash
# Installs the build folder into a temporary prefix and checks what a desktop needs of it:
# the programs run from there, the desktop entry validates, the file types are known to the
# shared MIME database (by name and by content), the manual pages render and list every
# command, and the bash completion completes commands and options.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/vantor-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  bin/vantor
  bin/vantor-cli
  share/applications/vantor.desktop
  share/mime/packages/vantor.xml
  share/man/man1/vantor.1
  share/man/man1/vantor-cli.1
  share/bash-completion/completions/vantor-cli
)
for size in 16 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x${size}/apps/vantor.png"); done
for rule in "$(dirname "$0")"/../../res/udev/*.rules; do
  [ -e "$rule" ] && expected+=("lib/udev/rules.d/$(basename "$rule")")
done
for f in "${expected[@]}"; do [ -s "$prefix/$f" ] || fail "install tree lacks $f"; done

# The programs run from the installed place, without a display.
"$prefix/bin/vantor-cli" --help | grep -q '^  synth ' || fail "installed vantor-cli --help lists no synth"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$prefix/bin/vantor" --version | grep -q '^vantor [0-9]' \
  || fail "installed vantor --version"

desktop-file-validate "$prefix/share/applications/vantor.desktop"
grep -q '^Exec=vantor %f$' "$prefix/share/applications/vantor.desktop" || fail "desktop entry does not open a file"

# File types, under the installed MIME database only.
data=$work/data
mkdir -p "$data"
cp -r "$prefix/share/mime" "$data/"
update-mime-database "$data/mime" 2>/dev/null
"$prefix/bin/vantor-cli" synth "$work/rec.ovxr2" --words 30 >/dev/null
cp "$work/rec.ovxr2" "$work/recording-without-extension"
cp "$work/rec.ovstn" "$work/steno-without-extension"
query() { XDG_DATA_HOME=$data XDG_DATA_DIRS=$data xdg-mime query filetype "$1"; }
for f in rec.ovxr2 recording-without-extension; do
  [ "$(query "$work/$f")" = application/x-vantor-key-samples ] || fail "$f is $(query "$work/$f")"
done
for f in rec.ovstn steno-without-extension; do
  [ "$(query "$work/$f")" = application/x-vantor-steno ] || fail "$f is $(query "$work/$f")"
done
grep -q 'MimeType=application/x-vantor-key-samples;' "$prefix/share/applications/vantor.desktop" \
  || fail "desktop entry does not open key-sample files"

# Manual pages: render without warnings; vantor-cli(1) lists every command of --help.
for page in vantor vantor-cli; do
  groff -man -Tascii -P-cbou -ww "$prefix/share/man/man1/$page.1" >"$work/$page.txt" 2>"$work/$page.err"
  [ ! -s "$work/$page.err" ] || fail "$page.1: $(cat "$work/$page.err")"
done
for name in $("$prefix/bin/vantor-cli" --help | sed -n 's/^  \([a-z][a-z0-9-]*\).*/\1/p'); do
  grep -q "^       $name\( \|$\)" "$work/vantor-cli.txt" || fail "vantor-cli(1) lacks the command $name"
done
grep -q -- '--version' "$work/vantor.txt" || fail "vantor(1) lacks --version"

# Completion: the command table, then a command's options.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vantor_cli; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$prefix/share/bash-completion/completions/vantor-cli" "$@"
}
[ "$(complete_words vantor-cli stro)" = strokes ] || fail "completion of 'stro': $(complete_words vantor-cli stro)"
[ "$(complete_words vantor-cli writer li)" = list ] || fail "completion of writer's subcommands"
complete_words vantor-cli synth --wo | grep -qx -- --words || fail "completion of synth's options"
echo "install tree: ${#expected[@]} files, all checks passed"
