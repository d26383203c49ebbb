# Shared part of the mingw-w64 toolchains; the including file sets BF_MINGW_TRIPLE and
# BF_WINDOWS_ARCH (win32 or win64).
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model gives std::thread and std::mutex; the win32 model has neither in GCC 12.
set(CMAKE_C_COMPILER ${BF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BF_MINGW_TRIPLE}-windres)

# Libraries that Debian does not build for Windows come from scripts/windows/deps.sh, one
# prefix per package under this folder.
if(DEFINED ENV{BOOKFETCH_WINDOWS_DEPS})
  set(BF_WINDOWS_DEPS $ENV{BOOKFETCH_WINDOWS_DEPS})
else()
  get_filename_component(BF_WINDOWS_DEPS
                         "${CMAKE_CURRENT_LIST_DIR}/../../build/windows/deps/${BF_WINDOWS_ARCH}" ABSOLUTE)
endif()
file(GLOB BF_WINDOWS_DEP_PREFIXES LIST_DIRECTORIES true "${BF_WINDOWS_DEPS}/*")

set(CMAKE_FIND_ROOT_PATH /usr/${BF_MINGW_TRIPLE} ${BF_WINDOWS_DEP_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only (see the top-level CMakeLists.txt, which has to say it again).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# FindOpenSSL then adds the Windows libraries a static OpenSSL needs (ws2_32, crypt32).
set(OPENSSL_USE_STATIC_LIBS TRUE)

# pkg-config must not hand out the host's Linux libraries.
set(_bf_pc_dirs /usr/${BF_MINGW_TRIPLE}/lib/pkgconfig)
foreach(_bf_prefix IN LISTS BF_WINDOWS_DEP_PREFIXES)
  list(APPEND _bf_pc_dirs ${_bf_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" _bf_pc_dirs "${_bf_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_bf_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# A static link needs the libraries' own dependencies (Libs.private) as well.
set(PKG_CONFIG_ARGN --static)
