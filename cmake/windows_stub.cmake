# Windows cross build: only the stub, linked into one finished program,
# ${CMAKE_BINARY_DIR}/stub/stub.exe. An installer is a copy of it with the
# payload record added as one more section (kPayloadSectionName), which
# needs no compiler; so the program must leave room in its headers for that
# section's header and end with its last section's data (no trailing bytes
# that a new section would have to go after).

# Every installer carries this program, so it is built for size: optimised
# for size except where the time goes (the decoder and the checksum, at -O2),
# no assertions, code in sections that the link can drop (not data: with data
# sections this toolchain stores zero-filled data in the file instead of
# .bss), and neither exceptions nor run-time type information, so that no
# part of the static C++ runtime is needed (platform/windows/stub/ has the
# little that is).
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
include(${CMAKE_CURRENT_LIST_DIR}/stub_speed_options.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/stub_sources.cmake)
tavo_stub_sources(TAVO_STUB_SOURCES windows)
file(GLOB TAVO_STUB_SPEED_SOURCES CONFIGURE_DEPENDS ${TAVO_STUB_SPEED_GLOBS})
add_library(tavo_stub STATIC ${TAVO_STUB_SOURCES})
target_include_directories(tavo_stub PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tavo_stub PRIVATE ${TAVO_STUB_COMMON_OPTIONS}
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
# Without exceptions the unwind tables would only serve a debugger; 64-bit
# Windows itself walks the stack by them, so there they stay.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(tavo_stub PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
endif()
set_source_files_properties(${TAVO_STUB_SPEED_SOURCES} TARGET_DIRECTORY tavo_stub
  PROPERTIES COMPILE_OPTIONS "${TAVO_STUB_SPEED_OPTIONS}")

# The resources, compiled into a plain object file.
if(NOT CMAKE_RC_COMPILER)
  string(REGEX REPLACE "g\\+\\+$" "windres" CMAKE_RC_COMPILER "${CMAKE_CXX_COMPILER}")
endif()
set(TAVO_STUB_RESOURCES ${CMAKE_BINARY_DIR}/stub_resources.o)
set(TAVO_RESOURCE_INPUTS
  ${CMAKE_SOURCE_DIR}/resources/stub.rc ${CMAKE_SOURCE_DIR}/resources/stub.ico
  ${CMAKE_SOURCE_DIR}/resources/stub.manifest ${CMAKE_SOURCE_DIR}/resources/resource_ids.h
  ${CMAKE_SOURCE_DIR}/resources/stub_texts.h)
add_custom_command(
  OUTPUT ${TAVO_STUB_RESOURCES}
  COMMAND ${CMAKE_RC_COMPILER} -I ${CMAKE_SOURCE_DIR} -O coff -i resources/stub.rc
          -o ${TAVO_STUB_RESOURCES}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  DEPENDS ${TAVO_RESOURCE_INPUTS}
  COMMENT "Compiling the stub's resources"
  VERBATIM)
set_source_files_properties(${TAVO_STUB_RESOURCES} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

# The program: the resources and the stub's code, which is pulled from its
# library through its own entry point (platform/windows/stub/start_windows.cpp;
# the toolchain's start-up files are left out). It needs only system
# libraries, carries no time stamp and no symbols; the libraries are the
# ones named here, not the toolchain's default list, and the C++ runtime is
# not among them, so that nothing of it can slip in unnoticed. Data is never
# imported by name alone: that would need the start-up code's fix-ups.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TAVO_ENTRY_SYMBOL _TavoStubStart)
else()
  set(TAVO_ENTRY_SYMBOL TavoStubStart)
endif()
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(TAVO_STUB_LINK_OPTIONS
  -static
  -mwindows
  -s
  -Wl,--no-insert-timestamp
  -Wl,--gc-sections
  -nodefaultlibs
  -nostartfiles
  -Wl,--disable-auto-import
  -Wl,--entry=${TAVO_ENTRY_SYMBOL}
  -Wl,--undefined=${TAVO_ENTRY_SYMBOL})
# A 32-bit program may use the upper half of the address space (4 GiB on
# 64-bit Windows) only when its header says it can: the payload section and
# the image block of a big product do not fit together below 2 GiB.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND TAVO_STUB_LINK_OPTIONS -Wl,--large-address-aware)
endif()
set(TAVO_STUB_LINK_LIBRARIES
  -Wl,--start-group tavo_stub gcc mingwex msvcrt -Wl,--end-group
  advapi32 gdi32 user32 kernel32)

add_executable(tavo_stub_exe WIN32 ${TAVO_STUB_RESOURCES})
set_target_properties(tavo_stub_exe PROPERTIES
  OUTPUT_NAME stub
  LINKER_LANGUAGE CXX
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub)
target_link_options(tavo_stub_exe PRIVATE ${TAVO_STUB_LINK_OPTIONS})
target_link_libraries(tavo_stub_exe PRIVATE ${TAVO_STUB_LINK_LIBRARIES})

# For the Wine tests only, never shipped (scripts/build-windows.sh puts it
# in stubs-test/, apart from the stubs that tavopack finds): the same
# program with the plain start of the set-up program replaced by one that
# is always refused for want of rights, as Windows refuses a program whose
# manifest asks for an administrator's; Wine grants every program what it
# asks for, so only this way does the start with the user's consent run
# there. The object given here takes the place of the library's.
add_executable(tavo_stub_needs_elevation_exe WIN32
  ${TAVO_STUB_RESOURCES} ${CMAKE_SOURCE_DIR}/tests/e2e/start_needs_elevation.cpp)
set_target_properties(tavo_stub_needs_elevation_exe PROPERTIES
  OUTPUT_NAME stub
  LINKER_LANGUAGE CXX
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub-needs-elevation)
target_compile_options(tavo_stub_needs_elevation_exe PRIVATE ${TAVO_STUB_COMMON_OPTIONS})
target_include_directories(tavo_stub_needs_elevation_exe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(tavo_stub_needs_elevation_exe PRIVATE ${TAVO_STUB_LINK_OPTIONS})
target_link_libraries(tavo_stub_needs_elevation_exe PRIVATE ${TAVO_STUB_LINK_LIBRARIES})
