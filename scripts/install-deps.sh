#!/usr/bin/env bash
# Installs the Debian packages that are missing, saying in a line or two what it does; the
# package manager's own output goes to a log, named when something fails.
# Usage: scripts/install-deps.sh [--run] [extra-package ...]
#   --run   only what building the programs and running the sample need (./run.sh);
#           without it also what the tests and benchmarks need (./test.sh, scripts/bench-*)
set -euo pipefail

run=(cmake g++ make pkg-config qt6-base-dev libpcre2-dev libcli11-dev libssl-dev openssl
     libqpdf-dev libnghttp2-dev libidn2-dev nlohmann-json3-dev zlib1g-dev nginx
     qt6-translations-l10n libjpeg62-turbo-dev libwebp-dev)
tests=(libgtest-dev libgmock-dev libbenchmark-dev curl poppler-utils qpdf chromium python3
       python3-h2 unzip libvips-tools)

packages=("${run[@]}")
if [ "${1:-}" = "--run" ]; then
  shift
else
  packages+=("${tests[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

log_dir=${BOOKFETCH_CACHE:-$HOME/.cache/bookfetch}
mkdir -p "$log_dir"
log="$log_dir/install-deps.log"
noun=packages
[ ${#missing[@]} -eq 1 ] && noun=package
echo "Installing ${#missing[@]} Debian $noun: ${missing[*]} (log: $log)"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if ! { $sudo apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
         "${missing[@]}"; } >"$log" 2>&1; then
  echo "Installing the packages failed; the package manager's output is in $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
echo "Installed."
