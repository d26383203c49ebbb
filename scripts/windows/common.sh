# Sourced by the Windows build scripts: the project root as the current folder, the library
# cache, the job count, logging, and the names of the two builds.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$PWD

home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${BOOKFETCH_CACHE:-$home/.cache/bookfetch}/windows-deps
jobs=${BOOKFETCH_JOBS:-$(nproc)}
# Other developers share the cores.
heavy() { nice -n 10 "$@"; }
log() { echo "[windows] $*"; }
die() { echo "[windows] error: $*" >&2; exit 1; }

triple_of() { case $1 in win32) echo i686-w64-mingw32 ;; win64) echo x86_64-w64-mingw32 ;; esac; }
cpu_of() { local triple; triple=$(triple_of "$1"); echo "${triple%%-*}"; }

