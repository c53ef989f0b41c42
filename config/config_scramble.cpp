/*
 * XORs text with a running key that advances by a fixed step modulo 256, so one key sequence both
 * scrambles and restores; the leading byte carries the starting key, hidden only by the mask.
 */
#include "config/config_scramble.h"

#include "config/config_reader.h"
#include "config/config_constants.h"

namespace tavo {

namespace {

// The first key from 0x80 upward whose stored first byte is not printable.
constexpr std::uint8_t InitialKey() {
  // The first try succeeds: 0x20 ^ 0x80 is 0xA0, above the printable range.
  for (unsigned key = 0x80;; key = (key + 1) & 0xFF) {
    if (!IsConfigPrintable(kConfigMask ^ key)) return static_cast<std::uint8_t>(key);
  }
}

}  // namespace

std::vector<std::uint8_t> ScrambleConfigText(const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> stored;
  stored.reserve(plain.size() + 1);
  std::uint8_t key = InitialKey();
  stored.push_back(static_cast<std::uint8_t>(kConfigMask ^ key));
  for (const std::uint8_t c : plain) {
    // Steps before use because the mask took the first key: a leading 'A' is stored as 0x41 ^ 0xCD
    // = 0x8C.
    key = static_cast<std::uint8_t>(key + kConfigStep);
    stored.push_back(static_cast<std::uint8_t>(c ^ key));
  }
  return stored;
}

std::vector<std::uint8_t> UnscrambleConfigText(const std::vector<std::uint8_t>& stored) {
  if (stored.empty() || IsConfigPrintable(stored[0])) return stored;
  std::vector<std::uint8_t> plain;
  plain.reserve(stored.size() - 1);
  // Recovers whatever starting key was used: 0xA0 ^ 0x20 gives 0x80.
  std::uint8_t key = static_cast<std::uint8_t>(stored[0] ^ kConfigMask);
  for (std::size_t i = 1; i < stored.size(); ++i) {
    key = static_cast<std::uint8_t>(key + kConfigStep);
    plain.push_back(static_cast<std::uint8_t>(stored[i] ^ key));
  }
  return plain;
}

}  // namespace tavo
