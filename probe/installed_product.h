// Finding an installation of the product that an update package applies to,
// and checking its version, product name and language file against the
// package's "Setup.cfg".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "config/setup_config.h"

namespace tavo {

inline constexpr std::size_t kMaxPath = 260;

struct InstalledProduct {
  char programFolder[kMaxPath] = {};
};

namespace probe_detail {

// The two texts joined, at compile time.
template <std::size_t A, std::size_t B>
consteval std::array<char, A + B - 1> Join(const char (&a)[A], const char (&b)[B]) {
  std::array<char, A + B - 1> result{};
  for (std::size_t i = 0; i + 1 < A; ++i) result[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) result[A - 1 + i] = b[i];
  return result;
}

}  // namespace probe_detail

inline constexpr char kProgramFileName[] = "tavo.exe";
inline constexpr char kLanguageFileName[] = "tavojpn.nls";

// Where an installation is looked for. Each is a 0-terminated text (.data()).
inline constexpr auto iniFileName = probe_detail::Join("Tavo", ".ini");
inline constexpr auto appPathsKey = probe_detail::Join(
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\", kProgramFileName);
inline constexpr auto appPathsKeyNt = probe_detail::Join(
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\App Paths\\", kProgramFileName);

// Reads the value valueName ("" for the default value) of subkey under
// HKEY_LOCAL_MACHINE as text into dest. dest is always 0-terminated: the
// text is cut to destSize - 1 bytes, and ends at the end of the bytes
// received when the value has no terminating 0. False when destSize is 0,
// dest is null, or the key or value is missing or longer than 256 bytes.
bool ReadRegistryString(const char* subkey, const char* valueName, char* dest,
                        std::uint32_t destSize);

// Fills product.programFolder with the installed program's folder (without a
// trailing backslash when it comes from the registry) and returns true when
// an installation was found.
bool FindInstalledProduct(InstalledProduct& product);

// True when the program file in product.programFolder has a file version in
// [versionLo, versionHi], the US English product name that config asks for,
// and, when config asks for it, a language file with version information.
bool CheckInstalledVersion(const InstalledProduct& product, const SetupConfig& config);

}  // namespace tavo
