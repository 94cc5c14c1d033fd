# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex work). Programs built with it run under Wine.
#
# The libraries and tools come from the Windows SDK, unpacked by
# scripts/windows_sdk.sh; its prefix is OMBRIVO_WINDOWS_SDK_PREFIX (a cache
# variable, or the environment variable of that name). Everything in it uses
# the shared compiler runtime (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll) and msvcrt, so the programs built here link the same
# way, never statically, and C++ exceptions and heaps are one across the
# application, Qt, GDAL and PDAL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
if(NOT OMBRIVO_WINDOWS_SDK_PREFIX)
  set(OMBRIVO_WINDOWS_SDK_PREFIX "$ENV{OMBRIVO_WINDOWS_SDK_PREFIX}")
endif()
if(NOT OMBRIVO_WINDOWS_SDK_PREFIX)
  message(FATAL_ERROR "OMBRIVO_WINDOWS_SDK_PREFIX names no unpacked Windows SDK (scripts/windows_sdk.sh unpacks it)")
endif()
set(OMBRIVO_WINDOWS_SDK_PREFIX "${OMBRIVO_WINDOWS_SDK_PREFIX}" CACHE PATH "The unpacked Windows SDK")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIVO_WINDOWS_SDK_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${OMBRIVO_WINDOWS_SDK_PREFIX} /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt's build tools (moc, rcc, uic) are the host's: Debian's Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
set(ICU_ROOT ${OMBRIVO_WINDOWS_SDK_PREFIX} CACHE PATH "")
# pkg-config reads the SDK's own .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "${OMBRIVO_WINDOWS_SDK_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
