#!/usr/bin/env bash
# Builds QDBServer and runs it in the foreground. The repository's run/ folder stands for the machine's
# root folder (QUILLON_ROOT), so no root rights are needed and nothing outside the repository changes:
# key store in run/etc/quillon/, INI file and database in run/var/lib/Quillon/. Set QUILLON_ROOT to use
# another folder. Arguments go to the server (for example /QDBServer=Shop1). Ctrl-C stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" build QDBServer
export QUILLON_ROOT="${QUILLON_ROOT:-$root/run}"
mkdir -p "$QUILLON_ROOT"
exec "$root/build/server/QDBServer" "$@"
