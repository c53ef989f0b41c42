// The tavopack subcommands. Each returns the process exit status and throws
// ToolError for failures that end it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packer/packed_bytes.h"
#include "tool_support.h"

namespace tavopack {

struct PackArgs {
  std::string folder;
  std::string output;
  int level = 0;
  std::vector<std::string> first;
  unsigned codePage = 0;  // the Windows code page entry names are stored in
  bool quiet = false;
  unsigned threads = 0;  // ordering, sound search, levels 6..9 parsing; 0 for one per core
  // Told the image's size once the folder is listed, before it is read.
  std::function<void(std::uint64_t imageBytes)> listed;
};
int RunPack(const PackArgs& args);

// A payload built from a folder, and what went into it. The record is the
// two sizes and the packed bytes; those are kept apart so that a big payload
// is never copied in memory.
struct BuiltPayload {
  std::vector<tavo::packer::PackedBytes> packed;  // the packed bytes, in pieces
  std::uint64_t packedSize = 0;
  std::size_t fileCount = 0;
  std::uint64_t fileBytes = 0;
  std::size_t imageBytes = 0;
  std::vector<std::string> leftOut;  // files of the folder not packed (the output itself)
};
// The stored (packed) bytes as they are made, in order.
using StoredOut = std::function<void(std::span<const std::uint8_t> stored)>;
// With storedOut, the packed bytes go there as they are made and are not
// kept: built.packed stays empty, built.packedSize counts them.
BuiltPayload BuildPayload(const PackArgs& args, const StoredOut& storedOut = {});
// The record's header: packed size, unpacked size (32-bit little endian).
std::array<std::uint8_t, 8> RecordHeader(const BuiltPayload& built);
// Writes the payload record (sizes, then packed bytes) to a file.
void WritePayloadRecord(const std::string& path, const BuiltPayload& built);
// The packed pieces as parts of a file to write.
std::vector<BytePart> PackedParts(const BuiltPayload& built);
void PrintPackSummary(const std::string& output, const BuiltPayload& built, int level,
                      double seconds);

struct InstallerArgs {
  PackArgs pack;            // folder, output, level, threads, first, quiet
  std::string target;       // win32, win64 or host
  std::string stubFolder;   // the target's stub kit; empty for the default
  std::string compiler;     // empty for the target's default
  // The product's identity (Windows targets); what is left out comes from Setup.exe.
  std::string icon;                        // an .ico file
  std::optional<std::string> productName;
  std::vector<std::string> versionInfo;    // KEY=TEXT
  std::string fileVersion;                 // A.B.C.D
  // Unattended installs (Windows targets).
  bool forwardArguments = false;
  bool wait = false;
  std::vector<std::string> silentSwitches;
};
int RunInstaller(const InstallerArgs& args, const std::string& toolPath);

int RunUnpack(const std::string& payload, const std::string& output);
int RunList(const std::string& payload, unsigned codePage);

struct ExtractArgs {
  std::string payload;
  std::string folder;
  unsigned codePage = 0;  // the code page the entry names are stored in
  bool quiet = false;
};
int RunExtract(const ExtractArgs& args);

}  // namespace tavopack
