#!/usr/bin/env bash
# Builds the libraries the Windows builds link that Debian has no Windows build of, from
# Debian's own source packages (or, for GoogleTest and CLI11, from the sources its packages
# install), statically, once per version and CPU, and keeps them outside the clone in
#   ${BOOKFETCH_CACHE:-$HOME/.cache/bookfetch}/windows-deps/<package>-<version>-<cpu>
# which build/windows/deps/<win32|win64>/<package> links to. zlib comes built from Debian.
#
# Usage: scripts/windows/deps.sh [--all-deps | --cached | --prefer-cached] [win32] [win64]
#                                                                  (both when neither)
#   --all-deps       build every library below, not only those the build links today
#   --cached         build nothing and ask no server: exit 0 when every library the build
#                    links is built for the named CPUs, else print "<package> for <arch>", exit 3
#   --prefer-cached  use the newest version already built, even when the archive serves a
#                    newer one (a test run never turns into a half-hour rebuild)
set -euo pipefail
source "$(dirname "$0")/common.sh"

arches=()
all_deps=0
cached_only=0
prefer_cached=0
for arg in "$@"; do
  case $arg in
    win32 | win64) arches+=("$arg") ;;
    --all-deps) all_deps=1 ;;
    --cached) cached_only=1 ;;
    --prefer-cached) prefer_cached=1 ;;
    *) sed -n '8,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
[ ${#arches[@]} -gt 0 ] || arches=(win32 win64)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# --- Sources ------------------------------------------------------------------------------------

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
  # A version the archive did not serve is asked for again only after a day, so the runs in
  # between neither wait for it nor say so again.
  local refused="$cache/src/.not-served-$pkg-${version#*:}"
  if [ -n "$(find "$refused" -mmin -1440 2>/dev/null)" ]; then return 1; fi
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -qq -o APT::Sandbox::User=root "$pkg=$version" >"$dir/fetch.log" 2>&1); then
      log "source $pkg $version is not served: $(sed -n 's/.* \([45][0-9][0-9]\)  *\([A-Za-z][A-Za-z ]*[a-z]\).*/\1 \2/p' "$dir/fetch.log" | head -1)" >&2
      rm -rf "$dir"
      touch "$refused"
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

recipe_nghttp2() {
  # The library alone: no programs, examples, tests, documentation or Python script, and none
  # of the libraries only those would pull in. Its clock is Windows' GetTickCount64: with
  # winpthreads' clock_gettime found as well, nghttp2_time.c calls a fallback it then leaves out.
  cmake_dep -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DENABLE_FAILMALLOC=OFF -DENABLE_HTTP3=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_CUnit=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON \
    -DHAVE_CLOCK_GETTIME=OFF
  heavy cmake --build "$work" -j"$jobs" --target nghttp2_static
  cmake --install "$work" >/dev/null
  rm -rf "$prefix/share"
  # Without NGHTTP2_STATICLIB, nghttp2.h declares every function as imported from a DLL.
  sed -i '/^Cflags:/{/-DNGHTTP2_STATICLIB/!s/$/ -DNGHTTP2_STATICLIB/}' "$prefix/lib/pkgconfig/libnghttp2.pc"
}

recipe_libidn2() {
  # IDNA 2008 with UTS 46 for host names. The library alone, with its own copy of the Unicode
  # tables (libunistring's), no iconv and no translations: it only ever reads UTF-8.
  mkdir -p "$work"
  (
    cd "$work"
    "$src/configure" --host="$triple" CC="$triple-gcc-posix" --prefix="$prefix" \
      --disable-shared --enable-static --disable-nls --disable-doc --disable-valgrind-tests \
      --without-libiconv-prefix --without-libunistring-prefix >"$work.configure.log"
    heavy make -j"$jobs" -C gl >"$work.build.log"
    heavy make -j"$jobs" -C unistring >>"$work.build.log"
    heavy make -j"$jobs" -C lib >>"$work.build.log"
    make -C lib install >/dev/null
    make install-pkgconfigDATA >/dev/null
  )
}

recipe_libjpeg_turbo() {
  # qpdf needs libjpeg. No SIMD: it would need nasm, and speed of JPEG decoding does not matter.
  # Its own install rules take a relative CMAKE_INSTALL_LIBDIR as relative to the current folder.
  cmake_dep -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
    -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
  heavy cmake --build "$work" -j"$jobs"
  cmake --install "$work" >/dev/null
}

recipe_libwebp() {
  # WebP pages go into the PDF as JPEG: the decoder (and the encoder it builds with) alone, none
  # of the programs or extras.
  cmake_dep -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
    -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_NEAR_LOSSLESS=OFF
  heavy cmake --build "$work" -j"$jobs" >"$work.build.log"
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
build_packages=(pcre2 googletest cli11 openssl nghttp2 libidn2 libjpeg-turbo libwebp qpdf)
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
from_installed_sources() { [ "$1" = googletest ] || [ "$1" = cli11 ]; }

installed_version() {
  case $1 in
    googletest) dpkg-query -W -f='${Version}' googletest 2>/dev/null || true ;;
    cli11) dpkg-query -W -f='${Version}' libcli11-dev 2>/dev/null || true ;;
  esac
}

# The versions a package can be built from, newest first.
versions_of() {
  if from_installed_sources "$1"; then installed_version "$1"; else source_versions "$1"; fi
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
  versions=$(versions_of "$pkg")
  [ -n "$versions" ] || die "no source version of $pkg is known to apt"

  if [ $prefer_cached -eq 1 ]; then
    for version in $versions; do
      dir="$cache/$pkg-${version#*:}-$cpu"
      if is_built "$dir" "$stamp"; then
        ln -sfn "$dir" "$link"
        return 0
      fi
    done
  fi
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
    if from_installed_sources "$pkg"; then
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
  local pkg=$1 arch=$2 cpu stamp version
  cpu=$(cpu_of "$arch")
  stamp=$(recipe_stamp "$pkg")
  for version in $(versions_of "$pkg"); do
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

# --- Run ----------------------------------------------------------------------------------------

if [ $cached_only -eq 1 ]; then
  for arch in "${arches[@]}"; do
    for pkg in "${build_packages[@]}"; do
      dep_is_cached "$pkg" "$arch" || { echo "$pkg for $arch"; exit 3; }
    done
  done
  exit 0
fi

# The cross compilers and zlib, what unpacking and building the sources takes, and the
# GoogleTest and CLI11 sources.
scripts/install-deps.sh g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev \
  dpkg-dev perl googletest libcli11-dev
ensure_deb_src
for arch in "${arches[@]}"; do
  started=$SECONDS
  ensure_deps "$arch"
  log "$arch libraries ready in $((SECONDS - started)) s"
done
