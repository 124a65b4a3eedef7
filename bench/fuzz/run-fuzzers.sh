#!/bin/sh
# Builds the fuzzers with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ and runs each harness in turn for the minutes given (default
# 10). Each one starts from its corpus in the tree and from the seeds that
# make-seeds.sh makes with the real archivers; what it learns stays in
# build-fuzz/fuzz-corpus/<harness>, what crashes it in build-fuzz/artifacts/<harness>.
# FUZZ_JOBS=N runs N harnesses at once.
set -eu
cd "$(dirname "$0")/../.."
minutes=${1:-10}
jobs=${FUZZ_JOBS:-1}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DTROVE_BUILD_FUZZERS=ON -DTROVE_SANITIZE=ON -DTROVE_BUILD_TESTS=OFF -DTROVE_BUILD_BENCHMARKS=OFF
cmake --build "$build" --parallel
rm -rf "$build/seeds"
sh bench/fuzz/make-seeds.sh "$build/seeds"

run_one() {
    name=$1 corpus=$2 seeds=$3
    work="$build/fuzz-corpus/$name" artifacts="$build/artifacts/$name"
    mkdir -p "$work" "$artifacts"
    dirs=$corpus
    for seed in $seeds; do
        dirs="$dirs $build/seeds/$seed"
    done
    # shellcheck disable=SC2086
    "$build/bin/$name" -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" $dirs > "$build/$name.log" 2>&1 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")
    found=$(find "$artifacts" -type f | wc -l)
    echo "$name: $minutes min, ${runs:-?} executions, $found inputs in $artifacts (log: $build/$name.log)"
}

running=0
while IFS='|' read -r name corpus seeds; do
    run_one "$name" "$corpus" "$seeds" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done < "$build/fuzzers.txt"
wait
