#!/usr/bin/env bash
# Starts a Linux server program for the Windows tests, which cannot start
# one themselves (a Windows program under Wine cannot run a Linux one):
#
#   start-server.sh <state-folder> <program> [arguments...]
#
# The program prints KEY=VALUE lines and then READY. Its printed lines are
# kept in <state-folder>/server.txt for the tests to read (through the drive
# the test prefix has for the clone); when one of them is CA_FILE=<pem>, that file
# is copied to <state-folder>/ca.pem, a name known before the run, for the
# step that makes the Wine prefix trust it. The program runs on after this
# script (stop-server.sh ends it), with its temporary files in
# <state-folder>/tmp; a program that exits first, or has not printed READY
# within 120 s, fails the start. Its standard error, <state-folder>/server.err,
# tells who stopped it.
set -euo pipefail
dir="$1"
shift
if [ ! -x "$1" ]; then
  echo "start-server.sh: $1 is not built (build the Linux release preset first, or set TOVRANE_LINUX_TEST_PROGRAMS)" >&2
  exit 1
fi
mkdir -p "$dir"
"$(dirname "$0")/stop-server.sh" "$dir"
rm -rf "$dir/server.txt" "$dir/server.err" "$dir/ca.pem" "$dir/tmp"
# The server's own files (its CA, what it serves) live in the state folder,
# not in the machine's /tmp, where any cleaner of stale test folders on a
# shared machine could take them from a server the tests still need.
mkdir "$dir/tmp"

# Detached from the caller's pipes, or ctest would wait for the server.
TMPDIR="$dir/tmp" setsid "$@" </dev/null >"$dir/server.txt" 2>"$dir/server.err" &
pid=$!
# With the program, so that a stale id taken by another process is never stopped.
echo "$pid $(readlink -f "$1")" >"$dir/pid"

deadline=$((SECONDS + 120))
until grep -qx READY "$dir/server.txt"; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "start-server.sh: $1 ended before it was ready:" >&2
    cat "$dir/server.err" >&2
    rm -f "$dir/pid"
    exit 1
  fi
  if ((SECONDS >= deadline)); then
    echo "start-server.sh: $1 printed no READY within 120 s" >&2
    "$(dirname "$0")/stop-server.sh" "$dir"
    exit 1
  fi
  sleep 0.1
done

ca="$(sed -n 's/^CA_FILE=//p' "$dir/server.txt")"
if [ -n "$ca" ]; then
  cp "$ca" "$dir/ca.pem"
fi
cat "$dir/server.txt"
