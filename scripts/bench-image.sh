#!/usr/bin/env bash
# Builds the image benchmark (Release) and runs it: 100 pages of 4096 x 5793 joined from their
# 512-pixel tiles beside the same tiles decoded and compressed again at quality 95, and the
# peak memory of joining a 10,000 x 14,000 page, each in a process of its own.
#   scripts/bench-image.sh [--pages N] [--tile N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/image-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_BENCH=ON -DBOOKFETCH_TESTS=OFF >/dev/null
nice -n 10 cmake --build "$build" -j2 --target image_bench
"$build/bin/image_bench" "$@"
