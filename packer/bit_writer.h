// Bits out, most significant first within each byte: the order in which the
// decoder's bit reader takes them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "packer/packed_bytes.h"

namespace tavo::packer {

class BitWriter {
 public:
  // Appends the low n bits of value (n = 0..32), highest first.
  [[gnu::always_inline]] void Put(std::uint32_t value, int n) {
    std::uint32_t word;
    if (Shift(accumulator_, pending_, value, n, word)) PutWord(word);
  }

  std::uint64_t BitCount() const { return (done_ + size_) * 8ull + pending_; }

  // The writer's state taken into a local object for a long run of Puts,
  // where it stays in registers: Put through the writer itself reloads it
  // after every byte stored, as a byte store may change anything.
  class Sink {
   public:
    [[gnu::always_inline]] void Put(std::uint32_t value, int n) {
      std::uint32_t word;
      if (Shift(accumulator_, pending_, value, n, word)) {
        StoreWord(out_, word);
        out_ += 4;
      }
    }

   private:
    friend class BitWriter;
    std::uint64_t accumulator_;
    int pending_;
    std::uint8_t* out_;
  };

  // Calls put(out, item) for each item of [first, last), each putting at
  // most maxBits bits through out: a sink while they surely fit in the
  // current piece, the writer itself (which makes room) where they may not.
  template <typename Item, typename PutOne>
  [[gnu::always_inline]] void PutEach(const Item* first, const Item* last, std::size_t maxBits,
                                      PutOne&& put) {
    while (first != last) {
      const std::size_t fit =
          std::min<std::size_t>(static_cast<std::size_t>(last - first), (bytes_.size() - size_) * 8 / maxBits);
      if (fit == 0) {
        put(*this, *first++);
        continue;
      }
      Sink sink;
      sink.accumulator_ = accumulator_;
      sink.pending_ = pending_;
      sink.out_ = bytes_.data() + size_;
      for (const Item* stop = first + fit; first != stop; ++first) put(sink, *first);
      accumulator_ = sink.accumulator_;
      pending_ = sink.pending_;
      size_ = static_cast<std::size_t>(sink.out_ - bytes_.data());
    }
  }

  // Each piece, once full, goes to out instead of being kept; its block is
  // then filled again, so a long stream takes no fresh memory past its
  // first piece. FinishPieces returns the rest.
  void SendFullPieces(std::function<void(PackedBytes& full)> out) { fullOut_ = std::move(out); }

  // Pads the last byte with zero bits and hands over the bytes in pieces of
  // kPieceBytes (the last one shorter): a long stream never needs one block
  // of its whole size, nor a copy of it when a block would have to grow.
  std::vector<PackedBytes> FinishPieces() {
    bytes_.resize(size_);
    for (; pending_ >= 8; pending_ -= 8)
      bytes_.push_back(static_cast<std::uint8_t>(accumulator_ >> (pending_ - 8)));
    if (pending_ > 0) bytes_.push_back(static_cast<std::uint8_t>(accumulator_ << (8 - pending_)));
    accumulator_ = 0;
    pending_ = 0;
    size_ = 0;
    done_ = 0;
    pieces_.push_back(std::move(bytes_));
    bytes_ = PackedBytes();
    return std::move(pieces_);
  }

  // The same bytes in one block.
  std::vector<std::uint8_t> Finish() { return JoinPieces(FinishPieces()); }

  static std::vector<std::uint8_t> JoinPieces(const std::vector<PackedBytes>& pieces) {
    std::vector<std::uint8_t> joined;
    for (const auto& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
  }

  // A multiple of 4, so that every piece but the last holds whole words;
  // one huge page.
  static constexpr std::size_t kPieceBytes = std::size_t{2} << 20;

 private:
  // Adds the low n bits of value below the bits held; true when a whole word
  // is ready, then in word. Fewer than 32 bits wait between calls, so n
  // more always fit.
  [[gnu::always_inline]] static bool Shift(std::uint64_t& accumulator, int& pending,
                                           std::uint32_t value, int n, std::uint32_t& word) {
    accumulator = (accumulator << n) | (value & ((std::uint64_t{1} << n) - 1));
    pending += n;
    if (pending < 32) return false;
    pending -= 32;
    word = static_cast<std::uint32_t>(accumulator >> pending);
    return true;
  }

  [[gnu::always_inline]] static void StoreWord(std::uint8_t* p, std::uint32_t word) {
    p[0] = static_cast<std::uint8_t>(word >> 24);
    p[1] = static_cast<std::uint8_t>(word >> 16);
    p[2] = static_cast<std::uint8_t>(word >> 8);
    p[3] = static_cast<std::uint8_t>(word);
  }

  [[gnu::always_inline]] void PutWord(std::uint32_t word) {
    if (size_ + 4 > bytes_.size()) [[unlikely]]
      MakeRoom();
    StoreWord(bytes_.data() + size_, word);
    size_ += 4;
  }

  // Out of line: a word in 16 thousand needs it, and keeping it out of Put
  // lets Put be inlined into the writers' loops.
  [[gnu::noinline]] void MakeRoom() {
    if (size_ == kPieceBytes) {
      if (fullOut_) {
        fullOut_(bytes_);
      } else {
        pieces_.push_back(std::move(bytes_));
        bytes_ = PackedBytes();
      }
      done_ += size_;
      size_ = 0;
    }
    // The first piece grows in large steps, as a short stream needs only a
    // little; once one is full the next is taken whole, without the copies
    // of growing. The tail past size_ is scratch.
    if (bytes_.size() < size_ + 4) {
      const std::size_t grown = done_ > 0 ? kPieceBytes : std::max<std::size_t>(65536, 2 * bytes_.size());
      bytes_.resize(std::min(kPieceBytes, grown));
    }
  }

  std::uint64_t accumulator_ = 0;
  int pending_ = 0;
  std::size_t size_ = 0;  // bytes written to bytes_
  PackedBytes bytes_;
  std::vector<PackedBytes> pieces_;  // full ones, before bytes_, unless sent
  std::function<void(PackedBytes& full)> fullOut_;
  std::uint64_t done_ = 0;                         // bytes in full pieces, kept or sent
};

}  // namespace tavo::packer
