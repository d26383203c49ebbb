#!/usr/bin/env bash
# Runs a 64-bit Windows program under 64-bit Wine in the project's own Wine prefix.
# Usage: scripts/wine-run.sh PROGRAM.exe [args ...]
#        scripts/wine-run.sh --server [wineserver args ...]   (e.g. -p to keep it up, -k to stop it)
# The 64-bit loader is started directly: with 32-bit Wine installed, the `wine` wrapper would pick
# the 32-bit loader, which this machine's kernel cannot run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

loader=""
for candidate in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 "$(command -v wine64 || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then loader=$candidate; break; fi
done
if [ -z "$loader" ]; then
  echo "wine-run.sh: no 64-bit Wine loader (install wine64)" >&2
  exit 127
fi
server=$(dirname "$loader")/wineserver64
[ -x "$server" ] || server=$(dirname "$loader")/wineserver

export WINELOADER=$loader WINESERVER=$server
export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# The programs take their language from Wine's user interface language, which follows LC_ALL
# (LANG alone is not enough on a machine without that locale): BOOKFETCH_WINE_LOCALE, e.g.
# zh_CN.UTF-8 or en_US.UTF-8, sets it for Wine alone, so this shell never tries a locale the
# machine lacks.
locale=()
[ -z "${BOOKFETCH_WINE_LOCALE:-}" ] || locale=(LC_ALL="$BOOKFETCH_WINE_LOCALE")
# No Mono or Gecko: the programs are plain console and Win32 ones, and the installers would
# otherwise be looked for on every new prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$(dirname "$WINEPREFIX")"
if [ "${1:-}" = --server ]; then
  shift
  exec "$server" "$@"
fi
# Wine starts helper processes (services, devices) beside the first program, and they outlive
# it. Started here, away from the caller's output, they cannot hold a pipe open that ctest or
# a $(...) waits on. A wineserver that is already up makes this start fail at once.
if "$server" </dev/null >/dev/null 2>&1; then
  env "${locale[@]}" "$loader" wineboot </dev/null >/dev/null 2>&1 || true
fi
exec env "${locale[@]}" "$loader" "$@"
