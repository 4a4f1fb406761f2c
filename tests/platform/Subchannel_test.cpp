// The Q subchannel's frames as drives deliver them, formatted and raw.
#include "platform/Subchannel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace platform;

namespace {

TEST(SubchannelTest, TheCrcIsCcittInverted) {
  // CRC-16/XMODEM's check value of "123456789" is 0x31C3; the disc stores it inverted.
  const char* Check = "123456789";
  EXPECT_EQ(SubQCrc(reinterpret_cast<const uint8_t*>(Check), 9), 0xCE3C);
}

// Track 12, index 3, 1:02:05 into the track, 10:59:74 on the disc, pre-emphasis and copying
// allowed: the bytes in BCD, the CRC after them, the P bit 0 outside a pause.
TEST(SubchannelTest, AFormattedFrameIsInBcdWithItsCrc) {
  const TSubQ Q{ControlPreEmphasis | ControlCopyPermitted, 12, 3, (62 * 75) + 5,
                (10 * 60 + 59) * 75 + 74};
  std::array<uint8_t, SubchannelQBytes> Bytes{};
  EncodeSubQ(Q, TSubchannelFormat::Q, Bytes.data());
  const std::array<uint8_t, 10> Data = {0x31, 0x12, 0x03, 0x01, 0x02, 0x05, 0x00, 0x10, 0x59, 0x74};
  EXPECT_EQ(std::memcmp(Bytes.data(), Data.data(), Data.size()), 0);
  const uint16_t Crc = SubQCrc(Data.data(), 10);
  EXPECT_EQ(Bytes[10], Crc >> 8);
  EXPECT_EQ(Bytes[11], Crc & 0xFF);
  EXPECT_EQ(Bytes[15], 0);
  EXPECT_EQ(DecodeSubQ(Bytes.data(), TSubchannelFormat::Q), Q);
  EXPECT_EQ(Q.Lsn(), (10 * 60 + 59) * 75 + 74 - 150);
}

TEST(SubchannelTest, ARawFrameHasQInBit6AndPInBit7ThroughAPause) {
  const TSubQ Q{0, 2, 0, 149, 300};
  std::array<uint8_t, SubchannelRawBytes> Raw{};
  EncodeSubQ(Q, TSubchannelFormat::Raw, Raw.data());
  std::array<uint8_t, SubchannelQBytes> Formatted{};
  EncodeSubQ(Q, TSubchannelFormat::Q, Formatted.data());
  EXPECT_EQ(Formatted[15], 0x80) << "the P bit marks a pause";
  for (int Bit = 0; Bit < 96; ++Bit) {
    const bool QSet = (Formatted[Bit / 8] >> (7 - Bit % 8)) & 1;
    EXPECT_EQ(Raw[Bit], 0x80 | (QSet ? 0x40 : 0)) << Bit;
  }
  EXPECT_EQ(DecodeSubQ(Raw.data(), TSubchannelFormat::Raw), Q);
}

// What is no position: another mode, a misread raw frame, numbers that are no BCD or out of
// range.
TEST(SubchannelTest, FramesThatAreNoPositionsDecodeToNothing) {
  const TSubQ Q{0, 5, 1, 100, 2000};
  const struct {
    const char* Name;
    TSubchannelFormat Format;
    int Byte;
    uint8_t Value; // the formatted byte set, or for raw the bit flipped
  } Cases[] = {
      {"mode 2: the catalogue number", TSubchannelFormat::Q, 0, 0x02},
      {"mode 3: an ISRC", TSubchannelFormat::Q, 0, 0x03},
      {"track 0", TSubchannelFormat::Q, 1, 0x00},
      {"a track that is no BCD", TSubchannelFormat::Q, 1, 0x1A},
      {"seconds past 59", TSubchannelFormat::Q, 4, 0x60},
      {"frames past 74", TSubchannelFormat::Q, 9, 0x75},
      {"a raw bit read wrong", TSubchannelFormat::Raw, 20, 0x40},
      {"a raw CRC bit read wrong", TSubchannelFormat::Raw, 90, 0x40},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::array<uint8_t, SubchannelRawBytes> Bytes{};
    EncodeSubQ(Q, Case.Format, Bytes.data());
    ASSERT_EQ(DecodeSubQ(Bytes.data(), Case.Format), Q);
    if (Case.Format == TSubchannelFormat::Q)
      Bytes[static_cast<size_t>(Case.Byte)] = Case.Value;
    else
      Bytes[static_cast<size_t>(Case.Byte)] ^= Case.Value;
    EXPECT_EQ(DecodeSubQ(Bytes.data(), Case.Format), std::nullopt);
  }
}

} // namespace
