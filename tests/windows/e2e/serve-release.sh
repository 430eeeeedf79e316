#!/usr/bin/env bash
# Serves the release of the end-to-end runs under Wine from the Linux side:
#   serve-release.sh <state-folder> <tovrane-release-builder> <program.exe> <python.exe>
# makes the release (make-release.sh) in <state-folder>/release and starts
# the builder on it through start-server.sh, reached as localhost, with the
# fake portable Python around <python.exe>; stop-server.sh ends it.
set -euo pipefail
state="$1" builder="$2" program="$3" python="$4"
here="$(dirname "$0")"
mkdir -p "$state"
"$here/../stop-server.sh" "$state"
"$here/make-release.sh" "$state/release" "$program"
exec "$here/../start-server.sh" "$state" "$builder" serve "$state/release" --host localhost \
  --python --python-exe "$python"
