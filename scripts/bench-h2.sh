#!/usr/bin/env bash
# Builds bookfetch-cli and the HTTP/2 benchmark (Release) and runs it: the generated 307-file
# book over HTTPS through a loopback delay proxy (20 ms round trip), bookfetch-cli over HTTP/2
# and HTTP/1.1 against curl over each.
#   scripts/bench-h2.sh [--rounds N] [--rtt-ms N] [--pages N] [--image-kb N]
#                       [--big-pages N] [--big-image-kb N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/engine-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_BENCH=ON -DBOOKFETCH_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target h2_bench bookfetch-cli
"$build/bin/h2_bench" --cli "$build/bin/bookfetch-cli" "$@"
