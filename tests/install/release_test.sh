#!/usr/bin/env bash
# The release as a packager makes it and a user runs it: configures the release preset with a
# settings file made from cmake/service.cmake.example (the origins of the development service),
# builds the product alone (ccache when the machine has it), installs it into a temporary prefix
# with the stand-in core as its cores, and runs release.test.mjs in a network and mount namespace
# of its own, where the installed program runs as an unprivileged user.
# Usage: release_test.sh <source dir> <build dir> <stand-in core> <tray watcher> <window reader>
# The settings come from the environment (VELMORIAN_APP_ID, VELMORIAN_*_ORIGIN*).
set -euo pipefail
source=$1 build=$2 core=$3 watcher=$4 reader=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
# Making a user, namespaces and a file capability needs root; without it the case is skipped.
[[ $(id -u) == 0 ]] || { echo "skipped: needs root"; exit 77; }

settings=$(mktemp)
prefix=$(mktemp -d /tmp/velmorian-release-prefix-XXXXXX)
trap 'rm -rf "$settings" "$prefix" "$prefix.configure.log"' EXIT
cp "$source/cmake/service.cmake.example" "$settings"
for name in VELMORIAN_APP_ID VELMORIAN_API_ORIGIN VELMORIAN_SUBSCRIPTION_ORIGIN VELMORIAN_PANEL_ORIGIN \
            VELMORIAN_BOT_API_ORIGIN VELMORIAN_IP_LOOKUP_ORIGIN_1 VELMORIAN_IP_LOOKUP_ORIGIN_2; do
  value=${!name:?$name is not set}
  grep -q "^set($name " "$settings" || fail "the example settings file does not name $name"
  sed -i "s|^set($name  *\"[^\"]*\"|set($name \"$value\"|" "$settings"
done

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
(cd "$source" && cmake --preset release -C "$settings" -B "$build" "${launcher[@]}" >"$prefix.configure.log") ||
  { cat "$prefix.configure.log"; fail "the release configuration"; }
rm -f "$prefix.configure.log"
cmake --build "$build" -j"${VELMORIAN_RELEASE_JOBS:-4}" ||
  fail "the release build"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
# As `sudo cmake --install` leaves it: owned by root, readable by everyone.
chmod 0755 "$prefix"
for name in sing-box xray; do
  install -m 0755 "$core" "$prefix/libexec/velmorian/binaries/$name"
done

export VELMORIAN_PREFIX=$prefix VELMORIAN_SNI_WATCHER=$watcher VELMORIAN_A11Y_READER=$reader
unshare --net --mount -- sh -c 'ip link set lo up && exec "$@"' sh \
  node --test --test-reporter=spec "$source/tests/install/release.test.mjs"
