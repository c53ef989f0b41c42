# Windows cross build of tavopack (TAVO_WINDOWS_TOOL=ON, in a build folder of
# its own): one statically linked program that needs only the system's own
# libraries. It is the Linux tool's code over the Windows platform layer:
# the stub's files for writing what extract writes, platform/windows/tool/
# for what only the tools need. scripts/build-windows-tool.sh builds it and
# puts it beside the Windows stubs in build/dist/windows/.

# Everything the tool runs of the stub's code, without the stub's entry
# point; only what the tool calls is linked.
include(${CMAKE_CURRENT_LIST_DIR}/stub_sources.cmake)
tavo_stub_sources(TAVO_TOOL_CORE_SOURCES windows-tool)
add_library(tavo_tool_core STATIC ${TAVO_TOOL_CORE_SOURCES})
target_include_directories(tavo_tool_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tavo_tool_core PUBLIC -ffunction-sections -fdata-sections)

file(GLOB TAVO_PACKER_SOURCES CONFIGURE_DEPENDS packer/*.cpp)
add_library(tavo_packer STATIC ${TAVO_PACKER_SOURCES})
target_link_libraries(tavo_packer PUBLIC tavo_tool_core)

# CLI11 is header-only; its folder alone is put on the include path, not
# the build machine's /usr/include with its Linux headers.
find_path(TAVO_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include /usr/local/include
  NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT TAVO_CLI11_INCLUDE)
  message(FATAL_ERROR "CLI11's headers (CLI/CLI.hpp) are missing; install libcli11-dev")
endif()
set(TAVO_CLI11_COPY ${CMAKE_BINARY_DIR}/cli11-include)
file(COPY ${TAVO_CLI11_INCLUDE}/CLI DESTINATION ${TAVO_CLI11_COPY})

# The host target's linking is Linux-only (host_installer.cpp).
file(GLOB TAVOPACK_SOURCES CONFIGURE_DEPENDS tools/tavopack/*.cpp)
list(REMOVE_ITEM TAVOPACK_SOURCES ${CMAKE_SOURCE_DIR}/tools/tavopack/host_installer.cpp)
add_executable(tavopack ${TAVOPACK_SOURCES})
target_include_directories(tavopack SYSTEM PRIVATE ${TAVO_CLI11_COPY})
target_link_libraries(tavopack PRIVATE tavo_packer)
target_compile_definitions(tavopack PRIVATE TAVO_VERSION="${PROJECT_VERSION}")
target_link_options(tavopack PRIVATE -static -s -Wl,--gc-sections -Wl,--no-insert-timestamp)
target_link_libraries(tavopack PRIVATE shell32 user32 kernel32)
