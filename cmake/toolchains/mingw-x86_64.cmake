# 64-bit Windows (PE32+, x86-64) with mingw-w64; its programs run here under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BF_MINGW_TRIPLE x86_64-w64-mingw32)
set(BF_WINDOWS_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# ctest (and GoogleTest's test discovery) starts the test programs through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh)
