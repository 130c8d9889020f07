#!/usr/bin/env bash
# Builds the benchmarks (Release, no assertions) and runs them once, side by
# side with FluidSynth where it is the measuring reference.
# bench.sh [extra Google Benchmark flags...]
# QUORVANE_BENCH_CPUS=list runs them under taskset -c list (e.g. one idle core).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build-bench -DQUORVANE_PLUGIN=OFF
# FluidSynth renders on one thread, as ours does.
export OMP_NUM_THREADS=1
pin=()
if [[ -n "${QUORVANE_BENCH_CPUS:-}" ]]; then
    pin=(taskset -c "$QUORVANE_BENCH_CPUS")
fi
timeout 1200 "${pin[@]}" build-bench/bench/quorvane_bench --benchmark_min_time=0.2 "$@"
