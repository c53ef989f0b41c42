# Windows cross build: only the stub, delivered as a "stub kit" in
# ${CMAKE_BINARY_DIR}/kit/ from which any installer is linked:
#   libtavo_stub.a     the stub's code, entry point included
#   stub_resources.o   dialog, icon, string tables and manifest
#   linker.txt         the linker arguments an installer link needs, one a line
# An installer link then reads
#   <target>-w64-mingw32-g++ payload.o kit/stub_resources.o
#     -Wl,--start-group kit/libtavo_stub.a -Wl,--end-group $(cat kit/linker.txt)
# where payload.o defines the read-only record tavo_payload_record.

set(TAVO_KIT_DIR ${CMAKE_BINARY_DIR}/kit)
file(MAKE_DIRECTORY ${TAVO_KIT_DIR})

# Size-minded optimisation, no assertions, sections that the link can drop.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
file(GLOB TAVO_STUB_SOURCES CONFIGURE_DEPENDS
  payload/*.cpp unpack/*.cpp progress/*.cpp startup/*.cpp startup/entry/*.cpp config/*.cpp
  probe/*.cpp platform/windows/*.cpp)
add_library(tavo_stub STATIC ${TAVO_STUB_SOURCES})
target_include_directories(tavo_stub PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tavo_stub PRIVATE -O2 -ffunction-sections -fdata-sections
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
set_target_properties(tavo_stub PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${TAVO_KIT_DIR})

# The resources, compiled into a plain object file.
if(NOT CMAKE_RC_COMPILER)
  string(REGEX REPLACE "g\\+\\+$" "windres" CMAKE_RC_COMPILER "${CMAKE_CXX_COMPILER}")
endif()
set(TAVO_RESOURCE_INPUTS
  ${CMAKE_SOURCE_DIR}/resources/stub.rc ${CMAKE_SOURCE_DIR}/resources/stub.ico
  ${CMAKE_SOURCE_DIR}/resources/stub.manifest ${CMAKE_SOURCE_DIR}/resources/resource_ids.h)
add_custom_command(
  OUTPUT ${TAVO_KIT_DIR}/stub_resources.o
  COMMAND ${CMAKE_RC_COMPILER} -I ${CMAKE_SOURCE_DIR} -O coff -i resources/stub.rc
          -o ${TAVO_KIT_DIR}/stub_resources.o
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  DEPENDS ${TAVO_RESOURCE_INPUTS}
  COMMENT "Compiling the stub's resources"
  VERBATIM)

# The installer link's arguments. Nothing in payload.o refers to the stub,
# so the entry point is named as undefined to pull the stub's code in. The
# result needs only system libraries, carries no time stamp and no symbols.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TAVO_ENTRY_SYMBOL _WinMain@16)
else()
  set(TAVO_ENTRY_SYMBOL WinMain)
endif()
set(TAVO_LINKER_ARGS
  -static
  -mwindows
  -s
  -Wl,--no-insert-timestamp
  -Wl,--gc-sections
  -Wl,--undefined=${TAVO_ENTRY_SYMBOL}
  -ladvapi32
  -lgdi32
  -luser32
  -lkernel32)
list(JOIN TAVO_LINKER_ARGS "\n" TAVO_LINKER_TEXT)
file(GENERATE OUTPUT ${TAVO_KIT_DIR}/linker.txt CONTENT "${TAVO_LINKER_TEXT}\n")

add_custom_target(tavo_stub_kit ALL DEPENDS tavo_stub ${TAVO_KIT_DIR}/stub_resources.o)
