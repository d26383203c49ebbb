#!/usr/bin/env bash
# Cross-builds BookFetch for Windows with mingw-w64: 32-bit (PE32, i386) into build/windows/win32
# and 64-bit (PE32+, x86-64) into build/windows/win64. With --test, runs the 64-bit test programs
# under 64-bit Wine (this machine's kernel runs no 32-bit programs, so the 32-bit build is built
# and linked only).
#
# Usage: scripts/build-windows.sh [win32|win64|all] [--deps-only | --all-deps] [--test] [--if-built]
#   --deps-only  build every library below and stop
#   --all-deps   build every library below, not only those the build links today
#   --test       run the 64-bit test programs under Wine after building
#   --if-built   do nothing, and say so, unless the libraries the build needs are in the cache
#                (building them cold takes about half an hour on two shared cores)
#
# Libraries that Debian has no Windows build of are built from Debian's own source packages (or,
# for GoogleTest, from the sources its googletest package installs), statically, once per version
# and CPU, and kept outside the clone in
#   ${BOOKFETCH_CACHE:-$HOME/.cache/bookfetch}/windows-deps/<package>-<version>-<cpu>
# which build/windows/deps/<win32|win64>/<package> links to. zlib comes built from Debian.
#
# The three jobs, each of which also runs on its own: scripts/windows/deps.sh (the libraries),
# scripts/windows/build.sh (the programs, the zips and the installers) and
# scripts/windows/check.sh (the checks under Wine).
set -euo pipefail
source "$(dirname "$0")/windows/common.sh"

usage() { sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; }

arches=(win32 win64)
deps_only=0
all_deps=0
run_tests=0
if_built=0
for arg in "$@"; do
  case $arg in
    win32 | win64) arches=("$arg") ;;
    all) arches=(win32 win64) ;;
    --deps-only) deps_only=1; all_deps=1 ;;
    --all-deps) all_deps=1 ;;
    --test) run_tests=1 ;;
    --if-built) if_built=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if [ $if_built -eq 1 ]; then
  status=0
  missing=$(scripts/windows/deps.sh --cached "${arches[@]}") || status=$?
  if [ $status -eq 3 ]; then
    echo "=====================================================================" >&2
    echo "WINDOWS BUILDS AND TESTS SKIPPED: $missing is not built on this machine." >&2
    echo "Build the libraries once with scripts/build-windows.sh --deps-only (about half" >&2
    echo "an hour), or run BOOKFETCH_WINDOWS=1 ./test.sh." >&2
    echo "=====================================================================" >&2
    exit 0
  fi
  [ $status -eq 0 ] || exit $status
fi

deps_args=("${arches[@]}")
[ $all_deps -eq 1 ] && deps_args+=(--all-deps)
# A test run takes the libraries it found; only a deliberate build moves to newer sources.
[ $if_built -eq 1 ] && deps_args+=(--prefer-cached)
scripts/windows/deps.sh "${deps_args[@]}"
[ $deps_only -eq 1 ] && exit 0

scripts/windows/build.sh "${arches[@]}"

if [ $run_tests -eq 1 ]; then
  [[ " ${arches[*]} " == *" win64 "* ]] || die "--test needs the win64 build"
  scripts/windows/check.sh
fi
