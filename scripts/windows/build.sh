#!/usr/bin/env bash
# Builds BookFetch for Windows with mingw-w64 from the CMake presets win32 (PE32, i386) and
# win64 (PE32+, x86-64) into build/windows/<arch>, checks what came out, and packages it:
#   build/windows/BookFetch-VERSION-<arch>.zip        one folder, the programs and the read-me
#   build/windows/BookFetch-VERSION-<arch>-setup.exe  the same, installed under Program Files
#                                                     with a Start-menu entry and an uninstaller
# The libraries come from build/windows/deps/<arch> (scripts/windows/deps.sh).
#
# Usage: scripts/windows/build.sh [win32] [win64]   (both when neither is named)
set -euo pipefail
source "$(dirname "$0")/common.sh"

arches=()
for arg in "$@"; do
  case $arg in
    win32 | win64) arches+=("$arg") ;;
    *) sed -n '9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
[ ${#arches[@]} -gt 0 ] || arches=(win32 win64)

build_project() {
  local arch=$1 dir=build/windows/$arch
  [ -d "build/windows/deps/$arch" ] || die "no libraries for $arch: run scripts/windows/deps.sh $arch first"
  # Libraries are looked for afresh: a build folder from before static zlib kept the DLL's.
  cmake --preset "$arch" -U 'pkgcfg_lib_*' -U 'ZLIB_LIBRAR*' >/dev/null
  # The compiler's output goes to a log; warnings are shown, and the log's end on failure.
  local build_log=$dir/build.log
  log "building the $arch programs (log: $build_log)"
  if ! heavy cmake --build "$dir" -j"$jobs" >"$build_log" 2>&1; then
    tail -n 60 "$build_log" >&2
    die "the $arch build failed (the whole log: $build_log)"
  fi
  grep -A3 'warning:' "$build_log" || true
  check_format "$arch" "$dir/bin"
  check_imports "$arch" "$dir/bin"
  package_project "$arch" "$dir"
}

# A mix-up of compilers would still give .exe files, only of the other kind.
check_format() {
  local arch=$1 bin=$2 want exe found=0
  case $arch in
    win32) want='PE32 executable .*Intel 80386' ;;
    win64) want='PE32\+ executable .*x86-64' ;;
  esac
  for exe in "$bin"/*.exe; do
    [ -e "$exe" ] || continue
    found=1
    file -b "$exe" | grep -Eq "^$want" || die "$exe is not what $arch needs: $(file -b "$exe")"
  done
  [ $found -eq 1 ] || die "no program was built in $bin"
  log "$arch programs: $(cd "$bin" && ls ./*.exe | tr '\n' ' ')($(file -b "$(ls "$bin"/*.exe | head -1)" | cut -d, -f1))"
}

# The programs must start on a bare Windows: they may load only DLLs every Windows has. Wine
# brings builtin copies of others (zlib1.dll among them), so running them here would not tell.
check_imports() {
  local arch=$1 bin=$2 exe dll bad=0
  local system='^(kernel32|user32|gdi32|comctl32|comdlg32|ole32|oleaut32|shell32|shlwapi|advapi32|ws2_32|crypt32|bcrypt|msvcrt|uxtheme|dwmapi|imm32|version|api-ms-win-.*)\.dll$'
  for exe in "$bin"/bookfetch*.exe; do
    [ -e "$exe" ] || continue
    while IFS= read -r dll; do
      echo "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system" && continue
      echo "[windows] $exe needs $dll, which a bare Windows does not have" >&2
      bad=1
    done < <("$(triple_of "$arch")-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
  [ $bad -eq 0 ] || die "$arch programs need DLLs beyond the system's"
}

# The zip from CPack; the installer from NSIS over a stripped install of the same files.
package_project() {
  local arch=$1 dir=$2 zip files f version stage
  (cd "$dir" && cpack -B "$root/$dir/package" >/dev/null)
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
  stage=$dir/package/stage
  rm -rf "$stage"
  cmake --install "$dir" --prefix "$stage" --strip >/dev/null
  makensis -V2 -DVERSION="$version" -DARCH="$arch" -DSTAGE="$root/$stage" \
    -DOUTFILE="$root/build/windows/BookFetch-$version-$arch-setup.exe" \
    packaging/windows/bookfetch.nsi >/dev/null
  log "$arch installer: build/windows/BookFetch-$version-$arch-setup.exe"
  zip=$(ls -t "$dir"/package/BookFetch-*-"$arch".zip | head -1)
  mv -f "$zip" build/windows/
  zip=build/windows/$(basename "$zip")
  files=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||')
  for f in bookfetch-cli.exe README.txt; do
    grep -qx "$f" <<<"$files" || die "$zip lacks $f"
  done
  log "$arch package: $zip ($(tr '\n' ' ' <<<"$files"))"
}

# The cross compilers and binutils, the installer compiler, and the tools that look inside
# what was built.
scripts/install-deps.sh g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev \
  zip unzip nsis file
for arch in "${arches[@]}"; do build_project "$arch"; done
