#!/usr/bin/env bash
# scripts/check-layers finds a circle between stores however it is imported (a static import, a
# re-export, an import() call) and leaves tests out: fixture stores a → b → c → a, with d and a
# test of d outside the circle.
set -uo pipefail
here=$(dirname "$0")
out=$("$here/../../scripts/check-layers" "$here/../../src" "$here/stores")
status=$?
echo "$out"
((status == 1)) || { echo "expected exit status 1, got $status"; exit 1; }
grep -qx 'ui/src/stores: the stores import each other in a circle: a → b → c → a' <<<"$out" ||
  { echo "the circle a → b → c → a is not reported"; exit 1; }
(($(grep -c 'in a circle' <<<"$out") == 1)) || { echo "expected exactly one circle"; exit 1; }
