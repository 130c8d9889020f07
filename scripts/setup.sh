#!/usr/bin/env bash
# Installs what is missing, builds the project and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF
echo "Built into build/."
