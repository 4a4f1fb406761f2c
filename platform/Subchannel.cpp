/*
 * Encodes and decodes the Q subchannel position frame: a control/ADR byte, track, index, relative
 * and absolute times in BCD, a zero byte, then a CRC from SubQCrc. EncodeSubQ writes it either
 * formatted, as the 12 frame bytes with a P flag byte after them, or raw, where each byte carries
 * one Q bit and the P bit. DecodeSubQ reverses either form, checks the CRC only for raw input, and
 * refuses frames that are not positions or that hold bad BCD.
 */
#include "platform/Subchannel.h"

#include <cstring>

namespace platform {
namespace {

constexpr int32_t FramesPerSecond = 75;
constexpr int32_t QDataBytes = 10, QBytes = 12; // the data, then the CRC
constexpr uint8_t AdrPosition = 1;
constexpr uint8_t PBit = 0x80, QBit = 0x40;

uint8_t Bcd(int32_t Value) {
  // Value must lie in 0..99: 42 gives 0x42.
  return static_cast<uint8_t>(Value / 10 << 4 | Value % 10);
}

std::optional<int32_t> FromBcd(uint8_t Byte, int32_t Below) {
  const int32_t High = Byte >> 4, Low = Byte & 0x0F;
  // Below is the exclusive bound, 100 for minutes and 60 for seconds.
  if (High > 9 || Low > 9 || High * 10 + Low >= Below)
    return std::nullopt;
  return High * 10 + Low;
}

void PutMsf(int32_t Frames, uint8_t* Out) {
  // 150 frames give 00 minutes, 02 seconds, 00 frames.
  Out[0] = Bcd(Frames / (60 * FramesPerSecond));
  Out[1] = Bcd(Frames / FramesPerSecond % 60);
  Out[2] = Bcd(Frames % FramesPerSecond);
}

std::optional<int32_t> Msf(const uint8_t* Bytes) {
  const auto Minutes = FromBcd(Bytes[0], 100), Seconds = FromBcd(Bytes[1], 60),
             Frames = FromBcd(Bytes[2], FramesPerSecond);
  if (!Minutes || !Seconds || !Frames)
    return std::nullopt;
  return (*Minutes * 60 + *Seconds) * FramesPerSecond + *Frames;
}

// The 12 bytes of Q with their CRC, as they are on the disc.
void QFrame(const TSubQ& Q, uint8_t* Out) {
  Out[0] = static_cast<uint8_t>(Q.Control << 4 | AdrPosition);
  Out[1] = Bcd(Q.Track);
  Out[2] = Bcd(Q.Index);
  PutMsf(Q.Relative, Out + 3);
  Out[6] = 0;
  PutMsf(Q.Absolute, Out + 7);
  // The CRC covers the first 10 bytes and is stored high byte first.
  const uint16_t Crc = SubQCrc(Out, QDataBytes);
  Out[10] = static_cast<uint8_t>(Crc >> 8);
  Out[11] = static_cast<uint8_t>(Crc);
}

} // namespace

uint16_t SubQCrc(const uint8_t* Bytes, int32_t Count) {
  uint16_t Crc = 0;
  for (int32_t I = 0; I < Count; ++I) {
    // Bits are taken most significant first, and the result is inverted at the end.
    Crc ^= static_cast<uint16_t>(Bytes[I] << 8);
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = static_cast<uint16_t>(Crc & 0x8000 ? Crc << 1 ^ 0x1021 : Crc << 1);
  }
  return static_cast<uint16_t>(~Crc);
}

void EncodeSubQ(const TSubQ& Q, TSubchannelFormat Format, uint8_t* Out) {
  uint8_t Frame[QBytes];
  QFrame(Q, Frame);
  // The P channel marks the pause before a track.
  const bool Pause = Q.Index == 0;
  if (Format == TSubchannelFormat::Q) {
    // Formatted: the frame, then zeros, with the P flag in byte 15.
    std::memset(Out, 0, SubchannelQBytes);
    std::memcpy(Out, Frame, QBytes);
    Out[15] = Pause ? PBit : 0;
    return;
  }
  // Byte Bit carries frame bit Bit (most significant first) in the Q position, and every byte
  // carries the same P bit.
  for (int32_t Bit = 0; Bit < SubchannelRawBytes; ++Bit)
    Out[Bit] = static_cast<uint8_t>((Pause ? PBit : 0) |
                                    ((Frame[Bit / 8] >> (7 - Bit % 8)) & 1 ? QBit : 0));
}

std::optional<TSubQ> DecodeSubQ(const uint8_t* Bytes, TSubchannelFormat Format) {
  uint8_t Frame[QBytes] = {};
  if (Format == TSubchannelFormat::Q) {
    std::memcpy(Frame, Bytes, QBytes);
  } else {
    for (int32_t Bit = 0; Bit < SubchannelRawBytes; ++Bit)
      if (Bytes[Bit] & QBit)
        Frame[Bit / 8] |= static_cast<uint8_t>(0x80 >> Bit % 8);
    // Raw bits come as the disc holds them: only the CRC tells a misread.
    if (SubQCrc(Frame, QDataBytes) != (Frame[10] << 8 | Frame[11]))
      return std::nullopt;
  }
  // Only the position form (ADR 1) is decoded.
  if ((Frame[0] & 0x0F) != AdrPosition)
    return std::nullopt;
  const auto Track = FromBcd(Frame[1], 100), Index = FromBcd(Frame[2], 100);
  const auto Relative = Msf(Frame + 3), Absolute = Msf(Frame + 7);
  // Track 0 is refused; an index of 0 is allowed.
  if (!Track || *Track == 0 || !Index || !Relative || !Absolute)
    return std::nullopt;
  return TSubQ{static_cast<uint8_t>(Frame[0] >> 4), static_cast<uint8_t>(*Track),
               static_cast<uint8_t>(*Index), *Relative, *Absolute};
}

} // namespace platform
