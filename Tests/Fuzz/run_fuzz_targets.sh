#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build: first over its seed corpus (each
# input once), then fuzzing from it for SECONDS. New inputs go to
# WORK/corpus/NAME, an input that fails to WORK/artifacts/NAME-*. Exits 1
# when the replay or the fuzzing of any target failed.
#
#   run_fuzz_targets.sh LIST SECONDS WORK
#
# LIST is the build's fuzz_targets.txt: name, program and seed corpus per
# line, apart by tabs.
set -uo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 LIST SECONDS WORK" >&2
    exit 2
fi
list=$1 seconds=$2 work=$3
# Memory for an input stays far below these; a reader that copies or loops
# on a crafted one goes over them.
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20)
mkdir -p "$work/artifacts"
status=0
while IFS=$'\t' read -r name program corpus; do
    [ -n "$name" ] || continue
    mkdir -p "$work/corpus/$name"
    log=$work/$name.log
    start=$(date +%s%N)
    if ! "$program" -runs=0 "${limits[@]}" -artifact_prefix="$work/artifacts/$name-" "$corpus" > "$log.replay" 2>&1; then
        echo "$name: replaying the seed corpus failed:"
        tail -n 30 "$log.replay"
        status=1
        continue
    fi
    inputs=$(sed -n 's/^INFO: *\([0-9]*\) files found in.*/\1/p' "$log.replay")
    replay_ms=$((($(date +%s%N) - start) / 1000000))
    "$program" -max_total_time="$seconds" -print_final_stats=1 "${limits[@]}" \
        -artifact_prefix="$work/artifacts/$name-" "$work/corpus/$name" "$corpus" > "$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ $rc -eq 0 ]; then
        printf '%s: %s seed inputs replayed in %d.%03d s; %s runs in %s s, nothing found\n' \
            "$name" "$inputs" $((replay_ms / 1000)) $((replay_ms % 1000)) "$runs" "$seconds"
    else
        echo "$name: failed after ${runs:-?} runs (the input is in $work/artifacts/):"
        tail -n 40 "$log"
        status=1
    fi
done < "$list"
exit $status
