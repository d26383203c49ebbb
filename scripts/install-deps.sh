#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample run need, when missing.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(cmake g++ make pkg-config qt6-base-dev libpcre2-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev libssl-dev openssl nginx curl libqpdf-dev libzip-dev libnghttp2-dev nlohmann-json3-dev
          poppler-utils chromium python3 python3-h2 unzip zlib1g-dev "$@")

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
