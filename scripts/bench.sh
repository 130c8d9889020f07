#!/usr/bin/env bash
# Builds the benchmarks (Release, no assertions) and runs them once, side by
# side with FluidSynth where it is the measuring reference.
# bench.sh [extra Google Benchmark flags...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build-bench -DQUORVANE_PLUGIN=OFF
timeout 1200 build-bench/bench/quorvane_bench --benchmark_min_time=0.2 "$@"
