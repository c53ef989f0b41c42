# The stub's sources, listed once for every build that compiles them: the
# host build (CMakeLists.txt), the fuzz targets (fuzz/CMakeLists.txt), the
# Windows stub (cmake/windows_stub.cmake) and tavopack for Windows
# (cmake/windows_tool.cmake). A new folder of the stub goes here and reaches
# them all. The decoder's own lists, which the speed benchmark shares with
# the Windows stub, are in cmake/stub_speed_options.cmake.

# The stub's code that runs on every system, and each system's platform
# layer under it.
set(TAVO_STUB_PORTABLE_GLOBS
  payload/*.cpp unpack/*.cpp progress/*.cpp startup/*.cpp config/*.cpp probe/*.cpp
  platform/*.cpp)
set(TAVO_STUB_HOST_GLOBS platform/host/*.cpp)
set(TAVO_STUB_WINDOWS_GLOBS platform/windows/*.cpp)
# The program around it: the portable entry, and each system's process entry
# (on Windows the stub's own start-up in place of the toolchain's, its small
# runtime and its ways of starting Setup.exe).
set(TAVO_STUB_ENTRY_GLOBS startup/entry/*.cpp)
set(TAVO_STUB_HOST_ENTRY_GLOBS platform/host/entry/*.cpp)
set(TAVO_STUB_WINDOWS_ENTRY_GLOBS platform/windows/stub/*.cpp)
# The Windows process entry sits in platform/windows/ but belongs to the
# program; tavopack for Windows, a console program with an entry of its
# own, leaves it out and adds what only the tools need.
set(TAVO_STUB_WINDOWS_PROGRAM_ONLY platform/windows/entry_windows.cpp)
set(TAVO_TOOL_WINDOWS_GLOBS platform/windows/tool/*.cpp)
# Portable platform code that the Windows stub has no use for: the meter as
# a line of text, for the host installer's terminal and tavopack's bars.
set(TAVO_STUB_WINDOWS_LEAVES_OUT platform/text_meter.cpp)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH TAVO_STUB_SOURCE_ROOT)

# tavo_stub_sources(<variable> <build>) sets <variable> to the absolute
# paths of one build's sources, in the order given above:
#   host          the stub's code over the host platform layer, without entry
#   host-entry    the host installer's entry, linked with the code above
#   windows       the whole Windows stub program, less what it has no use for
#   windows-tool  the stub's code that tavopack for Windows runs, and the
#                 tools' platform code
function(tavo_stub_sources variable build)
  if(build STREQUAL "host")
    set(globs ${TAVO_STUB_PORTABLE_GLOBS} ${TAVO_STUB_HOST_GLOBS})
  elseif(build STREQUAL "host-entry")
    set(globs ${TAVO_STUB_ENTRY_GLOBS} ${TAVO_STUB_HOST_ENTRY_GLOBS})
  elseif(build STREQUAL "windows")
    set(globs ${TAVO_STUB_PORTABLE_GLOBS} ${TAVO_STUB_ENTRY_GLOBS} ${TAVO_STUB_WINDOWS_GLOBS}
      ${TAVO_STUB_WINDOWS_ENTRY_GLOBS})
  elseif(build STREQUAL "windows-tool")
    set(globs ${TAVO_STUB_PORTABLE_GLOBS} ${TAVO_STUB_WINDOWS_GLOBS} ${TAVO_TOOL_WINDOWS_GLOBS})
  else()
    message(FATAL_ERROR "tavo_stub_sources: unknown build '${build}'")
  endif()
  list(TRANSFORM globs PREPEND ${TAVO_STUB_SOURCE_ROOT}/)
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(build STREQUAL "windows-tool")
    list(TRANSFORM TAVO_STUB_WINDOWS_PROGRAM_ONLY PREPEND ${TAVO_STUB_SOURCE_ROOT}/
      OUTPUT_VARIABLE program_only)
    list(REMOVE_ITEM sources ${program_only})
  elseif(build STREQUAL "windows")
    list(TRANSFORM TAVO_STUB_WINDOWS_LEAVES_OUT PREPEND ${TAVO_STUB_SOURCE_ROOT}/
      OUTPUT_VARIABLE left_out)
    list(REMOVE_ITEM sources ${left_out})
  endif()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
