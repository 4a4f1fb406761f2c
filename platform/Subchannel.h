#pragma once

#include <cstdint>
#include <optional>

// The Q subchannel of a CD sector: where the sector lies (track, index, the time within the
// track and on the disc) and the track's control bits. A drive's READ CD delivers it with the
// sector's audio, either formatted (16 bytes: the 10 bytes of Q in BCD, their CRC, the P bit) or
// raw (96 bytes of P to W, one bit of each channel per byte, Q in bit 6).
namespace platform {

// The control bits of a track, in its Q subchannel and in the table of contents.
inline constexpr uint8_t ControlPreEmphasis = 0x1; // 50/15 us pre-emphasis
inline constexpr uint8_t ControlCopyPermitted = 0x2;
inline constexpr uint8_t ControlData = 0x4;
inline constexpr uint8_t ControlFourChannel = 0x8;

inline constexpr int32_t SubchannelQBytes = 16;
inline constexpr int32_t SubchannelRawBytes = 96;

enum class TSubchannelFormat { Q, Raw };

inline constexpr int32_t SubchannelBytes(TSubchannelFormat Format) {
  return Format == TSubchannelFormat::Q ? SubchannelQBytes : SubchannelRawBytes;
}

// A Q frame of mode 1, a position. Times in frames (sectors): Relative from the track's
// INDEX 01, counting down to 0 through its pregap (INDEX 00); Absolute from the start of the
// disc's program area, 150 frames before LSN 0.
struct TSubQ {
  uint8_t Control = 0;
  uint8_t Track = 0; // 1 to 99
  uint8_t Index = 0; // 0 to 99
  int32_t Relative = 0;
  int32_t Absolute = 0;
  bool operator==(const TSubQ&) const = default;

  // The LSN the frame says it belongs to.
  int32_t Lsn() const { return Absolute - 150; }
};

// CRC-16 of the Q subchannel's 10 bytes: polynomial 0x1021, initial value 0, as stored on the
// disc (inverted).
uint16_t SubQCrc(const uint8_t* Bytes, int32_t Count);

// The frame as a drive delivers it, into Out (SubchannelBytes(Format) bytes).
void EncodeSubQ(const TSubQ& Q, TSubchannelFormat Format, uint8_t* Out);
// A position frame of mode 1 from what a drive delivered; nothing for another mode (the
// catalogue number or an ISRC), fields that are no BCD or out of range, or (raw, where the CRC
// is as read from the disc) a CRC that does not match.
std::optional<TSubQ> DecodeSubQ(const uint8_t* Bytes, TSubchannelFormat Format);

} // namespace platform
