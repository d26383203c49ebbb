#!/usr/bin/env bash
# Builds the HTTP benchmark (Release) and runs it: HttpDownload against curl on the 307 files
# of a generated 300-page book served by a loopback nginx.
#   scripts/bench-http.sh [--rounds N] [--pages N] [--image-kb N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/http-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_BENCH=ON -DBOOKFETCH_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target http_bench
"$build/bin/http_bench" "$@"
