# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model: winpthreads gives std::thread and clock_gettime). The libraries built
# by scripts/windows-deps.sh are found in VEXO_WINDOWS_PREFIX, zlib in the
# toolchain's own folder (libz-mingw-w64-dev); nothing of the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEXO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXO_MINGW}-windres)
set(CMAKE_AR ${VEXO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VEXO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VEXO_WINDOWS_PREFIX AND DEFINED ENV{VEXO_WINDOWS_PREFIX})
  set(VEXO_WINDOWS_PREFIX $ENV{VEXO_WINDOWS_PREFIX})
endif()
set(VEXO_WINDOWS_PREFIX "${VEXO_WINDOWS_PREFIX}" CACHE PATH "Where scripts/windows-deps.sh installed the libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXO_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${VEXO_MINGW} ${VEXO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the prefix's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} ${VEXO_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
