#include "packer/block_writer.h"

#include <algorithm>
#include <utility>

#include "packer/code_lengths.h"

namespace tavo::packer {
namespace {

// A block is closed when it codes this many symbols, to bound memory.
constexpr std::size_t kMaxBlockSymbols = 1 << 18;

// The most bits one token takes: at most four fields of 32.
constexpr std::size_t kMaxTokenBits = 128;

// Plain pointers, held in registers: a byte written may alias anything in
// memory, a vector's own pointers included.
struct BlockCodes {
  const std::uint8_t* mainLengths;
  const std::uint8_t* distanceLengths;
  const std::uint8_t* lengthLengths;
  const std::uint16_t* mainCodes;
  const std::uint16_t* distanceCodes;
  const std::uint16_t* lengthCodes;
};

template <typename Out>
[[gnu::always_inline]] inline void PutToken(Out& out, const BlockCodes& c, const Token& t) {
  if (t.kind == Kind::Literal) {
    out.Put(c.mainCodes[t.value], c.mainLengths[t.value]);
    return;
  }
  const TokenSymbols s = SymbolsOf(t);
  out.Put(c.mainCodes[s.main], c.mainLengths[s.main]);
  out.Put(s.mainExtra.extra, s.mainExtra.extraBits);
  const int k = s.secondValue.symbol;
  if (s.second == TokenSymbols::Second::Length) out.Put(c.lengthCodes[k], c.lengthLengths[k]);
  if (s.second == TokenSymbols::Second::Distance) out.Put(c.distanceCodes[k], c.distanceLengths[k]);
  out.Put(s.secondValue.extra, s.secondValue.extraBits);
}

}  // namespace

void OrdinaryBlocks::Add(const std::vector<Token>& segment) {
  Histogram h;
  h.Add(segment, data_);
  // Symbols the segment codes, a stretch of literals counting one per byte.
  std::size_t symbols = 0;
  for (const Token& t : segment) symbols += t.kind == Kind::Literals ? t.length : 1;
  if (block_.empty()) {
    blockHistogram_.Add(h);
    blockLengths_ = OrdinaryLengths(blockHistogram_, true);
    blockBits_ = SymbolBits(blockHistogram_, blockLengths_) +
                 TableDefinitionBits(false, blockLengths_, stream_.kept);
  } else {
    // Whichever way this goes, its tables and cost are those of the block
    // that stays open: no need to work them out again.
    Histogram merged = blockHistogram_;
    merged.Add(h);
    std::vector<std::uint8_t> mergedLengths = OrdinaryLengths(merged, true);
    std::vector<std::uint8_t> ownLengths = OrdinaryLengths(h, true);
    const std::uint64_t together =
        SymbolBits(merged, mergedLengths) + TableDefinitionBits(false, mergedLengths, stream_.kept);
    // Writing the open block leaves the decoder holding its lengths.
    KeptLengths afterBlock{};
    std::copy(blockLengths_.begin(), blockLengths_.end(), afterBlock.begin());
    const std::uint64_t own = SymbolBits(h, ownLengths) + TableDefinitionBits(false, ownLengths, afterBlock);
    if (blockBits_ + own < together || blockSymbols_ + symbols > kMaxBlockSymbols) {
      Flush(true);
      blockHistogram_ = h;
      blockLengths_ = std::move(ownLengths);
      blockBits_ = own;
    } else {
      blockHistogram_ = merged;
      blockLengths_ = std::move(mergedLengths);
      blockBits_ = together;
    }
  }
  block_.insert(block_.end(), segment.begin(), segment.end());
  blockSymbols_ += symbols;
  cost_.Learn(blockLengths_);
}

void OrdinaryBlocks::Flush(bool more) {
  if (block_.empty()) return;
  WriteCounted(block_, blockHistogram_, more);
  block_.clear();
  blockSymbols_ = 0;
  blockHistogram_ = Histogram();
}

void OrdinaryBlocks::Write(const std::vector<Token>& tokens, bool more) {
  Histogram h;
  h.Add(tokens, data_);
  WriteCounted(tokens, h, more);
}

void OrdinaryBlocks::WriteCounted(const std::vector<Token>& tokens, const Histogram& h, bool more) {
  const std::vector<std::uint8_t> lengths = OrdinaryLengths(h, more);
  const std::vector<std::uint8_t> mainLengths(lengths.begin(), lengths.begin() + kMainSize);
  const std::vector<std::uint8_t> distanceLengths(lengths.begin() + kMainSize,
                                                  lengths.begin() + kMainSize + kDistanceSize);
  const std::vector<std::uint8_t> lengthLengths(lengths.begin() + kMainSize + kDistanceSize,
                                                lengths.end());
  const std::vector<std::uint16_t> mainCodes = CanonicalCodes(mainLengths);
  const std::vector<std::uint16_t> distanceCodes = CanonicalCodes(distanceLengths);
  const std::vector<std::uint16_t> lengthCodes = CanonicalCodes(lengthLengths);

  BitWriter& out = stream_.out;
  WriteTableDefinition(out, false, static_cast<int>(stream_.channelCount), lengths, stream_.kept);
  stream_.wroteDefinition = true;
  const BlockCodes codes{mainLengths.data(), distanceLengths.data(), lengthLengths.data(),
                         mainCodes.data(),   distanceCodes.data(),   lengthCodes.data()};
  const Token* t = tokens.data();
  const Token* const end = t + tokens.size();
  while (t != end) {
    // The tokens up to the next stretch of literals, then the stretch.
    const Token* stretch = t;
    while (stretch != end && stretch->kind != Kind::Literals) ++stretch;
    out.PutEach(t, stretch, kMaxTokenBits, [&](auto& sink, const Token& token) { PutToken(sink, codes, token); });
    if (stretch == end) break;
    const std::uint8_t* bytes = data_ + stretch->value;
    out.PutEach(bytes, bytes + stretch->length, kMaxCodeLength, [&](auto& sink, std::uint8_t b) {
      sink.Put(codes.mainCodes[b], codes.mainLengths[b]);
    });
    t = stretch + 1;
  }
  if (more) out.Put(mainCodes[kSymbolTableDefinition], mainLengths[kSymbolTableDefinition]);
  cost_.Learn(lengths);
}

}  // namespace tavo::packer
