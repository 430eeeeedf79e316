#!/usr/bin/env bash
# The start and stop of the Linux-side servers of the Windows tests
# (start-server.sh, stop-server.sh) with a real server program:
#   server-scripts-test.sh <https-test-server>
# - the server's own files are in the state folder, out of the machine's /tmp;
# - a pid file whose id now belongs to another program stops nothing;
# - the stop ends the server, which notes that stop-server.sh stopped it, and
#   its files go with it.
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
sleeper=""
cleanup() {
  "$here/stop-server.sh" "$work/state" 2>/dev/null || true
  [ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
state="$work/state"

"$here/start-server.sh" "$state" "$program" >/dev/null
read -r pid _ <"$state/pid"
ca="$(sed -n 's/^CA_FILE=//p' "$state/server.txt")"
case "$ca" in
  "$state/tmp/"*) ;;
  *) fail "the server's CA file $ca is not below $state/tmp" ;;
esac
[ -f "$ca" ] || fail "the server's CA file $ca is missing"
cmp -s "$ca" "$state/ca.pem" || fail "ca.pem is not a copy of the server's CA file"

# A pid file left by an earlier run, its id now taken by another program.
sleep 600 &
sleeper=$!
cp "$state/pid" "$work/server.pid"
echo "$sleeper $(readlink -f "$program")" >"$state/pid"
"$here/stop-server.sh" "$state"
kill -0 "$sleeper" 2>/dev/null || fail "stop-server.sh ended a process that was not the server"
kill -0 "$pid" 2>/dev/null || fail "the server ended without being stopped"

cp "$work/server.pid" "$state/pid"
"$here/stop-server.sh" "$state"
! kill -0 "$pid" 2>/dev/null || fail "the server runs on after stop-server.sh"
[ ! -e "$state/pid" ] || fail "the pid file outlived the stop"
grep -q "stopped by signal 15 from process [0-9]* (.*stop-server.sh $state)" "$state/server.err" ||
  fail "the server's log does not tell that stop-server.sh stopped it: $(cat "$state/server.err")"
[ ! -e "$(dirname "$ca")" ] || fail "the server's files outlived it"
echo "server scripts: 1 passed, 0 failed"
