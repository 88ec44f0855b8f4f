#!/bin/sh
# Runs a command as an unprivileged user that the machine has never had: the first uid from
# VELMORIAN_NEW_USER_FROM (62000) on that no user or group entry names, its own gid, no
# supplementary groups, and a fresh home folder of its own that goes afterwards. The user's entry
# (which the session bus insists on) exists only in a mount namespace of the command's own, over
# copies of the user and group files: the machine's database is left as it is. Needs root.
set -eu
# Without root of the machine (not a namespace's mapped root) there is no other user to be; the
# case is skipped (CTest's skip code).
[ "$(id -u)" = 0 ] && grep -Eq '^ +0 +0 +4294967295$' /proc/self/uid_map ||
  { echo "skipped: needs root"; exit 77; }
if [ -z "${VELMORIAN_NEW_USER_NS:-}" ]; then
  export VELMORIAN_NEW_USER_NS=1
  exec unshare --mount -- "$0" "$@"
fi
id=${VELMORIAN_NEW_USER_FROM:-62000}
while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do id=$((id + 1)); done
home=$(mktemp -d /tmp/velmorian-new-user-XXXXXX)
files=$(mktemp -d /tmp/velmorian-new-user-db-XXXXXX)
trap 'rm -rf "$home" "$files"' EXIT
chown "$id:$id" "$home"
chmod 0700 "$home"
chmod 0755 "$files"
{ cat /etc/passwd; echo "velmorian-test:x:$id:$id::$home:/bin/sh"; } >"$files/passwd"
{ cat /etc/group; echo "velmorian-test:x:$id:"; } >"$files/group"
chmod 0644 "$files/passwd" "$files/group"
mount --bind "$files/passwd" /etc/passwd
mount --bind "$files/group" /etc/group
status=0
setpriv --reuid "$id" --regid "$id" --clear-groups -- env HOME="$home" TMPDIR="$home" USER=velmorian-test \
  LOGNAME=velmorian-test "$@" || status=$?
exit $status
