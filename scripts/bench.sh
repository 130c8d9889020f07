#!/usr/bin/env bash
# Builds the benchmarks (Release, no assertions) and runs them once, side by
# side with FluidSynth where it is the measuring reference.
# bench.sh [extra Google Benchmark flags...]
# QUORVANE_BENCH_CPUS=list runs them under taskset -c list (e.g. one idle core).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build-bench -DQUORVANE_PLUGIN=OFF
# The editor's list rebuilds need the plug-in's code and a display.
cmake -S . -B build-bench-editor -DCMAKE_BUILD_TYPE=Release -DQUORVANE_LTO=OFF > build-bench-editor.configure.log 2>&1 \
    || { cat build-bench-editor.configure.log; exit 1; }
cmake --build build-bench-editor -j8 --target quorvane_editor_bench
# FluidSynth renders on one thread, as ours does.
export OMP_NUM_THREADS=1
pin=()
if [[ -n "${QUORVANE_BENCH_CPUS:-}" ]]; then
    pin=(taskset -c "$QUORVANE_BENCH_CPUS")
fi
timeout 1200 "${pin[@]}" build-bench/bench/quorvane_bench --benchmark_min_time=0.2 "$@"
timeout 300 "${pin[@]}" xvfb-run -a build-bench-editor/bench/editor/quorvane_editor_bench --benchmark_min_time=0.5
