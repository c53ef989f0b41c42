# Cross build for Windows with the MinGW-w64 toolchain, for the machine that
# TAVO_MINGW_ARCH names: i686 (32-bit) or x86_64 (64-bit), for example
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw.cmake -DTAVO_MINGW_ARCH=i686
# TAVO_MINGW_THREADS=posix picks the compilers of the POSIX thread model,
# which have std::thread (tavopack for Windows needs it; the stub does not).
set(TAVO_MINGW_ARCHES i686 x86_64)
if(NOT TAVO_MINGW_ARCH IN_LIST TAVO_MINGW_ARCHES)
  message(FATAL_ERROR
    "TAVO_MINGW_ARCH is '${TAVO_MINGW_ARCH}'; give -DTAVO_MINGW_ARCH=i686 or -DTAVO_MINGW_ARCH=x86_64")
endif()
# The checks of the compilers run in projects of their own, which see the
# cache only through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVO_MINGW_ARCH TAVO_MINGW_THREADS)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TAVO_MINGW_ARCH})

set(TAVO_MINGW_PREFIX ${TAVO_MINGW_ARCH}-w64-mingw32)
if(TAVO_MINGW_THREADS)
  set(TAVO_MINGW_SUFFIX -${TAVO_MINGW_THREADS})
endif()
set(CMAKE_C_COMPILER ${TAVO_MINGW_PREFIX}-gcc${TAVO_MINGW_SUFFIX})
set(CMAKE_CXX_COMPILER ${TAVO_MINGW_PREFIX}-g++${TAVO_MINGW_SUFFIX})
set(CMAKE_RC_COMPILER ${TAVO_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TAVO_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAVO_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Look for libraries and headers in the target's tree only.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
