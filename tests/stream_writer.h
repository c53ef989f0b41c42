// Test-side writer of packed streams, kept apart from the packer so that the
// decoder tests do not inherit the packer's mistakes. It writes exactly what
// the test asks for, bit by bit; valid or deliberately odd streams alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavo::stream_test {

// Bits go in most significant first, bytes fill from their top bit; the last
// byte is padded with zero bits.
class BitWriter {
 public:
  void Put(std::uint32_t value, int count);
  // '0' and '1' characters; anything else is ignored, so "110 0101" works.
  void PutString(std::string_view bits);
  std::size_t BitCount() const { return bitCount_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bitCount_ = 0;
};

// Stored bytes for the given descrambled bytes: each little-endian word is
// stored as plain XOR key, the key then becomes stored word + addend; a short
// last word uses the key's low bytes, first byte with the lowest.
std::vector<std::uint8_t> Scramble(const std::vector<std::uint8_t>& plain);

// Canonical codes from code lengths (0 = unused): shorter codes first, codes
// ascending by symbol within one length.
class PrefixCode {
 public:
  PrefixCode() = default;
  explicit PrefixCode(std::vector<std::uint8_t> lengths);
  void Write(BitWriter& out, int symbol) const;  // the symbol must have a code
  const std::vector<std::uint8_t>& Lengths() const { return lengths_; }
  std::uint32_t Code(int symbol) const { return codes_.at(symbol); }

 private:
  std::vector<std::uint8_t> lengths_;
  std::vector<std::uint32_t> codes_;
};

// Lengths for n symbols that all share one length: the smallest that fits n.
std::vector<std::uint8_t> FlatLengths(int n);
// Random lengths of 1..maxLength that never overfill the code space, with
// every symbol used and the last one at maxLength; seeded, so a test sees the
// same code every run.
std::vector<std::uint8_t> RandomLengths(int n, int maxLength, std::uint32_t seed);

// One code-length item: symbols 0..15 carry no extra bits, 16/17/18 carry
// 2/3/7 extra bits.
struct LengthItem {
  int symbol = 0;
  std::uint32_t extra = 0;
};

struct TableDefinition {
  bool multimedia = false;
  bool keep = false;
  int channels = 1;  // written as channels - 1, only when multimedia
  std::array<std::uint8_t, 19> preCodeLengths{};
  std::vector<LengthItem> items;
};

// Pre-code lengths that give every one of the 19 items a 5-bit code.
std::array<std::uint8_t, 19> FlatPreCodeLengths();

// Items that turn `kept` (missing entries count as 0) into `lengths`: zero
// runs become 17/18 items, runs of a repeated length 16 items, everything
// else one relative item per position.
std::vector<LengthItem> ItemsFor(const std::vector<std::uint8_t>& lengths,
                                 const std::vector<std::uint8_t>& kept = {});

void WriteTableDefinition(BitWriter& out, const TableDefinition& definition);

// A value split into a table index and extra bits, for the length, distance
// and short-distance tables of the format.
struct Coded {
  int index = 0;
  std::uint32_t extra = 0;
  int extraBits = 0;
};
Coded CodeLengthValue(int value);               // 0..255: length-table base + extra
Coded CodeDistanceValue(std::uint32_t value);   // 0..1048575: distance - 1
Coded CodeShortDistanceValue(std::uint32_t value);  // 0..255: short distance - 1

// Match lengths without the distance-dependent increments.
int OldDistanceIncrements(std::uint32_t distance);
int LongMatchIncrements(std::uint32_t distance);

// Writes a whole stream: table definitions and symbols, tracking the mode,
// kept lengths and the channel position the way the decoder must.
class StreamWriter {
 public:
  // Opens an ordinary block. Empty vectors mean flat codes for that alphabet.
  // Every definition after the first is announced with the current mode's
  // table-definition symbol.
  void OrdinaryTables(std::vector<std::uint8_t> main = {}, std::vector<std::uint8_t> distance = {},
                      std::vector<std::uint8_t> length = {}, bool keep = false);
  // Opens a multimedia block of 1..4 channels; perChannel empty: flat codes.
  void MultimediaTables(int channels, std::vector<std::vector<std::uint8_t>> perChannel = {},
                        bool keep = false);
  // Writes the announcing symbol (if a block is open) and the definition as given.
  void RawTables(const TableDefinition& definition);

  void MainSymbol(int symbol);
  void Literal(std::uint8_t byte) { MainSymbol(byte); }
  void RepeatLast() { MainSymbol(256); }
  // slot 0..3 = symbols 257..260; the length symbol and its extra bits as given.
  void OldDistanceRaw(int slot, int lengthIndex, std::uint32_t extra);
  // The final length (with increments) at the distance the slot holds.
  void OldDistance(int slot, int length, std::uint32_t distance);
  void ShortMatch(std::uint32_t distance);  // 1..256, length 2
  void LongMatchRaw(int lengthIndex, std::uint32_t lengthExtra, int distanceIndex,
                    std::uint32_t distanceExtra);
  void LongMatch(int length, std::uint32_t distance);  // final length, distance 1..1048576
  // A residual (0..255) for the current channel; moves the channel on.
  void AudioSymbol(int residual);

  BitWriter& Bits() { return bits_; }
  std::vector<std::uint8_t> Plain() const { return bits_.Bytes(); }
  std::vector<std::uint8_t> Stored() const { return Scramble(bits_.Bytes()); }
  int CurrentChannel() const { return currentChannel_; }
  bool Multimedia() const { return multimedia_; }

 private:
  void Announce();
  void Define(bool multimedia, bool keep, int channels, const std::vector<std::uint8_t>& work);

  BitWriter bits_;
  bool open_ = false;
  bool multimedia_ = false;
  int channels_ = 1;
  int currentChannel_ = 0;
  std::vector<std::uint8_t> kept_ = std::vector<std::uint8_t>(1028, 0);
  PrefixCode main_, distance_, length_;
  PrefixCode channel_[4];
};

}  // namespace tavo::stream_test
