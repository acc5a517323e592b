#!/usr/bin/env bash
# Builds the engine and its tests and runs them. With --sanitize, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into a separate folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--sanitize" ]; then
  folder=build-sanitize
  "$root/scripts/build.sh" "$folder" all -DKDB_SANITIZE=ON -DKDB_BUILD_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  folder=build
  "$root/scripts/build.sh" "$folder" all
fi
cd "$root/$folder"
ctest --output-on-failure -j "$(nproc)" --timeout 600
