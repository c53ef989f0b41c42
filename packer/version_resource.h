// A program's version information (the RT_VERSION resource that Explorer
// shows as the file's details): read from the product's program, built for
// the installer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo::packer {

using VersionNumbers = std::array<std::uint16_t, 4>;

struct VersionInfo {
  VersionNumbers fileVersion{}, productVersion{};            // VS_FIXEDFILEINFO's
  std::uint16_t language = 0x0409, codePage = 1200;          // of the string table kept
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8 key, value, in order
};

// Reads a VS_VERSIONINFO resource: the fixed numbers and the first string
// table of its StringFileInfo (without one, the language and code page are
// the first pair of VarFileInfo's Translation, if any). Throws PackError
// when it is damaged: lengths past the end, a fixed part without the
// signature 0xFEEF04BD, blocks that do not follow each other on 4-byte
// boundaries. Values are read up to their terminating zero or their block's
// end, whatever their wValueLength counts (characters, bytes, or nothing).
VersionInfo ReadVersionInfo(std::span<const std::uint8_t> data);

// A VS_VERSIONINFO resource: the fixed part (signature, structure version
// 0x00010000, the numbers, file flags mask 0x3F, OS VOS_NT_WINDOWS32, type
// VFT_APP), a StringFileInfo with one StringTable keyed by language and code
// page as 8 hex digits ("040904B0"), every string with its terminating zero,
// then VarFileInfo with the Translation value. The same input gives the same
// bytes. Throws PackError for an empty key, a key or value holding a zero
// character, text that is no UTF-8, or more than 65535 bytes in all.
std::vector<std::uint8_t> BuildVersionInfo(const VersionInfo& info);

// Windows looks version strings up without regard to the case of ASCII
// letters ("productname" finds "ProductName"), and so do these: the first
// matching key's value, or null; SetVersionString replaces that value (the
// key keeps its spelling) or appends the pair.
const std::string* FindVersionString(const VersionInfo& info, std::string_view key);
void SetVersionString(VersionInfo& info, std::string_view key, std::string value);

// "A.B.C.D": 1 to 4 decimal numbers, each 0..65535, missing ones 0; nullopt
// for anything else (signs, spaces, empty parts, a fifth number).
std::optional<VersionNumbers> ParseVersionNumbers(std::string_view text);
std::string VersionText(const VersionNumbers& numbers);  // "A.B.C.D"

}  // namespace tavo::packer
