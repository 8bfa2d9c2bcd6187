#!/usr/bin/env bash
# fuzz.sh SECONDS [TARGET...] — builds the libFuzzer targets (preset "fuzz", clang) and runs each
# for SECONDS, one after another, from its seed corpus (tests/fuzz/corpus/TARGET, copied to
# build/fuzz/corpus/TARGET, which keeps what the run finds). Without TARGETs, all of them.
# Prints executions and crashes per target; exit status 1 when any target crashed. Crash inputs
# are left in build/fuzz/crashes/TARGET.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command quoting program_id values text folders dispatcher)

cmake --preset fuzz >/dev/null || exit 2
cmake --build --preset fuzz || exit 2

status=0
summary=()
for target in "${targets[@]}"; do
    corpus=build/fuzz/corpus/$target
    crashes=build/fuzz/crashes/$target
    mkdir -p "$corpus" "$crashes"
    [ -d tests/fuzz/corpus/$target ] && cp -n tests/fuzz/corpus/$target/* "$corpus"/ 2>/dev/null
    # One target reads inputs up to 256 KB, so that size blow-ups cannot hide under a cap.
    max_len=4096
    [ "$target" = command ] && max_len=262144
    log=build/fuzz/$target.log
    build/fuzz/bin/fuzz_$target "$corpus" -max_total_time="$seconds" -max_len=$max_len \
        -timeout=25 -rss_limit_mb=2048 -artifact_prefix="$crashes/" -print_final_stats=1 \
        >"$log" 2>&1
    rc=$?
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    found=$(find "$crashes" -type f | wc -l)
    [ $rc -ne 0 ] && status=1
    summary+=("$target: ${execs:-?} executions in ${seconds} s, $found crash file(s), exit $rc")
done
printf '%s\n' "${summary[@]}"
exit $status
