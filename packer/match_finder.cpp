#include "packer/match_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "unpack/unpack_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavo::packer {
namespace {

// Each byte value's eight bits in reverse order.
constexpr auto kReversedBits = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    table[v] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// One less than the window: a chain entry a whole window back shares its
// cell with the position being inserted.
constexpr std::uint32_t kMaxChainDistance = kWindowSize - 1;

// Cells for the positions of an input of this size: the window, or for a
// smaller input (the audio detector's trials) just enough, so that setting
// them up does not cost more than the search.
std::size_t CellCount(std::size_t size) {
  return std::min<std::size_t>(kWindowSize, std::bit_ceil(std::max<std::size_t>(size, 1)));
}

// Rows take a table of up to 2 MiB whatever the input, which a small one
// would touch all over; below this size chains, whose cells grow with the
// input, cost less to set up. Both give the same matches.
constexpr std::size_t kRowsFrom = std::size_t{2} << 20;
constexpr int kHashBits = 17;
// Row tables hold at most this many positions (2 MiB).
constexpr int kRowTableBits = 19;

}  // namespace

MatchFinder::MatchFinder(const std::uint8_t* data, std::size_t size, int depth)
    : data_(data),
      size_(size),
      depth_(depth),
      rows_(depth <= kMaxRowSlots && size >= kRowsFrom),
      rowShift_(rows_ ? std::bit_width(std::bit_ceil(static_cast<unsigned>(std::max(depth, 1)))) - 1 : 0),
      hashBits_(std::min(kHashBits, kRowTableBits - rowShift_)),
      head_(std::size_t{1} << (hashBits_ + rowShift_)),
      prev_(rows_ ? 0 : CellCount(size)),
      rowNext_(rows_ ? std::size_t{1} << hashBits_ : 0, 0),
      cellMask_(CellCount(size) - 1),
      pairs_(65536) {}

void MatchFinder::Insert(std::size_t pos) {
  if (pos + 2 <= size_) pairs_[(data_[pos] << 8) | data_[pos + 1]] = static_cast<std::uint32_t>(pos + 1);
  if (pos + 4 > size_) return;
  const std::uint32_t v = Load4(pos);
  const std::uint32_t hash = HashOf(v, hashBits_);
  if (rows_) {
    std::uint8_t& next = rowNext_[hash];
    head_[(std::size_t{hash} << rowShift_) + next] = Slot(v, hashBits_, static_cast<std::uint32_t>(pos + 1));
    next = (next + 1) & ((1u << rowShift_) - 1);
    return;
  }
  std::uint32_t& head = head_[hash];
  prev_[pos & cellMask_] = head;
  head = static_cast<std::uint32_t>(pos + 1);
}

void MatchFinder::InsertRange(std::size_t from, std::size_t to) {
  // The members in locals: a byte store may alias anything, and the table
  // stores would otherwise reload them at every position.
  const std::uint8_t* const data = data_;
  std::uint32_t* const pairs = pairs_.data();
  std::uint32_t* const head = head_.data();
  const int hashBits = hashBits_;
  const std::size_t last = size_ < 4 ? 0 : std::min(to, size_ - 3);
  std::size_t pos = from;
  // The pair table, then store(four bytes, pos + 1) files the position.
  auto each = [&](auto&& store) {
    for (; pos < last; ++pos) {
      const std::uint32_t value = static_cast<std::uint32_t>(pos + 1);
      pairs[(data[pos] << 8) | data[pos + 1]] = value;
      std::uint32_t v;
      std::memcpy(&v, data + pos, 4);
      store(v, value);
    }
  };
  if (rows_) {
    std::uint8_t* const rowNext = rowNext_.data();
    const int rowShift = rowShift_;
    const unsigned mask = (1u << rowShift) - 1;
    each([&](std::uint32_t v, std::uint32_t value) {
      const std::uint32_t hash = HashOf(v, hashBits);
      const unsigned slot = rowNext[hash];
      head[(std::size_t{hash} << rowShift) + slot] = Slot(v, hashBits, value);
      rowNext[hash] = static_cast<std::uint8_t>((slot + 1) & mask);
    });
  } else {
    std::uint32_t* const prev = prev_.data();
    const std::size_t cellMask = cellMask_;
    each([&](std::uint32_t v, std::uint32_t value) {
      const std::uint32_t hash = HashOf(v, hashBits);
      prev[(value - 1) & cellMask] = head[hash];
      head[hash] = value;
    });
  }
  for (; pos < to; ++pos) Insert(pos);
}

std::uint32_t MatchFinder::NearestPair(std::size_t pos) const {
  if (pos + 2 > size_) return 0;
  const std::uint32_t last = pairs_[(data_[pos] << 8) | data_[pos + 1]];
  return last == 0 ? 0 : static_cast<std::uint32_t>(pos - (last - 1));
}

unsigned MatchFinder::TagHits(const std::uint32_t* row, unsigned newest, unsigned mask, std::uint32_t tag) const {
#if defined(__SSE2__)
  if (mask == 7 && depth_ == 8) {
    // The eight tags at once: bit i for slot i, then reversed and turned so
    // that bit k stands for the k-th newest.
    const __m128i want = _mm_set1_epi32(static_cast<int>(tag));
    const __m128i low = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), kSlotPositionBits);
    const __m128i high = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4)), kSlotPositionBits);
    const unsigned bySlot = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, want)))) |
                            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high, want)))) << 4;
    const unsigned reversed = kReversedBits[bySlot];  // bit j for slot 7 - j
    const unsigned turn = (7 - newest) & 7;
    return ((reversed >> turn) | (reversed << (8 - turn))) & 0xFF;
  }
#endif
  unsigned hits = 0;
  for (int k = 0; k < depth_; ++k)
    hits |= static_cast<unsigned>(row[(newest - k) & mask] >> kSlotPositionBits == tag) << k;
  return hits;
}

MatchCandidate MatchFinder::Longest(std::size_t pos, std::uint32_t maxLength,
                                   std::uint32_t nice) const {
  MatchCandidate best;
  if (pos + 4 > size_) return best;
  const std::size_t left = size_ - pos;
  if (maxLength > left) maxLength = static_cast<std::uint32_t>(left);
  const std::uint32_t v = Load4(pos);
  const std::uint32_t hash = HashOf(v, hashBits_);
  if (rows_) {
    const std::uint32_t* row = head_.data() + (std::size_t{hash} << rowShift_);
    const unsigned mask = (1u << rowShift_) - 1;
    const std::uint32_t here = static_cast<std::uint32_t>(pos + 1);
    const unsigned newest = rowNext_[hash] + mask;
    // Only the slots with this position's tag, newest first.
    for (unsigned hits = TagHits(row, newest, mask, SlotTag(v, hashBits_)); hits != 0; hits &= hits - 1) {
      const std::uint32_t entry = row[(newest - static_cast<unsigned>(std::countr_zero(hits))) & mask];
      // Slots are newest first: an empty one, or one as old as the window,
      // ends the search (0 is one whose low bits came round to here).
      const std::uint32_t distance = (here - entry) & kSlotPositionMask;
      if (entry == 0 || distance > kMaxChainDistance || distance == 0) break;
      if (data_[pos - distance + best.length] == data_[pos + best.length]) {
        const std::uint32_t length = MatchLength(pos, distance, maxLength);
        if (length > best.length) {
          best = {length, distance};
          if (length >= nice || length == maxLength) break;
        }
      }
    }
    return best;
  }
  std::uint32_t next = head_[hash];
  for (int steps = depth_; next != 0 && steps > 0; --steps) {
    const std::size_t candidate = next - 1;
    const std::size_t distance = pos - candidate;
    if (distance > kMaxChainDistance) break;
    if (data_[candidate + best.length] == data_[pos + best.length]) {
      const std::uint32_t length = MatchLength(pos, static_cast<std::uint32_t>(distance), maxLength);
      if (length > best.length) {
        best = {length, static_cast<std::uint32_t>(distance)};
        if (length >= nice || length == maxLength) break;
      }
    }
    const std::uint32_t further = prev_[candidate & cellMask_];
    if (further >= next) break;  // the cell was reused by a newer position
    next = further;
  }
  return best;
}

}  // namespace tavo::packer

namespace tavo::packer {
namespace {

constexpr int kTreeHashBits = 18;

// The tree of three bytes (v, the first one highest).
std::uint32_t TreeHash(std::uint32_t v) { return (v * 2654435761u) >> (32 - kTreeHashBits); }

}  // namespace

TreeMatchFinder::TreeMatchFinder(const std::uint8_t* data, std::size_t size, int depth)
    : data_(data),
      size_(size),
      depth_(depth),
      head_(std::size_t{1} << kTreeHashBits, 0),
      left_(CellCount(size), 0),
      right_(CellCount(size), 0),
      cellMask_(left_.size() - 1),
      pairs_(65536, 0) {}

std::uint32_t TreeMatchFinder::NearestPair(std::size_t pos) const {
  if (pos + 2 > size_) return 0;
  const std::uint32_t last = pairs_[(data_[pos] << 8) | data_[pos + 1]];
  return last == 0 ? 0 : static_cast<std::uint32_t>(pos - (last - 1));
}

std::size_t TreeMatchFinder::FindAndInsert(std::size_t pos, std::uint32_t maxLength,
                                           MatchCandidate* out) {
  if (pos + 2 <= size_) pairs_[(data_[pos] << 8) | data_[pos + 1]] = static_cast<std::uint32_t>(pos + 1);
  if (pos + 3 > size_) return 0;
  const std::size_t left = size_ - pos;
  if (maxLength > left) maxLength = static_cast<std::uint32_t>(left);

  const std::uint32_t v = (std::uint32_t{data_[pos]} << 16) | (std::uint32_t{data_[pos + 1]} << 8) |
                          data_[pos + 2];
  // The next position's root is a likely cache miss: asked for now, it
  // arrives while this search walks its tree.
  if (pos + 4 <= size_) {
    const std::uint32_t w = ((v << 8) & 0xFFFFFF) | data_[pos + 3];
    __builtin_prefetch(&head_[TreeHash(w)]);
  }
  std::uint32_t& root = head_[TreeHash(v)];
  std::uint32_t next = root;
  root = static_cast<std::uint32_t>(pos + 1);

  // The new node takes the place of the root; the old tree is split around
  // the new suffix into its two subtrees.
  std::uint32_t* smallerSlot = &left_[pos & cellMask_];
  std::uint32_t* largerSlot = &right_[pos & cellMask_];
  std::uint32_t smallerLength = 0, largerLength = 0;
  std::uint32_t bestLength = 2;
  std::size_t count = 0;
  const std::uint8_t* current = data_ + pos;
  for (int steps = depth_; next != 0 && steps > 0; --steps) {
    const std::size_t candidate = next - 1;
    const std::size_t distance = pos - candidate;
    if (distance > kMaxChainDistance) break;
    // The walk waits on memory: ask for the node's children while its
    // bytes are compared.
    __builtin_prefetch(&left_[candidate & cellMask_]);
    __builtin_prefetch(&right_[candidate & cellMask_]);
    const std::uint8_t* earlier = data_ + candidate;
    std::uint32_t length = std::min(smallerLength, largerLength);
    length += CommonLength(earlier + length, current + length, maxLength - length);
    if (length > bestLength) {
      bestLength = length;
      out[count++] = {length, static_cast<std::uint32_t>(distance)};
      if (length == maxLength) {
        // Equal suffixes as far as we look: the new node replaces this one.
        *smallerSlot = left_[candidate & cellMask_];
        *largerSlot = right_[candidate & cellMask_];
        return count;
      }
    }
    if (length < maxLength && earlier[length] < current[length]) {
      *smallerSlot = next;
      smallerSlot = &right_[candidate & cellMask_];
      next = *smallerSlot;
      smallerLength = length;
    } else {
      *largerSlot = next;
      largerSlot = &left_[candidate & cellMask_];
      next = *largerSlot;
      largerLength = length;
    }
  }
  *smallerSlot = 0;
  *largerSlot = 0;
  return count;
}

}  // namespace tavo::packer
