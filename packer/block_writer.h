// The packed stream as it is written, and its ordinary blocks: runs of
// tokens coded with a table definition of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "packer/bit_writer.h"
#include "packer/table_definition.h"
#include "packer/tokens.h"

namespace tavo::packer {

// What the decoder will hold while it reads the stream: the lengths kept
// from the last definition and the multimedia channel state.
struct PackedStream {
  BitWriter out;
  KeptLengths kept{};
  bool wroteDefinition = false;
  std::uint32_t channelCount = 1;
  std::uint32_t currentChannel = 0;
};

class OrdinaryBlocks {
 public:
  // data: the input, where stretches of literals are read from.
  OrdinaryBlocks(PackedStream& stream, const std::uint8_t* data) : stream_(stream), data_(data) {}

  // Joins a segment to the open block, or closes that block first when a
  // definition of its own makes the segment cheaper.
  void Add(const std::vector<Token>& segment);

  // Writes the open block, if any; more: the stream goes on after it.
  void Flush(bool more);

  // Writes tokens as one block of their own.
  void Write(const std::vector<Token>& tokens, bool more);

  // Symbol costs under the open block's tables, or the last written ones.
  const CostModel& Costs() const { return cost_; }

 private:
  // Write, with the tokens' counts already made (the open block keeps them).
  void WriteCounted(const std::vector<Token>& tokens, const Histogram& h, bool more);

  PackedStream& stream_;
  const std::uint8_t* data_;
  CostModel cost_;
  std::vector<Token> block_;
  std::size_t blockSymbols_ = 0;
  Histogram blockHistogram_;
  std::vector<std::uint8_t> blockLengths_;
  std::uint64_t blockBits_ = 0;
};

}  // namespace tavo::packer
