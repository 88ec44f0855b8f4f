#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up. The program's service
# origins are fixed when it is built, so a test's development service must take those very
# ports; in here it cannot meet a `make run` (or another test) that holds them outside.
set -eu
if [ -z "${VELMORIAN_OWN_NETWORK:-}" ]; then
  export VELMORIAN_OWN_NETWORK=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- "$0" "$@"
  fi
  exec unshare --net --map-root-user -- "$0" "$@"
fi
ip link set lo up
exec "$@"
