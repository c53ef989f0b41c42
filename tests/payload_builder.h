// Payload records for the tests that run the stub: files in, the stored
// record (packed size, unpacked size, packed bytes) out.
#pragma once

#include <string>
#include <vector>

#include "packer/compress.h"
#include "packer/image_builder.h"
#include "payload/image_format.h"

namespace tavo_test {

inline std::vector<std::uint8_t> PayloadRecord(const std::vector<tavo::packer::ImageFile>& files) {
  const std::vector<std::uint8_t> image = tavo::packer::BuildImage(files);
  const std::vector<std::uint8_t> packed = tavo::packer::CompressImage(image.data(), image.size());
  std::vector<std::uint8_t> record(8);
  tavo::WriteLe32(record.data(), static_cast<std::uint32_t>(packed.size()));
  tavo::WriteLe32(record.data() + 4, static_cast<std::uint32_t>(image.size()));
  record.insert(record.end(), packed.begin(), packed.end());
  return record;
}

inline std::vector<std::uint8_t> Text(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace tavo_test
