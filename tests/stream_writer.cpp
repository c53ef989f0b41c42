/*
 * Builds compressed bit streams by hand, so that a test can decide on each table and symbol.
 * `StreamWriter` takes code lengths, writes them as a table definition, and builds its own prefix
 * codes from the same lengths; the symbol methods then write with those codes through `BitWriter`.
 * Tables therefore have to come before symbols, and the kind of the last table, ordinary or
 * multimedia, decides which symbol methods are allowed. The lengths of the last definition are
 * kept, because the next one may be written as differences from them. `Scramble` is a separate
 * step over finished bytes.
 */
#include "tests/stream_writer.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "unpack/stream_constants.h"

namespace tavo::stream_test {
namespace {

// Each index covers the values from its base up to base + 2^extra - 1, without gaps: index 8
// covers 8 and 9, index 27 covers 224 to 255.
constexpr int kLengthBases[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr int kLengthExtraBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Same scheme with eight entries, from 0 to 3 up to 192 to 255.
constexpr int kShortBases[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr int kShortExtraBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Alphabet sizes. The main one ends with the 28 long match symbols that start at 270, which gives
// 298.
constexpr int kMain = 298, kDistance = 48, kLength = 28, kChannel = 257;

// Distance bases double every two symbols up to 262144 (extra bits 0,0,0,0,
// 1,1,2,2,...,16,16), then go on in steps of 65536 with 16 extra bits.
struct DistanceTable {
  std::uint32_t base[48];
  int extraBits[48];
  DistanceTable() {
    std::uint32_t b = 0;
    for (int d = 0; d < 48; ++d) {
      int e;
      if (d < 4) e = 0;
      else if (d < 36) e = d / 2 - 1;
      else e = 16;
      // The base is the running sum of the ranges before it, so the ranges join without gaps.
      // Entry 4 has base 4 and 1 extra bit, entry 5 base 6, entry 6 base 8 with 2 bits; the last
      // one ends at 1048575.
      base[d] = b;
      extraBits[d] = e;
      b += 1u << e;
    }
  }
};
const DistanceTable kDistances;

// Searches from the largest base down; the first base not above the value is the one range that
// can hold it. A length value of 21 gives index 13 (base 20), extra 1 in 2 bits.
Coded Split(std::uint32_t value, const std::uint32_t* bases, const int* extraBits, int n) {
  for (int k = n - 1; k >= 0; --k) {
    if (bases[k] <= value) {
      // Happens just past the last range: length value 256 is 32 above base 224, but 5 bits hold
      // at most 31, so it throws.
      if (value - bases[k] >= (1u << extraBits[k])) break;
      return {k, value - bases[k], extraBits[k]};
    }
  }
  throw std::out_of_range("value cannot be coded");
}

}  // namespace

// Writes the lowest `count` bits, highest first, filling each byte from its top bit. `Put(5, 3)`
// on an empty writer gives the byte 0xA0.
void BitWriter::Put(std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    // A new byte starts as zero, so unused bits at the end of the stream are 0.
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bitCount_ % 8));
    bitCount_ += 1;
  }
}

// Other characters are skipped, so a bit string may be grouped with spaces.
void BitWriter::PutString(std::string_view bits) {
  for (char c : bits) {
    if (c == '0' || c == '1') Put(c == '1' ? 1 : 0, 1);
  }
}

// XORs the data in words of four bytes, lowest byte first, with a key that changes after each
// word.
std::vector<std::uint8_t> Scramble(const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> stored(plain.size());
  std::uint32_t key = kScrambleInitialKey;
  std::size_t i = 0;
  for (; i + 4 <= plain.size(); i += 4) {
    const std::uint32_t word = plain[i] | plain[i + 1] << 8 | plain[i + 2] << 16 |
                               static_cast<std::uint32_t>(plain[i + 3]) << 24;
    const std::uint32_t s = word ^ key;
    for (int b = 0; b < 4; ++b) stored[i + b] = static_cast<std::uint8_t>(s >> (8 * b));
    // The next key comes from the stored word, not the plain one, so a reader can work it out from
    // what it has just read.
    key = s + kScrambleAddend;
  }
  // The last one to three bytes use the key's low bytes in order; no new key follows.
  for (int b = 0; i < plain.size(); ++i, ++b)
    stored[i] = static_cast<std::uint8_t>(plain[i] ^ (key >> (8 * b)));
  return stored;
}

// Hands out codes by length, then by symbol. Lengths {2, 1, 2} give symbol 1 the code 0, symbol 0
// the code 10 and symbol 2 the code 11. A length of 0 gives no code.
PrefixCode::PrefixCode(std::vector<std::uint8_t> lengths)
    : lengths_(std::move(lengths)), codes_(lengths_.size(), 0) {
  std::uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    for (std::size_t i = 0; i < lengths_.size(); ++i) {
      if (lengths_[i] == len) codes_[i] = code++;
    }
    code <<= 1;
  }
}

// `at` throws for a symbol outside the alphabet, and a symbol of length 0 is refused, since
// writing zero bits would silently lose it.
void PrefixCode::Write(BitWriter& out, int symbol) const {
  const int len = lengths_.at(symbol);
  if (len == 0) throw std::invalid_argument("symbol has no code");
  out.Put(codes_[symbol], len);
}

// Uses the smallest length with room for n codes: 9 bits for 298 symbols, 6 for 48, 5 for 28. It
// starts at 1, so even a single symbol gets a bit.
std::vector<std::uint8_t> FlatLengths(int n) {
  std::uint8_t len = 1;
  while ((1 << len) < n) ++len;
  return std::vector<std::uint8_t>(static_cast<std::size_t>(n), len);
}

// Starts with all codes at the longest length and shortens random ones while the code space lasts.
// The same seed gives the same lengths.
std::vector<std::uint8_t> RandomLengths(int n, int maxLength, std::uint32_t seed) {
  std::vector<std::uint8_t> lengths(static_cast<std::size_t>(n), static_cast<std::uint8_t>(maxLength));
  // Code space in units of one maxLength-bit code.
  const std::uint64_t capacity = std::uint64_t{1} << maxLength;
  std::uint64_t used = static_cast<std::uint64_t>(n);
  if (used > capacity) throw std::invalid_argument("alphabet too large for the length");
  std::mt19937 rng(seed);
  for (int attempt = 0; attempt < 40 * n; ++attempt) {
    const std::uint32_t pick = rng() % static_cast<std::uint32_t>(n);
    auto& len = lengths[pick];
    // The last symbol keeps the longest length, so that length is always used.
    if (len <= 1 || pick == static_cast<std::uint32_t>(n - 1)) continue;
    // Shortening by one bit doubles the space a code takes, so the added cost equals its present
    // cost: going from 4 to 3 bits with `maxLength` 4 adds 1 unit, from 3 to 2 adds 2.
    const std::uint64_t more = std::uint64_t{1} << (maxLength - len);
    if (used + more > capacity) continue;
    used += more;
    len -= 1;
  }
  return lengths;
}

std::array<std::uint8_t, 19> FlatPreCodeLengths() {
  std::array<std::uint8_t, 19> lengths;
  // Four bits would give 16 codes, too few for 19 symbols.
  lengths.fill(5);
  return lengths;
}

// Turns a list of lengths into items, taking the longest run it can at each position. Zero runs
// and repeats become one item; other lengths are stored as a difference from the kept length at
// the same position.
std::vector<LengthItem> ItemsFor(const std::vector<std::uint8_t>& lengths,
                                 const std::vector<std::uint8_t>& kept) {
  std::vector<LengthItem> items;
  const std::size_t n = lengths.size();
  auto keptAt = [&](std::size_t i) { return i < kept.size() ? kept[i] : 0; };
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    if (lengths[i] == 0) {
      while (i + run < n && run < 138 && lengths[i + run] == 0) ++run;
      // A run of 11 to 138 zeros is stored less 11, which just fits 7 bits; runs of 3 to 10 below
      // fit 3 bits.
      if (run >= 11) {
        items.push_back({18, static_cast<std::uint32_t>(run - 11)});
        i += run;
        continue;
      }
      if (run >= 3) {
        items.push_back({17, static_cast<std::uint32_t>(run - 3)});
        i += run;
        continue;
      }
    } else if (i > 0 && lengths[i] == lengths[i - 1]) {
      while (i + run < n && run < 6 && lengths[i + run] == lengths[i - 1]) ++run;
      // Repeats the length before it 3 to 6 times, so the first of a row of equal lengths is
      // written on its own.
      if (run >= 3) {
        items.push_back({16, static_cast<std::uint32_t>(run - 3)});
        i += run;
        continue;
      }
    }
    // The difference is taken modulo 16: length 3 over a kept 5 gives 14. Zero runs of one or two
    // also end up here.
    items.push_back({(lengths[i] - keptAt(i)) & 15, 0});
    i += 1;
  }
  return items;
}

// Writes the header bits, the 19 pre-code lengths in 4 bits each, then the items in the code those
// lengths define. An item whose symbol has pre-code length 0 makes `Write` throw.
void WriteTableDefinition(BitWriter& out, const TableDefinition& definition) {
  out.Put(definition.multimedia ? 1 : 0, 1);
  out.Put(definition.keep ? 1 : 0, 1);
  // One to four channels are stored as 0 to 3.
  if (definition.multimedia) out.Put(static_cast<std::uint32_t>(definition.channels - 1), 2);
  for (std::uint8_t len : definition.preCodeLengths) out.Put(len, 4);
  const PrefixCode preCode(
      std::vector<std::uint8_t>(definition.preCodeLengths.begin(), definition.preCodeLengths.end()));
  for (const LengthItem& item : definition.items) {
    preCode.Write(out, item.symbol);
    if (item.symbol == 16) out.Put(item.extra, 2);
    if (item.symbol == 17) out.Put(item.extra, 3);
    if (item.symbol == 18) out.Put(item.extra, 7);
  }
}

Coded CodeLengthValue(int value) {
  static const auto bases = [] {
    std::array<std::uint32_t, 28> b{};
    for (int k = 0; k < 28; ++k) b[k] = static_cast<std::uint32_t>(kLengthBases[k]);
    return b;
  }();
  // Tested before the cast, which would turn a negative value into a huge one.
  if (value < 0) throw std::out_of_range("negative length");
  return Split(static_cast<std::uint32_t>(value), bases.data(), kLengthExtraBits, 28);
}

Coded CodeDistanceValue(std::uint32_t value) {
  return Split(value, kDistances.base, kDistances.extraBits, 48);
}

Coded CodeShortDistanceValue(std::uint32_t value) {
  static const auto bases = [] {
    std::array<std::uint32_t, 8> b{};
    for (int j = 0; j < 8; ++j) b[j] = static_cast<std::uint32_t>(kShortBases[j]);
    return b;
  }();
  return Split(value, bases.data(), kShortExtraBits, 8);
}

// Each comparison counts as 0 or 1: distance 300 gives 1, distance 10000 gives 2.
int OldDistanceIncrements(std::uint32_t distance) {
  return (distance >= 257) + (distance >= 8192) + (distance >= 262144);
}

int LongMatchIncrements(std::uint32_t distance) {
  return (distance >= 8192) + (distance >= 262144);
}

// Ends the open block with the symbol that says new tables follow. It has to be written with the
// old codes, so it comes before anything replaces them.
void StreamWriter::Announce() {
  if (!open_) return;
  if (multimedia_) channel_[currentChannel_].Write(bits_, 256);
  else main_.Write(bits_, 269);
}

void StreamWriter::Define(bool multimedia, bool keep, int channels,
                          const std::vector<std::uint8_t>& work) {
  Announce();
  // Without `keep` the differences are taken from zeros, so each single item is the length itself.
  if (!keep) kept_.assign(1028, 0);
  TableDefinition definition;
  definition.multimedia = multimedia;
  definition.keep = keep;
  definition.channels = channels;
  definition.preCodeLengths = FlatPreCodeLengths();
  definition.items = ItemsFor(work, kept_);
  WriteTableDefinition(bits_, definition);

  open_ = true;
  multimedia_ = multimedia;
  // Replaced after the items are written, as those needed the old lengths. 1028 is four channels
  // of 257, the largest set; places beyond a shorter set become 0.
  kept_.assign(1028, 0);
  std::copy(work.begin(), work.end(), kept_.begin());
  if (multimedia) {
    channels_ = channels;
    // The channel position carries over from earlier tables and restarts if the new tables have
    // fewer channels.
    if (currentChannel_ >= channels_) currentChannel_ = 0;
    for (int c = 0; c < channels; ++c)
      channel_[c] = PrefixCode(std::vector<std::uint8_t>(work.begin() + c * kChannel,
                                                         work.begin() + (c + 1) * kChannel));
  } else {
    main_ = PrefixCode(std::vector<std::uint8_t>(work.begin(), work.begin() + kMain));
    distance_ = PrefixCode(
        std::vector<std::uint8_t>(work.begin() + kMain, work.begin() + kMain + kDistance));
    length_ = PrefixCode(std::vector<std::uint8_t>(work.begin() + kMain + kDistance, work.end()));
  }
}

void StreamWriter::OrdinaryTables(std::vector<std::uint8_t> main, std::vector<std::uint8_t> distance,
                                  std::vector<std::uint8_t> length, bool keep) {
  if (main.empty()) main = FlatLengths(kMain);
  if (distance.empty()) distance = FlatLengths(kDistance);
  if (length.empty()) length = FlatLengths(kLength);
  if (main.size() != kMain || distance.size() != kDistance || length.size() != kLength)
    throw std::invalid_argument("ordinary table sizes");
  // The order main, distance, length is the one `Define` cuts the list apart by.
  std::vector<std::uint8_t> work = main;
  work.insert(work.end(), distance.begin(), distance.end());
  work.insert(work.end(), length.begin(), length.end());
  Define(false, keep, 1, work);
}

// Channels without an entry in `perChannel` get flat lengths; an entry that is present must have
// 257 lengths, so an empty one throws.
void StreamWriter::MultimediaTables(int channels, std::vector<std::vector<std::uint8_t>> perChannel,
                                    bool keep) {
  if (channels < 1 || channels > 4) throw std::invalid_argument("channels");
  std::vector<std::uint8_t> work;
  for (int c = 0; c < channels; ++c) {
    std::vector<std::uint8_t> lengths =
        c < static_cast<int>(perChannel.size()) ? perChannel[c] : FlatLengths(kChannel);
    if (lengths.size() != kChannel) throw std::invalid_argument("channel table size");
    work.insert(work.end(), lengths.begin(), lengths.end());
  }
  Define(true, keep, channels, work);
}

// Writes a definition exactly as given. Afterwards the symbol methods throw and no end symbol is
// written until `Define` runs again; `kept_` still holds the lengths of the last `Define`.
void StreamWriter::RawTables(const TableDefinition& definition) {
  Announce();
  WriteTableDefinition(bits_, definition);
  open_ = false;  // the caller knows what the raw definition did to the codes
}

void StreamWriter::MainSymbol(int symbol) {
  if (!open_ || multimedia_) throw std::logic_error("no ordinary block open");
  main_.Write(bits_, symbol);
}

void StreamWriter::OldDistanceRaw(int slot, int lengthIndex, std::uint32_t extra) {
  MainSymbol(257 + slot);
  length_.Write(bits_, lengthIndex);
  bits_.Put(extra, kLengthExtraBits[lengthIndex]);
}

// Stores the length less 2 and less the increments for its distance: length 10 at distance 300 is
// written as 7. `distance` serves that sum alone; the stream gets the slot.
void StreamWriter::OldDistance(int slot, int length, std::uint32_t distance) {
  const Coded c = CodeLengthValue(length - 2 - OldDistanceIncrements(distance));
  OldDistanceRaw(slot, c.index, c.extra);
}

// Distances 1 to 256 are stored as 0 to 255. A distance of 0 wraps to a huge value and throws
// before anything is written.
void StreamWriter::ShortMatch(std::uint32_t distance) {
  const Coded c = CodeShortDistanceValue(distance - 1);
  MainSymbol(261 + c.index);
  bits_.Put(c.extra, c.extraBits);
}

void StreamWriter::LongMatchRaw(int lengthIndex, std::uint32_t lengthExtra, int distanceIndex,
                                std::uint32_t distanceExtra) {
  MainSymbol(270 + lengthIndex);
  bits_.Put(lengthExtra, kLengthExtraBits[lengthIndex]);
  distance_.Write(bits_, distanceIndex);
  bits_.Put(distanceExtra, kDistances.extraBits[distanceIndex]);
}

// Length 5 at distance 10000 gives length value 1 and distance value 9999, which is index 26 (base
// 8192) with extra 1807. Both are worked out before writing, so a value out of range leaves the
// stream as it was.
void StreamWriter::LongMatch(int length, std::uint32_t distance) {
  const Coded len = CodeLengthValue(length - 3 - LongMatchIncrements(distance));
  const Coded dist = CodeDistanceValue(distance - 1);
  LongMatchRaw(len.index, len.extra, dist.index, dist.extra);
}

// Each symbol uses the code of the current channel and then moves on, so the channels take turns.
void StreamWriter::AudioSymbol(int residual) {
  if (!open_ || !multimedia_) throw std::logic_error("no multimedia block open");
  channel_[currentChannel_].Write(bits_, residual);
  currentChannel_ = (currentChannel_ + 1) % channels_;
}

}  // namespace tavo::stream_test
