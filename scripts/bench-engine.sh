#!/usr/bin/env bash
# Builds bookfetch-cli and the engine benchmark (Release) and runs it: the generated 307-file
# book through a loopback delay proxy (20 ms round trip) and on plain loopback, against curl.
#   scripts/bench-engine.sh [--rounds N] [--rtt-ms N] [--pages N] [--image-kb N]
#                           [--big-pages N] [--big-image-kb N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/engine-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_BENCH=ON -DBOOKFETCH_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target engine_bench bookfetch-cli
"$build/bin/engine_bench" --cli "$build/bin/bookfetch-cli" "$@"
