#include "payload/image_crc.h"

namespace tavo {

void BuildCrcTable(CrcTable& table) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
}

std::uint32_t UpdateCrc(const CrcTable& table, const std::uint8_t* data, std::size_t count,
                        std::uint32_t seed) {
  std::uint32_t c = seed;
  auto step = [&](std::uint8_t b) { c = table[(c ^ b) & 0xFF] ^ (c >> 8); };
  while (count >= 8) {
    step(data[0]);
    step(data[1]);
    step(data[2]);
    step(data[3]);
    step(data[4]);
    step(data[5]);
    step(data[6]);
    step(data[7]);
    data += 8;
    count -= 8;
  }
  while (count-- > 0) step(*data++);
  return c;
}

}  // namespace tavo
