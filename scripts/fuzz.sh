#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time:
#   fuzz.sh [SECONDS]          (default 30 seconds per target)
# A crash, leak or timeout stops the script with the end of the fuzzer's report; the input that
# caused it is written to build-fuzz/. Inputs found so far are kept per target for the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
folder=$root/build-fuzz
CC=clang CXX=clang++ "$root/scripts/build.sh" build-fuzz all \
  -DKDB_BUILD_FUZZ=ON -DKDB_BUILD_TESTS=OFF -DKDB_BUILD_BENCH=OFF
for target in "$folder"/fuzz/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "$folder/corpus/$name"
  log=$folder/$name.log
  if (cd "$folder" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        "corpus/$name" >"$log" 2>&1); then
    echo "$name: $(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#') runs in $seconds s, no failure"
  else
    tail -n 60 "$log"
    echo "$name: FAILED (log: $log)"
    exit 1
  fi
done
