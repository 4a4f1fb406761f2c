#include "disc/Crc32.h"

#include <libdeflate.h>

namespace disc {

uint32_t Crc32(uint32_t Crc, std::span<const uint8_t> Bytes) {
  return libdeflate_crc32(Crc, Bytes.data(), Bytes.size());
}

} // namespace disc
