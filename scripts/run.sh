#!/usr/bin/env bash
# Builds QDBServer and runs it on the local default folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" build QDBServer
exec "$root/build/server/QDBServer" "$@"
