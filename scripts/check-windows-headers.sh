#!/usr/bin/env bash
# Compiles the OS-neutral headers for 32- and 64-bit Windows beside <winsock2.h>, before it
# and after it, the way a Windows platform file includes them, so a clash with the native
# names shows at once; the handle types are checked against the native ones (the error codes
# are checked where Winsock's are in scope, by net/SocketPlatformWin.cpp, compiled here too).
# The portable socket tests must compile for Windows as well.
# Usage: scripts/check-windows-headers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix

headers=(net/SocketPlatform.h net/NetSocket.h net/SocketLibrary.h classic/GlobalSockets.h
         http/AppendFile.h http/BodySink.h http/PartialFile.h)
native=('<winsock2.h>' '<ws2tcpip.h>' '<windows.h>')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ours() { for h in "${headers[@]}"; do echo "#include \"$h\""; done; }
theirs() { for h in "${native[@]}"; do echo "#include $h"; done; }
checks() {
  echo 'static_assert(sizeof(bf::sockplat::Handle) >= sizeof(SOCKET));'
  echo 'static_assert(bf::sockplat::kNoHandle == INVALID_SOCKET);'
  echo 'static_assert(bf::sockplat::kFailed == SOCKET_ERROR);'
  echo 'static_assert(sizeof(bf::FileHandle) >= sizeof(HANDLE));'
}
{ theirs; ours; checks; } >"$work/native-first.cpp"
{ ours; theirs; checks; } >"$work/ours-first.cpp"

# GoogleTest's headers as Debian ships them in source form; they hold nothing host-specific.
gtest_include=/usr/src/googletest/googletest/include
portable_tests=(tests/net/NetSocketTest.cpp tests/net/SocketLibraryTest.cpp)

status=0
for cxx in x86_64-w64-mingw32-g++ i686-w64-mingw32-g++; do
  for file in "$work/native-first.cpp" "$work/ours-first.cpp" net/SocketPlatformWin.cpp \
              "${portable_tests[@]}"; do
    if "$cxx" -std=c++20 -Wall -Wextra -fsyntax-only -I. -isystem "$gtest_include" "$file"; then
      echo "$cxx, $(basename "$file"): ok"
    else
      echo "$cxx, $(basename "$file"): FAILED" >&2
      status=1
    fi
  done
done
exit $status
