#!/usr/bin/env bash
# Installs what is needed, builds the program, and runs the whole processing chain on the
# built-in simulated sample flight.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${RADCAL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRADCAL_TESTS=OFF -DRADCAL_BENCH=OFF
cmake --build "$build" --target radcal
"$build/radcal" demo
