# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64, win32 threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZOGME_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOGME_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${ZOGME_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${ZOGME_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${ZOGME_MINGW_PREFIX}-dlltool)

# Libraries and headers come from the mingw sysroot only (libz-mingw-w64-dev), never from the
# Linux tree; build tools are still found on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZOGME_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
