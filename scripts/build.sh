#!/usr/bin/env bash
# Configures and builds one target into a build folder:
#   build.sh FOLDER TARGET [extra cmake arguments...]     (TARGET "all" builds everything)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1 target=$2; shift 2
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/$folder" -G Ninja "$@" >/dev/null
cmake --build "$root/$folder" --target "$target" -j "$(nproc)"
