# Cross build of the Windows stub with the MinGW-w64 toolchain (x86_64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVO_MINGW_PREFIX x86_64-w64-mingw32)
# TAVO_MINGW_THREADS=posix picks the compilers of the POSIX thread model,
# which have std::thread (tavopack for Windows needs it; the stub does not).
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
