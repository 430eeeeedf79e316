#!/usr/bin/env bash
# The release server of the end-to-end runs under Wine, started from the
# Linux side (a Windows program cannot start a Linux one):
#   release-server.sh start <state-folder> <tovrane-release-builder> <program.exe> <python.exe>
#   release-server.sh stop <state-folder>
# start makes the release of make-release.sh in <state-folder>/release (the
# fake portable Python's interpreter is <python.exe>), serves it and returns
# once the server printed READY; its lines (ORIGIN=, PUBLIC_KEY=, CA_FILE=, PYTHON_URL=, ...) are in
# <state-folder>/lines. stop ends the server.
set -euo pipefail

stop() {
  local state="$1"
  [ -f "$state/pid" ] || return 0
  local pid
  pid="$(cat "$state/pid")"
  rm -f "$state/pid"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1200); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

case "${1:-}" in
start)
  state="$2" builder="$3" program="$4" python="$5"
  if [ ! -x "$builder" ]; then
    echo "release-server: $builder is missing: build the Linux release preset's tovrane-release-builder first" >&2
    exit 1
  fi
  stop "$state"
  rm -rf "$state"
  release="$state/release"
  "$(dirname "$0")/make-release.sh" "$release" "$program"
  # On the null device and in a session of its own: the server must hold
  # none of ctest's pipes.
  setsid "$builder" serve "$release" --python --python-exe "$python" \
    </dev/null >"$state/lines" 2>"$state/stderr" &
  echo $! >"$state/pid"
  for _ in $(seq 1200); do
    if grep -qx READY "$state/lines"; then exit 0; fi
    if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then
      echo "release-server: the server ended before READY:" >&2
      cat "$state/stderr" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "release-server: no READY within 120 s" >&2
  stop "$state"
  exit 1
  ;;
stop)
  stop "$2"
  ;;
*)
  echo "usage: release-server.sh start <state> <builder> <program.exe> <python.exe> | stop <state>" >&2
  exit 2
  ;;
esac
