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
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; }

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

home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${BOOKFETCH_CACHE:-$home/.cache/bookfetch}/windows-deps
jobs=${BOOKFETCH_JOBS:-2}
# Other developers share the cores.
heavy() { nice -n 10 "$@"; }
log() { echo "[windows] $*"; }
die() { echo "[windows] error: $*" >&2; exit 1; }
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

triple_of() { case $1 in win32) echo i686-w64-mingw32 ;; win64) echo x86_64-w64-mingw32 ;; esac; }

# --- Tools --------------------------------------------------------------------------------------

install_tools() {
  # wine64 only: with the i386 architecture and wine32 present, `wine` picks a 32-bit loader,
  # which cannot start here.
  scripts/install-deps.sh g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev \
    wine64 zip unzip nsis file dpkg-dev googletest libcli11-dev perl
}

# apt-get source needs deb-src entries: mirror the existing Debian entries, in a file of our own.
ensure_deb_src() {
  if [ -n "$(apt-cache showsrc zlib 2>/dev/null | head -1)" ]; then return; fi
  local dir=/etc/apt/sources.list.d
  if [ -f "$dir/debian.sources" ]; then
    sed 's/^Types:.*/Types: deb-src/' "$dir/debian.sources" | $sudo tee "$dir/bookfetch-deb-src.sources" >/dev/null
  elif grep -q '^deb ' /etc/apt/sources.list 2>/dev/null; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee "$dir/bookfetch-deb-src.list" >/dev/null
  else
    die "no Debian entry in the apt sources to add deb-src lines for"
  fi
  log "added deb-src entries; updating the package lists"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
}

# Newest first, in Debian's version order.
sort_versions_desc() {
  local sorted=() v i
  for v in "$@"; do
    i=0
    while [ $i -lt ${#sorted[@]} ] && dpkg --compare-versions "${sorted[$i]}" ge "$v"; do i=$((i + 1)); done
    sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
  done
  printf '%s\n' "${sorted[@]}"
}

source_versions() {
  # shellcheck disable=SC2046
  sort_versions_desc $(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
}

# Unpacks (with Debian's patches applied) and prints the source folder; fails when the archive
# does not serve that version.
fetch_source() {
  local pkg=$1 version=$2
  local dir="$cache/src/$pkg-${version#*:}"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -qq -o APT::Sandbox::User=root "$pkg=$version" >"$dir/fetch.log" 2>&1); then
      log "source $pkg $version is not served: $(sed -n 's/.* \([45][0-9][0-9]\)  *\([A-Za-z][A-Za-z ]*[a-z]\).*/\1 \2/p' "$dir/fetch.log" | head -1)" >&2
      rm -rf "$dir"
      return 1
    fi
    touch "$dir/.unpacked"
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}

# --- Recipes: each builds one package from $src in $work for $triple, installing into $prefix ---

cmake_dep() {
  cmake -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" >"$work.configure.log"
}

recipe_pcre2() {
  cmake_dep -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
    -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
  heavy cmake --build "$work" -j"$jobs"
  cmake --install "$work" >/dev/null
  # Without PCRE2_STATIC, pcre2.h declares every function as imported from a DLL.
  sed -i '/^Cflags:/{/-DPCRE2_STATIC/!s/$/ -DPCRE2_STATIC/}' "$prefix"/lib/pkgconfig/libpcre2-*.pc
}

recipe_googletest() {
  # Win32 threads inside GoogleTest; winpthreads would only add a second threading layer.
  cmake_dep -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
  heavy cmake --build "$work" -j"$jobs"
  cmake --install "$work" >/dev/null
}

recipe_cli11() {
  # Header-only: Debian's headers and CMake files, copied where the cross build looks.
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/CLI "$prefix/include/"
  cp -r /usr/share/cmake/CLI11 "$prefix/share/cmake/"
}

recipe_libjpeg_turbo() {
  # qpdf needs libjpeg. No SIMD: it would need nasm, and speed of JPEG decoding does not matter.
  # Its own install rules take a relative CMAKE_INSTALL_LIBDIR as relative to the current folder.
  cmake_dep -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
    -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
  heavy cmake --build "$work" -j"$jobs"
  cmake --install "$work" >/dev/null
}

recipe_openssl() {
  local target=mingw64
  [ "$triple" = i686-w64-mingw32 ] && target=mingw
  # Debian's pic.patch makes the 32-bit assembly reach its data through the ELF GOT, which a
  # COFF object cannot hold.
  if (cd "$src" && patch -R -p1 -s -f --dry-run <debian/patches/pic.patch >/dev/null 2>&1); then
    (cd "$src" && patch -R -p1 -s -f <debian/patches/pic.patch)
  fi
  mkdir -p "$work"
  (
    cd "$work"
    CC=$triple-gcc-posix CXX=$triple-g++-posix AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres \
      perl "$src/Configure" "$target" no-shared no-module no-tests \
      --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >"$work.configure.log"
    # Libraries only: the openssl program and the manuals are not needed.
    heavy make -j"$jobs" build_libs >"$work.build.log"
    make install_dev >/dev/null
  )
}

recipe_libzip() {
  # Deflate only; encryption through Windows' own cryptography (bcrypt), no other library.
  cmake_dep -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_INCLUDE_DIR="/usr/$triple/include" -DZLIB_LIBRARY="/usr/$triple/lib/libz.a"
  heavy cmake --build "$work" -j"$jobs"
  cmake --install "$work" >/dev/null
}

recipe_qpdf() {
  # qpdf's own crypto, so neither OpenSSL nor GnuTLS is pulled in; the library alone, without
  # its programs, tests and examples. rijndael.h uses uint32_t without <cstdint>, which glibc's
  # headers bring in by chance and mingw's do not.
  cmake_dep -DBUILD_STATIC_LIBS=ON -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON \
    -DBUILD_DOC=OFF -DINSTALL_MANUAL=OFF -DINSTALL_EXAMPLES=OFF -DWERROR=OFF \
    -DCMAKE_CXX_FLAGS="-include cstdint"
  heavy cmake --build "$work" -j"$jobs" --target libqpdf >"$work.build.log"
  cmake --install "$work" --component dev >/dev/null
  cmake --install "$work" --component Unspecified >/dev/null
}

# Build order: a package's own dependencies come first. The Windows build of BookFetch links
# the first group today; the others wait for the subsystems that will use them (HTTPS, the
# reader) and are built with --deps-only or --all-deps. A ported subsystem moves its libraries
# into the first group.
build_packages=(pcre2 googletest cli11 openssl libjpeg-turbo libzip qpdf)
other_packages=()

# --- Cache --------------------------------------------------------------------------------------

# A change to a recipe or to the compiler builds the package anew (clear the cache to rebuild
# after a toolchain change).
recipe_stamp() {
  local pkg=$1
  {
    declare -f cmake_dep "recipe_${pkg//-/_}"
    dpkg-query -W -f='${Version}\n' gcc-mingw-w64-base 2>/dev/null || true
  } | sha256sum | cut -c1-16
}

# GoogleTest and CLI11 come as the sources Debian installs, not as source packages.
installed_version() {
  case $1 in
    googletest) dpkg-query -W -f='${Version}' googletest 2>/dev/null || true ;;
    cli11) dpkg-query -W -f='${Version}' libcli11-dev 2>/dev/null || true ;;
  esac
}

# The stamp is written last, so a folder with the right one is complete.
is_built() { [ -f "$1/.built" ] && [ "$(cat "$1/.built")" = "$2" ]; }

ensure_dep() {
  local pkg=$1 arch=$2
  local triple cpu toolchain link stamp versions version dir src work prefix started status
  triple=$(triple_of "$arch")
  cpu=${triple%%-*}
  toolchain=$root/cmake/toolchains/mingw-$cpu.cmake
  link=$root/build/windows/deps/$arch/$pkg
  stamp=$(recipe_stamp "$pkg")

  if [ "$pkg" = googletest ] || [ "$pkg" = cli11 ]; then
    versions=$(installed_version "$pkg")
  else
    versions=$(source_versions "$pkg")
  fi
  [ -n "$versions" ] || die "no source version of $pkg is known to apt"

  # The newest version the archive serves; older ones only when a newer source is not served.
  for version in $versions; do
    dir="$cache/$pkg-${version#*:}-$cpu"
    if is_built "$dir" "$stamp"; then
      ln -sfn "$dir" "$link"
      return 0
    fi
    # One builder per package: a second run waits, then finds it built.
    exec 8>"$cache/.lock-$pkg"
    flock 8
    if is_built "$dir" "$stamp"; then
      exec 8>&-
      ln -sfn "$dir" "$link"
      return 0
    fi
    if [ "$pkg" = googletest ] || [ "$pkg" = cli11 ]; then
      src=/usr/src/$pkg
    elif ! src=$(fetch_source "$pkg" "$version"); then
      exec 8>&-
      continue
    fi
    log "building $pkg $version for $cpu"
    started=$SECONDS
    prefix=$dir
    work="$cache/work/$pkg-$cpu"
    rm -rf "$prefix" "$work" "$work".*.log
    mkdir -p "$prefix" "$(dirname "$work")"
    # BOOKFETCH_WINDOWS_DEPS lets the toolchain see the packages built before this one. The
    # subshell keeps set -e alive inside the recipe (an `if` around a call would switch it off).
    set +e
    (
      set -e
      cd "$(dirname "$work")"
      export BOOKFETCH_WINDOWS_DEPS=$root/build/windows/deps/$arch
      triple=$triple src=$src work=$work prefix=$prefix toolchain=$toolchain "recipe_${pkg//-/_}"
    ) >"$work.log" 2>&1
    status=$?
    set -e
    if [ $status -ne 0 ]; then
      grep -i -m20 -B2 'error' "$work.log" >&2 || tail -20 "$work.log" >&2
      die "building $pkg $version for $cpu failed (logs: $work*.log)"
    fi
    echo "$stamp" >"$dir/.built"
    exec 8>&-
    rm -rf "$work" "$work".*.log "$work.log"
    ln -sfn "$dir" "$link"
    log "built $pkg $version for $cpu in $((SECONDS - started)) s"
    return 0
  done
  die "no version of $pkg could be fetched from the Debian archive"
}

# Whether some version of the package is built for the arch, asking no server.
dep_is_cached() {
  local pkg=$1 arch=$2 triple cpu stamp version versions
  triple=$(triple_of "$arch")
  cpu=${triple%%-*}
  stamp=$(recipe_stamp "$pkg")
  if [ "$pkg" = googletest ] || [ "$pkg" = cli11 ]; then
    versions=$(installed_version "$pkg")
  else
    versions=$(source_versions "$pkg")
  fi
  for version in $versions; do
    is_built "$cache/$pkg-${version#*:}-$cpu" "$stamp" && return 0
  done
  return 1
}

ensure_deps() {
  local arch=$1 pkg
  mkdir -p "$cache" "build/windows/deps/$arch"
  for pkg in "${build_packages[@]}"; do ensure_dep "$pkg" "$arch"; done
  if [ $all_deps -eq 1 ]; then
    for pkg in "${other_packages[@]}"; do ensure_dep "$pkg" "$arch"; done
  fi
}

# --- BookFetch ------------------------------------------------------------------------------------

build_project() {
  local arch=$1 dir triple cpu
  triple=$(triple_of "$arch")
  cpu=${triple%%-*}
  dir=build/windows/$arch
  # Libraries are looked for afresh: a build folder from before static zlib kept the DLL's.
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$cpu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBOOKFETCH_TESTS=ON -U 'pkgcfg_lib_*' -U 'ZLIB_LIBRAR*' >/dev/null
  heavy cmake --build "$dir" -j"$jobs"
  check_format "$arch" "$dir/bin"
  check_imports "$arch" "$dir/bin"
  package_project "$arch" "$dir"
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

# build/windows/BookFetch-VERSION-<arch>.zip: one folder with the programs and the read-me;
# build/windows/BookFetch-VERSION-<arch>-setup.exe: the same, installed under Program Files
# with a Start-menu entry and an uninstaller.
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

# bookfetch.exe under Xvfb and Wine: window_driver.exe types the sample book's address into the
# window, presses Start, answers the message box and presses Exit; then it stops fetches from a
# slowed copy of the site with Exit and with the close box, each within a second or two. The book
# beside the program must match the sample byte for byte.
check_window_under_wine() {
  local book=samples/site/shelf/sample/1 bin=build/windows/win64/bin state work port winwork winexe
  local f missing=0 rc=0
  scripts/install-deps.sh xvfb xauth fonts-wqy-microhei
  state=$(mktemp -d)
  work=$(mktemp -d)
  echo 'location /slow/ { rewrite ^/slow(/.*)$ $1 break; limit_rate 256; }' >"$state/slow.conf"
  port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state/nginx" --include "$state/slow.conf")
  # Xvfb has no window manager: Wine frames the windows itself rather than wait two seconds for
  # one whenever a window goes away.
  scripts/wine-run.sh reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  winwork=$(scripts/wine-run.sh winepath -w "$work" 2>/dev/null | tr -d '\r')
  winexe=$(scripts/wine-run.sh winepath -w "$root/$bin/bookfetch.exe" 2>/dev/null | tr -d '\r')
  # Wine's desktop process takes the display of the session's first program: a fresh session,
  # started on the Xvfb display.
  scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
  scripts/wine-run.sh --server -w >/dev/null 2>&1 || true
  timeout 300 xvfb-run -a -s '-screen 0 1024x768x24' scripts/wine-run.sh "$bin/window_driver.exe" \
    "$winexe" "$winwork" "http://127.0.0.1:$port/shelf/sample/1/Default.html" \
    "http://127.0.0.1:$port/slow/shelf/sample/1/Default.html" </dev/null >"$state/driver.log" 2>&1 || rc=$?
  scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
  scripts/nginx-serve.sh stop "$state/nginx"
  while IFS= read -r f; do
    cmp -s "$book/$f" "$work/fetch-then-exit/shelfsample/$f" || { echo "  differs or missing: $f"; missing=1; }
  done < <(cd "$book" && find . -type f | sed 's|^\./||' | sort)
  if [ $rc -ne 0 ] || [ $missing -ne 0 ]; then
    echo "bookfetch.exe under Xvfb and Wine: FAILED (driver exit $rc)"
  else
    log "bookfetch.exe under Xvfb and Wine: typed, fetched the sample book byte for byte, stopped by Exit and by the close box"
  fi
  sed 's/^/  /' "$state/driver.log"
  rm -rf "$state" "$work"
  [ $rc -eq 0 ] && [ $missing -eq 0 ]
}

run_wine_tests() {
  local dir=build/windows/win64 probe
  probe=$(ls "$dir"/bin/*_tests.exe 2>/dev/null | head -1)
  [ -n "$probe" ] || die "no 64-bit test program to run"
  # One wineserver for the whole run instead of one started per test program; one left over
  # from an earlier run would refuse -p.
  scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
  scripts/wine-run.sh --server -p >/dev/null 2>&1 || true
  if ! scripts/wine-run.sh wineboot --init >build/windows/wineboot.log 2>&1 ||
      ! scripts/wine-run.sh "$probe" --gtest_list_tests >/dev/null 2>build/windows/wine-probe.log; then
    echo "=====================================================================" >&2
    echo "WINDOWS TESTS NOT RUN: 64-bit Wine cannot start a program here." >&2
    cat build/windows/wineboot.log build/windows/wine-probe.log >&2 || true
    echo "=====================================================================" >&2
    scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
    return 1
  fi
  log "running the 64-bit Windows tests under Wine"
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 2>&1 |
    tee build/windows/ctest.log || status=$?
  # Now and then a program loses its connection to the wineserver ("wine client error") and
  # dies on Wine's account, not the test's: only then are the failed tests run once more.
  if [ $status -ne 0 ] && grep -q 'wine client error' build/windows/ctest.log; then
    log "Wine lost a test program's server connection; running the failed tests once more"
    status=0
    ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout 300 || status=$?
  fi
  check_window_under_wine || status=1
  check_cli_under_wine || status=1
  check_installer_under_wine || status=1
  check_https_under_wine || status=1
  scripts/wine-run.sh --server -k >/dev/null 2>&1 || true
  return $status
}

# bookfetch-cli.exe, unpacked from the package, under Wine fetches the bundled sample book from
# a Linux nginx on loopback;
# every file of the book must arrive byte for byte, and the status texts readable.
check_cli_under_wine() {
  local book=samples/site/shelf/sample/1 state out port winout f missing=0 rc=0
  state=$(mktemp -d)
  out=$(mktemp -d)
  port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state")
  winout=$(scripts/wine-run.sh winepath -w "$out" 2>/dev/null | tr -d '\r')
  # The program as users get it: from the unpacked package.
  unzip -q -d "$state" "$(ls -t build/windows/BookFetch-*-win64.zip | head -1)"
  scripts/wine-run.sh "$state"/BookFetch-*-win64/bookfetch-cli.exe \
    "http://127.0.0.1:$port/shelf/sample/1/Default.html" -C "$winout" >"$state/cli.log" 2>&1 || rc=$?
  scripts/nginx-serve.sh stop "$state"
  while IFS= read -r f; do
    cmp -s "$book/$f" "$out/shelfsample/$f" || { echo "  differs or missing: $f"; missing=1; }
  done < <(cd "$book" && find . -type f | sed 's|^\./||' | sort)
  grep -q '完成' "$state/cli.log" || missing=1
  if [ $rc -ne 0 ] || [ $missing -ne 0 ]; then
    echo "bookfetch-cli.exe under Wine: FAILED (exit $rc)"
    cat "$state/cli.log"
  else
    log "bookfetch-cli.exe under Wine: the sample book arrived byte for byte"
  fi
  rm -rf "$state" "$out"
  [ $rc -eq 0 ] && [ $missing -eq 0 ]
}

# The 64-bit installer, run silently under Wine: the files land under Program Files with a
# Start-menu entry and an uninstall entry, the installed bookfetch-cli.exe fetches the sample
# book, and the uninstaller takes everything away again.
check_installer_under_wine() {
  local setup dir out state port rc=0 files
  setup=$(ls -t build/windows/BookFetch-*-win64-setup.exe | head -1)
  dir=$(scripts/wine-run.sh winepath -u 'C:\Program Files\BookFetch' 2>/dev/null | tr -d '\r')
  state=$(mktemp -d)
  out=$(mktemp -d)
  scripts/wine-run.sh "$setup" /S >"$state/setup.log" 2>&1 || rc=$?
  files=$(cd "$dir" 2>/dev/null && LC_ALL=C ls | tr '\n' ' ')
  [ "$files" = "README.txt Uninstall.exe bookfetch-cli.exe " ] ||
    [ "$files" = "README.txt Uninstall.exe bookfetch-cli.exe bookfetch.exe " ] || rc=1
  scripts/wine-run.sh reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\BookFetch' \
    >>"$state/setup.log" 2>&1 || rc=1
  if [ $rc -eq 0 ]; then
    port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state")
    scripts/wine-run.sh 'C:\Program Files\BookFetch\bookfetch-cli.exe' -q \
      "http://127.0.0.1:$port/shelf/sample/1/Default.html" \
      -C "$(scripts/wine-run.sh winepath -w "$out" 2>/dev/null | tr -d '\r')" >>"$state/setup.log" 2>&1 || rc=$?
    scripts/nginx-serve.sh stop "$state"
    cmp -s samples/site/shelf/sample/1/pages/6.jpg "$out/shelfsample/pages/6.jpg" || rc=1
  fi
  # The uninstaller copies itself away and returns at once; the folder goes soon after.
  [ -e "$dir/Uninstall.exe" ] && scripts/wine-run.sh 'C:\Program Files\BookFetch\Uninstall.exe' /S >>"$state/setup.log" 2>&1
  for _ in $(seq 100); do [ -e "$dir" ] || break; sleep 0.3; done
  [ -e "$dir" ] && { echo "the uninstaller left $dir"; rc=1; }
  if [ $rc -ne 0 ]; then
    echo "$(basename "$setup") under Wine: FAILED (installed: $files)"
    cat "$state/setup.log"
  else
    log "$(basename "$setup") under Wine: installed, fetched the sample book, uninstalled"
  fi
  rm -rf "$state" "$out"
  return $rc
}

# HTTPS under Wine trusts the Windows certificate store: bookfetch-cli.exe refuses a TLS nginx
# whose test CA the prefix does not trust, writing nothing, and fetches the sample book byte
# for byte once add_root.exe has put that CA into the current user's ROOT store. The CA is
# taken out again afterwards, so the prefix stays clean.
check_https_under_wine() {
  local book=samples/site/shelf/sample/1 state certs out winout wincert port f rc missing=0 ok=1
  local cli=build/windows/win64/bin/bookfetch-cli.exe add_root=build/windows/win64/bin/add_root.exe
  state=$(mktemp -d)
  certs=$(mktemp -d)
  out=$(mktemp -d)
  scripts/make-test-certs.sh "$certs" >/dev/null 2>&1
  openssl x509 -in "$certs/ca.pem" -outform der -out "$certs/ca.der"
  port=$(scripts/nginx-serve.sh start "$root/samples/site" "$state" --tls "$certs/server.pem" "$certs/server.key")
  winout=$(scripts/wine-run.sh winepath -w "$out" 2>/dev/null | tr -d '\r')
  wincert=$(scripts/wine-run.sh winepath -w "$certs/ca.der" 2>/dev/null | tr -d '\r')
  local url="https://127.0.0.1:$port/shelf/sample/1/Default.html"

  rc=0
  env -u SSL_CERT_FILE -u SSL_CERT_DIR scripts/wine-run.sh "$cli" "$url" -C "$winout" >"$state/untrusted.log" 2>&1 || rc=$?
  if [ $rc -ne 1 ] || [ -n "$(find "$out" -type f)" ] || ! grep -q '证书无法验证' "$state/untrusted.log"; then
    echo "HTTPS under Wine, test CA not trusted: FAILED (exit $rc, want 1, nothing written and the certificate named)"
    cat "$state/untrusted.log"
    ok=0
  fi

  rm -rf "${out:?}"/*
  rc=0
  if scripts/wine-run.sh "$add_root" add "$wincert" >"$state/add.log" 2>&1; then
    env -u SSL_CERT_FILE -u SSL_CERT_DIR scripts/wine-run.sh "$cli" "$url" -C "$winout" >"$state/trusted.log" 2>&1 || rc=$?
    scripts/wine-run.sh "$add_root" remove "$wincert" >>"$state/add.log" 2>&1 || { cat "$state/add.log"; ok=0; }
    while IFS= read -r f; do
      cmp -s "$book/$f" "$out/shelfsample/$f" || { echo "  differs or missing: $f"; missing=1; }
    done < <(cd "$book" && find . -type f | sed 's|^\./||' | sort)
    if [ $rc -ne 0 ] || [ $missing -ne 0 ]; then
      echo "HTTPS under Wine, test CA in the ROOT store: FAILED (exit $rc)"
      cat "$state/trusted.log"
      ok=0
    fi
  else
    echo "HTTPS under Wine: add_root.exe could not add the test CA"
    cat "$state/add.log"
    ok=0
  fi
  scripts/nginx-serve.sh stop "$state"
  [ $ok -eq 1 ] && log "HTTPS under Wine: refused while the test CA was not trusted; the sample book arrived byte for byte once the ROOT store held it"
  rm -rf "$state" "$certs" "$out"
  [ $ok -eq 1 ]
}

if [ $if_built -eq 1 ]; then
  for arch in "${arches[@]}"; do
    for pkg in "${build_packages[@]}"; do
      if ! dep_is_cached "$pkg" "$arch"; then
        echo "=====================================================================" >&2
        echo "WINDOWS BUILDS AND TESTS SKIPPED: $pkg for $arch is not built on this machine." >&2
        echo "Build the libraries once with scripts/build-windows.sh --deps-only (about half" >&2
        echo "an hour), or run BOOKFETCH_WINDOWS=1 ./test.sh." >&2
        echo "=====================================================================" >&2
        exit 0
      fi
    done
  done
fi

install_tools
ensure_deb_src
for arch in "${arches[@]}"; do
  started=$SECONDS
  ensure_deps "$arch"
  log "$arch libraries ready in $((SECONDS - started)) s"
done
[ $deps_only -eq 1 ] && exit 0

for arch in "${arches[@]}"; do build_project "$arch"; done

if [ $run_tests -eq 1 ]; then
  [[ " ${arches[*]} " == *" win64 "* ]] || die "--test needs the win64 build"
  run_wine_tests
fi
