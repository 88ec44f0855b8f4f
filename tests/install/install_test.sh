#!/usr/bin/env bash
# Installs the build into a DESTDIR of its own and checks what a desktop needs: the command,
# the executable with its binaries/ and web-process/ folders, the desktop entry and the icons in
# the hicolor theme.
# Usage: install_test.sh <build dir> <application identifier>
set -euo pipefail
build=$1 id=$2
prefix=/opt/velmorian-install-test
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$dest/log" || { cat "$dest/log"; fail "cmake --install"; }
root=$dest$prefix

# The command runs the executable, which sits beside the folder for the cores.
[[ -L $root/bin/velmorian ]] || fail "bin/velmorian is not a link"
exe=$(readlink -f "$root/bin/velmorian")
[[ $exe == "$root/libexec/velmorian/velmorian" ]] || fail "bin/velmorian leads to $exe"
[[ -x $exe && -f $exe ]] || fail "the executable is missing"
cmp -s "$exe" "$build/velmorian" || fail "the installed executable is not the build's"
[[ -d $root/libexec/velmorian/binaries ]] || fail "no binaries/ beside the executable"
# The module for the engine's web process, in the folder the program names beside itself.
module=web-process/libvelmorian-web-process.so
cmp -s "$root/libexec/velmorian/$module" "$build/$module" || fail "no $module beside the executable"

# The desktop entry starts the installed command and names the themed icon.
entry=$root/share/applications/$id.desktop
[[ -f $entry ]] || fail "no desktop entry $id.desktop"
value() { sed -n "s/^$1=//p" "$entry"; }
[[ $(head -n1 "$entry") == "[Desktop Entry]" ]] || fail "the entry has no [Desktop Entry] group first"
[[ $(value Type) == Application ]] || fail "Type=$(value Type)"
[[ $(value Name) == Velmorian ]] || fail "Name=$(value Name)"
[[ $(value Exec) == "\"$prefix/bin/velmorian\"" ]] || fail "Exec=$(value Exec)"
[[ $(value Icon) == "$id" ]] || fail "Icon=$(value Icon)"
grep -q '@' "$entry" && fail "the entry holds an unreplaced placeholder"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry" || fail "desktop-file-validate"; fi

# Every size as a PNG of exactly that size, and the drawing itself.
for size in 16 32 48 64 128 256; do
  png=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ -f $png ]] || fail "no ${size}x${size} icon"
  # The signature, then the IHDR chunk: width and height as big-endian 32-bit numbers.
  mapfile -t b < <(od -An -v -tu1 -w1 -N24 "$png")
  [[ "$(echo ${b[*]:0:8})" == "137 80 78 71 13 10 26 10" ]] || fail "${size}x${size} is not a PNG"
  width=$(( (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19] ))
  height=$(( (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23] ))
  [[ $width == "$size" && $height == "$size" ]] || fail "${size}x${size} icon is ${width}x${height}"
done
svg=$root/share/icons/hicolor/scalable/apps/$id.svg
[[ -f $svg ]] && grep -q '<svg' "$svg" || fail "no scalable icon"
echo "installed and checked under $dest$prefix"
