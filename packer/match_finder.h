// Hash chains over the whole 1 MiB window: for a position, the longest
// earlier occurrence of the bytes that follow it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tavo::packer {

// How many of the first maxLength bytes at a and b agree, compared eight
// at a time: the parsers ask this at nearly every position.
inline std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t maxLength) {
  std::uint32_t n = 0;
  while (n + 8 <= maxLength) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      const std::uint64_t diff = x ^ y;
      // The first differing byte in memory order, on either byte order.
      if constexpr (std::endian::native == std::endian::little)
        return n + static_cast<std::uint32_t>(std::countr_zero(diff) / 8);
      else
        return n + static_cast<std::uint32_t>(std::countl_zero(diff) / 8);
    }
    n += 8;
  }
  while (n < maxLength && a[n] == b[n]) ++n;
  return n;
}

// A table of zeros that costs nothing until it is used: the system hands
// out zeroed pages, and only those a search touches are ever mapped. The
// fast levels and the audio trials rarely touch more than part of theirs.
class ZeroTable {
 public:
  explicit ZeroTable(std::size_t count)
      : cells_(static_cast<std::uint32_t*>(std::calloc(count == 0 ? 1 : count, sizeof(std::uint32_t)))) {
    if (!cells_) throw std::bad_alloc();
  }
  std::uint32_t& operator[](std::size_t i) { return cells_.get()[i]; }
  std::uint32_t operator[](std::size_t i) const { return cells_.get()[i]; }
  std::uint32_t* data() { return cells_.get(); }
  const std::uint32_t* data() const { return cells_.get(); }

 private:
  struct Free {
    void operator()(std::uint32_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint32_t[], Free> cells_;
};

struct MatchCandidate {
  std::uint32_t length = 0;
  std::uint32_t distance = 0;
};

class MatchFinder {
 public:
  static constexpr int kMaxRowSlots = 8;

  // depth: how many earlier positions one search looks at.
  MatchFinder(const std::uint8_t* data, std::size_t size, int depth);

  // Adds the position to the chains; positions are inserted in increasing
  // order, each at most once.
  void Insert(std::size_t pos);
  // Insert for each position of [from, to): the positions a match covers.
  void InsertRange(std::size_t from, std::size_t to);

  // Whether pos is one of the positions that stand for their neighbours
  // where the parser skips: about one in 32, chosen by the bytes at pos
  // alone, so that a second copy of skipped data has the same ones.
  bool IsAnchor(std::size_t pos) const { return pos + 4 <= size_ && AnchorBytes(Load4(pos)); }
  // One anchor in four, by the same rule: where a parser that skips as far
  // as it can still searches. A second copy of such data searches at the
  // same places, and finds the first copy's anchors there.
  bool IsBeacon(std::size_t pos) const {
    return pos + 4 <= size_ && (Load4(pos) * 0x9E3779B1u) >> 25 == 0;
  }

  // The first anchor in [pos, end), or end: the parser passes the positions
  // between without a look, and this loop keeps its state in registers.
  std::size_t NextAnchor(std::size_t pos, std::size_t end) const {
    const std::uint8_t* const data = data_;
    const std::size_t last = size_ < 4 ? 0 : std::min(end, size_ - 3);
    for (; pos < last; ++pos) {
      std::uint32_t v;
      std::memcpy(&v, data + pos, 4);
      if (AnchorBytes(v)) return pos;
    }
    return end;
  }

  // Asks for the memory a search at pos will read, ahead of the search.
  void Prefetch(std::size_t pos) const {
    if (!rows_ || pos + 4 > size_) return;
    const std::uint32_t hash = Hash4(pos);
    __builtin_prefetch(head_.data() + (std::size_t{hash} << rowShift_));
    __builtin_prefetch(rowNext_.data() + hash);
  }

  // The longest match for pos among the chained positions, at most maxLength
  // long; closer wins among equals. The search ends early at a match of
  // nice bytes or more.
  MatchCandidate Longest(std::size_t pos, std::uint32_t maxLength, std::uint32_t nice) const;

  // The nearest earlier position (distance, 0 for none) that starts with the
  // same two bytes; only positions inserted so far count.
  std::uint32_t NearestPair(std::size_t pos) const;

  // Length of the common run at pos and pos - distance, at most maxLength.
  std::uint32_t MatchLength(std::size_t pos, std::uint32_t distance, std::uint32_t maxLength) const {
    const std::size_t left = size_ - pos;
    if (maxLength > left) maxLength = static_cast<std::uint32_t>(left);
    return CommonLength(data_ + pos, data_ + pos - distance, maxLength);
  }

  // Whether the two bytes at pos are those at pos - distance: most old
  // distances fail this, before a longer comparison is worth starting.
  bool PairRepeats(std::size_t pos, std::uint32_t distance) const {
    return pos + 2 <= size_ && Load2(pos) == Load2(pos - distance);
  }

 private:
  static bool AnchorBytes(std::uint32_t v) { return (v * 0x9E3779B1u) >> 27 == 0; }
  std::uint16_t Load2(std::size_t pos) const {
    std::uint16_t v;
    std::memcpy(&v, data_ + pos, 2);
    return v;
  }
  std::uint32_t Load4(std::size_t pos) const {
    std::uint32_t v;
    std::memcpy(&v, data_ + pos, 4);
    return v;
  }
  // Chains and rows are keyed on four bytes: a 3-byte match is worth coding only close
  // by (beyond 8 KiB a long match takes 4 bytes or more), where the short and
  // old-distance matches mostly find it, and four bytes keep the chains to
  // candidates that can pay.
  static std::uint32_t HashOf(std::uint32_t v, int bits) { return (v * 2654435761u) >> (32 - bits); }
  std::uint32_t Hash4(std::size_t pos) const { return HashOf(Load4(pos), hashBits_); }
  // A row slot holds the low 24 bits of position + 1 and, above them, a tag:
  // the 8 bits of the hash's product just below the row's. A search reads
  // the data only at slots whose tag is its own, and passes over most of
  // those whose four bytes differ. Only distances within the window are
  // asked of a slot, and they fit the low bits; a slot a multiple of 16 MiB
  // old reads as a nearer candidate, which the comparison then judges.
  static constexpr int kSlotPositionBits = 24;
  static constexpr std::uint32_t kSlotPositionMask = (1u << kSlotPositionBits) - 1;
  static std::uint32_t SlotTag(std::uint32_t v, int bits) { return (v * 2654435761u) << bits >> kSlotPositionBits; }
  static std::uint32_t Slot(std::uint32_t v, int bits, std::uint32_t value) {
    return ((v * 2654435761u) << bits & ~kSlotPositionMask) | (value & kSlotPositionMask);
  }
  // Bit k set where the k-th newest of the row's depth slots carries tag;
  // newest is the newest slot's index before masking.
  unsigned TagHits(const std::uint32_t* row, unsigned newest, unsigned mask, std::uint32_t tag) const;

  const std::uint8_t* data_;
  std::size_t size_;
  int depth_;
  // Searches of at most kMaxRowSlots steps keep each hash's latest
  // positions side by side in a row of 2^rowShift_ slots (the depth or
  // more), newest at rowNext - 1, so that a search reads one cache line
  // instead of following a chain through the window; it sees the same
  // positions in the same order as a chain would.
  bool rows_;
  int rowShift_;
  // 17 bits; 16 for rows of 8, whose table would otherwise outgrow the
  // caches that keep the searches fast.
  int hashBits_;
  ZeroTable head_;   // chains: per hash, last position + 1, 0 for none;
                     // rows: per hash, a row of slots (see Slot), 0 for none
  ZeroTable prev_;   // chains: per window cell, previous position + 1
  std::vector<std::uint8_t> rowNext_;  // rows: per hash, the slot written next
  std::size_t cellMask_;
  ZeroTable pairs_;  // per two-byte value: last position + 1
};

}  // namespace tavo::packer

namespace tavo::packer {

// Binary trees over the whole 1 MiB window, one per 3-byte hash: every
// position is inserted once, and the search that inserts it reports each
// strictly longer match it meets on the way down.
class TreeMatchFinder {
 public:
  // depth: how many tree nodes one search visits at most.
  TreeMatchFinder(const std::uint8_t* data, std::size_t size, int depth);

  // Inserts pos (positions in increasing order, each once) and writes the
  // matches of length 3..maxLength found for it, lengths increasing, to out
  // (room for maxLength entries). Returns how many.
  std::size_t FindAndInsert(std::size_t pos, std::uint32_t maxLength, MatchCandidate* out);

  // The nearest earlier position with the same two bytes, as a distance (0
  // for none), among the positions inserted so far.
  std::uint32_t NearestPair(std::size_t pos) const;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  int depth_;
  std::vector<std::uint32_t> head_;   // per hash: root position + 1, 0 for none
  std::vector<std::uint32_t> left_;   // per window cell: subtree of smaller suffixes
  std::vector<std::uint32_t> right_;  // per window cell: subtree of larger suffixes
  std::size_t cellMask_;
  std::vector<std::uint32_t> pairs_;
};

}  // namespace tavo::packer
