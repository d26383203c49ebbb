#!/usr/bin/env bash
# Builds bookfetch. (The sample-book run is being completed.)
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_TESTS=OFF >/dev/null
cmake --build build -j2
echo "Built into build/bin/."
