# 32-bit Windows (PE32, i386) with mingw-w64. No emulator: this machine's kernel runs no 32-bit
# programs, so 32-bit Wine cannot start here.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BF_MINGW_TRIPLE i686-w64-mingw32)
set(BF_WINDOWS_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
