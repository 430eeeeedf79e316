#!/usr/bin/env bash
# Stops the server that start-server.sh started for a state folder (the
# process whose id it wrote there) and waits until it has ended.
#
#   stop-server.sh <state-folder>
set -euo pipefail
pidfile="$1/pid"
[ -f "$pidfile" ] || exit 0
read -r pid program <"$pidfile"
rm -f "$pidfile"
# A program rebuilt while it ran reads as "<path> (deleted)".
running="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
[ "${running% (deleted)}" = "$program" ] || exit 0
kill -TERM "$pid" 2>/dev/null || exit 0
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.1
done
echo "stop-server.sh: server $pid did not end within 30 s; killing it" >&2
kill -KILL "$pid" 2>/dev/null || true
