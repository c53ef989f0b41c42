// A payload file, or the payload section of a Windows installer, read and
// decoded as the installer decodes its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "payload/packed_payload.h"
#include "tool_support.h"
#include "unpack/unpack_payload.h"

namespace platform {
class ReadOnlyFile;
}

namespace tavopack {

// A payload file, or a Windows installer's payload section, whose record has
// been checked, decoded on request. The packed bytes are read piece by piece
// as the decoder asks for them, so they never sit in memory beside the image
// all at once; a file that cannot be mapped (a pipe, say) is read whole
// instead. A file is an installer when it carries the PE signature, not
// merely "MZ", which a payload's size field may spell. Throws ToolError for
// a file that is no payload.
class PayloadReader {
 public:
  explicit PayloadReader(const std::string& path);
  ~PayloadReader();
  PayloadReader(const PayloadReader&) = delete;
  PayloadReader& operator=(const PayloadReader&) = delete;

  std::uint32_t unpackedSize() const { return view_.unpackedSize; }
  std::uint32_t packedSize() const { return view_.packedSize; }
  // True when path leads to the file this reads.
  bool IsInput(const std::string& path) const;
  // The image, of the unpacked size (no checks). Once only. `report` is told
  // of each decoded range as it is placed, in order; a decoder that stops
  // early leaves zeros after the last one, which the image checks refuse.
  ByteBuffer Decode(tavo::OutputReport report = {});

 private:
  static std::size_t Read(void* context, std::uint8_t* buffer, std::size_t capacity);

  std::string path_;
  std::unique_ptr<platform::ReadOnlyFile> file_;  // null when the file is read whole
  ByteBuffer whole_;  // the file, when it is read whole
  std::uint64_t recordOffset_ = 0;   // where the record starts in the file
  tavo::PackedPayloadView view_;
  std::uint64_t done_ = 0;
};

}  // namespace tavopack
