#pragma once

#include <cstdint>
#include <span>

namespace disc {

// The CRC-32 of zlib and of every ripper's copy CRC (reflected polynomial 0xEDB88320), Crc the
// CRC of the bytes before (0 for none), as fast as the processor allows: libdeflate folds with
// carry-less multiplication, ten times zlib's speed, which a batch without a speed limit
// feels. zlib's crc32_combine goes on from it.
uint32_t Crc32(uint32_t Crc, std::span<const uint8_t> Bytes);

} // namespace disc
