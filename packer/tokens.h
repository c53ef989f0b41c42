// What the parsers hand the block writer: tokens, the symbols each one is
// coded with, and the counts and bit costs of those symbols.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "packer/symbol_codes.h"
#include "unpack/unpack_state.h"

namespace tavo::packer {

inline constexpr std::uint32_t kMaxLength = 260;

// Literals: a stretch of input bytes each coded as a literal, which the
// fast parser passes over without searching; it stands for length literal
// tokens and only the block writer takes it.
enum class Kind : std::uint8_t { Literal, RepeatLast, OldDistance, Short, Long, Literals };

struct Token {
  Kind kind = Kind::Literal;
  std::uint8_t slot = 0;      // old-distance matches: 0 is the most recent
  std::uint16_t length = 1;   // bytes the token produces
  std::uint32_t value = 0;    // literal byte, distance, or where literals start
};

// The symbols a token is coded with: one of the main alphabet with the
// extra bits behind it, then for an old-distance match a length symbol, for
// a long match a distance symbol, each with its extra bits.
struct TokenSymbols {
  int main = 0;
  SymbolValue mainExtra{0, 0, 0};
  enum class Second : std::uint8_t { None, Length, Distance } second = Second::None;
  SymbolValue secondValue{0, 0, 0};
};

inline TokenSymbols SymbolsOf(const Token& t) {
  TokenSymbols s;
  switch (t.kind) {
    case Kind::Literal: s.main = static_cast<int>(t.value); break;
    case Kind::Literals: break;  // never asked: its bytes are counted and coded one by one
    case Kind::RepeatLast: s.main = kSymbolRepeatLast; break;
    case Kind::OldDistance:
      s.main = kSymbolOldDistance + t.slot;
      s.second = TokenSymbols::Second::Length;
      s.secondValue = LengthSymbol(t.length - 2 - OldDistanceIncrements(t.value));
      break;
    case Kind::Short:
      s.mainExtra = ShortSymbol(t.value - 1);
      s.main = kSymbolShortMatch + s.mainExtra.symbol;
      break;
    case Kind::Long:
      s.mainExtra = LengthSymbol(t.length - 3 - LongMatchIncrements(t.value));
      s.main = kSymbolLongMatch + s.mainExtra.symbol;
      s.second = TokenSymbols::Second::Distance;
      s.secondValue = DistanceSymbol(t.value - 1);
      break;
  }
  return s;
}

// The decoder's match state, mirrored so a parser can use the old distances
// and the repeat of the last match.
struct MatchState {
  std::uint32_t ring[4] = {};
  std::uint32_t count = 0;
  std::uint32_t lastDistance = 0;
  std::uint32_t lastLength = 0;

  std::uint32_t Old(int slot) const { return ring[(count - 1 - slot) & 3]; }
  void Push(std::uint32_t distance, std::uint32_t length) {
    ring[count & 3] = distance;
    count += 1;
    lastDistance = distance;
    lastLength = length;
  }
};

// Symbol counts of a run of tokens, one array per alphabet.
struct Histogram {
  std::array<std::uint32_t, kMainSize> main{};
  std::array<std::uint32_t, kDistanceSize> distance{};
  std::array<std::uint32_t, kLengthSize> length{};

  void Add(const Token& t) {
    if (t.kind == Kind::Literal) {
      main[t.value] += 1;
      return;
    }
    const TokenSymbols s = SymbolsOf(t);
    main[s.main] += 1;
    if (s.second == TokenSymbols::Second::Length) length[s.secondValue.symbol] += 1;
    if (s.second == TokenSymbols::Second::Distance) distance[s.secondValue.symbol] += 1;
  }
  // tokens may hold stretches of literals, read from data.
  void Add(const std::vector<Token>& tokens, const std::uint8_t* data) {
    for (const Token& t : tokens) {
      if (t.kind != Kind::Literals) {
        Add(t);
        continue;
      }
      const std::uint8_t* bytes = data + t.value;
      for (std::uint32_t i = 0; i < t.length; ++i) main[bytes[i]] += 1;
    }
  }
  void Add(const Histogram& other) {
    for (int i = 0; i < kMainSize; ++i) main[i] += other.main[i];
    for (int i = 0; i < kDistanceSize; ++i) distance[i] += other.distance[i];
    for (int i = 0; i < kLengthSize; ++i) length[i] += other.length[i];
  }
};

// Bits of each symbol, from code lengths; a guess before the first block.
struct CostModel {
  static constexpr std::uint8_t kUnusedSymbolBits = 13;

  std::uint8_t main[kMainSize];
  std::uint8_t distance[kDistanceSize];
  std::uint8_t length[kLengthSize];

  CostModel() {
    std::fill(std::begin(main), std::end(main), 8);
    std::fill(std::begin(distance), std::end(distance), 5);
    std::fill(std::begin(length), std::end(length), 4);
    for (int s = 256; s < kMainSize; ++s) main[s] = 7;
  }

  // lengths: an ordinary definition's work array (main, distance, length).
  void Learn(const std::vector<std::uint8_t>& lengths) {
    auto take = [](std::uint8_t len) {
      return static_cast<std::uint8_t>(len == 0 ? kUnusedSymbolBits : len);
    };
    for (int i = 0; i < kMainSize; ++i) main[i] = take(lengths[i]);
    for (int i = 0; i < kDistanceSize; ++i) distance[i] = take(lengths[kMainSize + i]);
    for (int i = 0; i < kLengthSize; ++i) length[i] = take(lengths[kMainSize + kDistanceSize + i]);
  }

  // Bits of a whole token, extra bits included.
  int Bits(const Token& t) const {
    if (t.kind == Kind::Literal) return main[t.value];
    const TokenSymbols s = SymbolsOf(t);
    int bits = main[s.main] + s.mainExtra.extraBits + s.secondValue.extraBits;
    if (s.second == TokenSymbols::Second::Length) bits += length[s.secondValue.symbol];
    if (s.second == TokenSymbols::Second::Distance) bits += distance[s.secondValue.symbol];
    return bits;
  }
};

// The work array of an ordinary definition (main, distance and length code
// lengths) for a block with these counts; announcesMore reserves the code of
// the next definition. smoothing > 0 gives unused symbols a small weight, for
// prices that must not rule symbols out.
std::vector<std::uint8_t> OrdinaryLengths(const Histogram& h, bool announcesMore, int smoothing = 0);

// Bits of the symbols of h under the given lengths; extra bits are left out,
// they do not depend on the tables.
std::uint64_t SymbolBits(const Histogram& h, const std::vector<std::uint8_t>& lengths);

}  // namespace tavo::packer
