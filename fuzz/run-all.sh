#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time each (fuzz/run.sh builds and
# runs one), as CI does; a finding shows the end of its run and fails this.
#
# Usage: fuzz/run-all.sh [seconds per target]      (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}

scripts/deps.sh fuzz
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for target in ini inttext dottedquad; do
    echo "=== fuzzing $target for $seconds s"
    if ! fuzz/run.sh "$target" "$seconds" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzzing $target found a fault (kept in build/fuzz/findings-$target/)" >&2
        exit 1
    fi
    grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
done
