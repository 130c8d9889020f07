#!/usr/bin/env bash
# Runs the whole test suite: unit and integration tests of the Release build
# (assertions on), then the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

# Release optimisation, but assertions stay on for tests.
scripts/build.sh build-tests -DCMAKE_CXX_FLAGS_RELEASE="-O2" -DCMAKE_C_FLAGS_RELEASE="-O2" -DQUORVANE_BENCH=OFF
# The editor tests open components: one virtual X server serves the whole run.
(cd build-tests && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j8)

# Only the concurrency test executables: the plug-in's shared code is built
# for the processor's, but not the bundle or the host.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TSAN=ON -DQUORVANE_PLUGIN=OFF -DQUORVANE_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELEASE="" -DCMAKE_C_FLAGS_RELEASE="" > build-tsan.configure.log 2>&1 || { cat build-tsan.configure.log; exit 1; }
cmake --build build-tsan -j8 --target quorvane_tests quorvane_library_tests quorvane_processor_concurrency_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j4)

# The SoundFont 2 voices without their AVX2 path, as on a processor without it:
# the fallback must render the same bits as the plain renderer too.
cmake -S . -B build-sf2-fallback -DCMAKE_BUILD_TYPE=Release -DQUORVANE_PLUGIN=OFF -DQUORVANE_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-DQUORVANE_SF2_NO_AVX2" -DCMAKE_CXX_FLAGS_RELEASE="-O2" -DCMAKE_C_FLAGS_RELEASE="-O2" \
    > build-sf2-fallback.configure.log 2>&1 || { cat build-sf2-fallback.configure.log; exit 1; }
cmake --build build-sf2-fallback -j8 --target quorvane_tests
(cd build-sf2-fallback && ctest --output-on-failure -j8 -R '^Sf2Voice')
