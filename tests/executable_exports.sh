#!/bin/sh
# The executable exports none of the program's own functions or objects, only what the shared
# libraries it loads expect to find in it. Exported, its symbol tables stay in memory and every
# library loaded after it searches them first; the engine's pkg-config flags turn exporting on.
set -eu
exe=$1
own=$(nm -D --defined-only -C "$exe" | grep -E ' [^ ]*(app|device|platform|shell|support|vpn)::' || true)
if [ -n "$own" ]; then
    echo "$exe exports $(echo "$own" | wc -l) symbols of its own, e.g.:"
    echo "$own" | head -5
    exit 1
fi
echo "$exe exports none of its own symbols"
