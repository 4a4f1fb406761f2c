/*
 * Tests the CTDB checksummer on disc A, a three-track TOC of 12003 sectors with generated PCM.
 * Each track's bytes go through TCtdbChecksummer in the order StartTrack, Add as often as needed,
 * then EndTrack. The result is stored with TCtdbChecksums::Keep, which gives the disc and
 * per-track CRCs. Those CRCs are checked against known values and against zlib's crc32 of the same
 * byte range moved by the offset. The tests also cover offset search on late-read copies, and what
 * tracks left out, re-read, cut short or overrun do to the results.
 */
#include "disc/CtdbChecksums.h"

#include "tests/support/CtdbDisc.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

const disc::TToc DiscA = {{{1, 0}, {2, 3000}, {3, 7000}}, 12003};

const std::vector<uint8_t>& PcmA() {
  // Static, so the PCM is generated once and shared by every test that uses disc A.
  static const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7);
  return Pcm;
}

// Feeds Pcm's tracks (from byte Skip) to a checksummer in buffers of Split bytes, leaving out
// the tracks in Missing.
disc::TCtdbChecksums Checksums(const disc::TToc& Toc, const std::vector<uint8_t>& Pcm,
                               size_t Split = 1 << 16, size_t Skip = 0,
                               std::vector<size_t> Missing = {}) {
  const disc::TCtdbLayout Layout = disc::CtdbLayout(Toc);
  disc::TCtdbChecksummer Summer(Layout);
  disc::TCtdbChecksums Sums(Layout);
  for (size_t Track = 0; Track < Layout.Tracks(); ++Track) {
    if (std::find(Missing.begin(), Missing.end(), Track) != Missing.end())
      continue;
    Summer.StartTrack(Track);
    // Starts and Lengths count samples of 4 bytes each (two 16-bit channels); Skip moves the whole
    // layout into the PCM.
    const size_t Start = Skip + static_cast<size_t>(Layout.Starts[Track]) * 4;
    const size_t End = Start + static_cast<size_t>(Layout.Lengths[Track]) * 4;
    for (size_t At = Start; At < End; At += Split)
      Summer.Add({Pcm.data() + At, std::min(Split, End - At)});
    Sums.Keep(Track, Summer.EndTrack());
  }
  return Sums;
}

uint32_t Crc(const std::vector<uint8_t>& Pcm, int64_t First, int64_t End) {
  // Converts the sample range [First, End) to bytes, 4 per sample, to compute the CRC the
  // checksummer should match.
  return static_cast<uint32_t>(
      crc32(0, Pcm.data() + First * 4, static_cast<uInt>((End - First) * 4)));
}

TEST(CtdbChecksumsTest, DiscAGivesTheVectorsCrcs) {
  // Checks the generated PCM first, so a change in the generator fails here rather than in the CRC
  // comparisons below.
  ASSERT_EQ(Sha256Hex(PcmA()).substr(0, 16), "e97ad2509e2b7748");
  struct TCase {
    const char* Name;
    disc::TToc Toc;
    size_t Skip; // bytes of the PCM before the stream
    uint32_t Disc;
    std::vector<uint32_t> Tracks;
  } Cases[] = {
      {"plain", DiscA, 0, 0x2ee2c29e, {0x96df5ef3, 0x43ac6c1b, 0x35a05d2b}},
      {"Enhanced CD",
       {{{1, 0}, {2, 3000}, {3, 7000}, {4, 23403, false}}, 30000},
       0,
       0x2ee2c29e,
       {0x96df5ef3, 0x43ac6c1b, 0x35a05d2b}},
      {"a pregap before track 1",
       {{{1, 32}, {2, 3000}, {3, 7000}}, 12003},
       32 * 2352,
       0xeeec21f8,
       {0x9f864387, 0x43ac6c1b, 0x1bd97096}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Odd splits cut samples in two.
    const disc::TCtdbChecksums Sums = Checksums(Case.Toc, PcmA(), 4097, Case.Skip);
    EXPECT_TRUE(Sums.Whole());
    EXPECT_EQ(Sums.DiscCrc(0), Case.Disc);
    for (size_t Track = 0; Track < Case.Tracks.size(); ++Track)
      EXPECT_EQ(Sums.TrackCrc(Track, 0), Case.Tracks[Track]) << Track;
  }
}

TEST(CtdbChecksumsTest, EveryOffsetsCrcIsThatOfTheMovedRange) {
  const std::vector<uint8_t>& Pcm = PcmA();
  const disc::TCtdbChecksums Sums = Checksums(DiscA, Pcm, 1000);
  const disc::TCtdbLayout& Layout = Sums.Layout;
  // Steps by 97 through the middle and by 1 within ten of each limit. At Offset -5879 the CRC
  // starts at sample 5880 + 5879 = 11759.
  for (int32_t Offset = -5879; Offset <= 5879; Offset += (Offset > -5870 && Offset < 5870) ? 97 : 1)
    ASSERT_EQ(Sums.DiscCrc(Offset), Crc(Pcm, 5880 - Offset, Layout.ProtectedEnd() - Offset))
        << Offset;
  for (size_t Track = 0; Track < 3; ++Track)
    for (const int32_t Offset : {-2939, -2938, -1, 1, 588, 2938, 2939})
      EXPECT_EQ(Sums.TrackCrc(Track, Offset),
                Crc(Pcm, Layout.CrcStart(Track) - Offset, Layout.CrcEnd(Track) - Offset))
          << Track << " " << Offset;
  // ±5879 is the disc's offset range and ±2939 the tracks', so 5880 and 2940 give no CRC.
  EXPECT_EQ(Sums.DiscCrc(5880), std::nullopt);
  EXPECT_EQ(Sums.TrackCrc(0, 2940), std::nullopt);
}

TEST(CtdbChecksumsTest, ARipReadLateMatchesAtANegativeOffset) {
  const disc::TCtdbChecksums Late = Checksums(DiscA, CtdbTestPcm(12003, 7, "shift:30"));
  EXPECT_NE(Late.DiscCrc(0), 0x2ee2c29eu);
  EXPECT_EQ(Late.FindDiscOffset(0x2ee2c29e), -30);
  EXPECT_EQ(Late.FindTrackOffset(1, 0x43ac6c1b), -30);
  const disc::TCtdbChecksums Far = Checksums(DiscA, CtdbTestPcm(12003, 7, "shift:5879"));
  EXPECT_EQ(Far.FindDiscOffset(0x2ee2c29e), -5879);
  const disc::TCtdbChecksums TooFar = Checksums(DiscA, CtdbTestPcm(12003, 7, "shift:5880"));
  EXPECT_EQ(TooFar.FindDiscOffset(0x2ee2c29e), std::nullopt);
}

TEST(CtdbChecksumsTest, WhatWasNotRippedInOneRunHasNoCrc) {
  const std::vector<uint8_t>& Pcm = PcmA();
  // Track 2 (index 1) left out: no disc CRC, and track 1's range may not reach into it.
  const disc::TCtdbChecksums Partial = Checksums(DiscA, Pcm, 65536, 0, {1});
  EXPECT_FALSE(Partial.Whole());
  EXPECT_EQ(Partial.DiscCrc(0), std::nullopt);
  EXPECT_EQ(Partial.TrackCrc(0, 0), 0x96df5ef3u);
  // At offset -1 track 1's range ends one sample later, inside the missing track 2; at offset +1
  // track 3's starts one sample earlier, inside it too.
  EXPECT_EQ(Partial.TrackCrc(0, -1), std::nullopt);
  EXPECT_EQ(Partial.TrackCrc(2, 0), 0x35a05d2bu);
  EXPECT_EQ(Partial.TrackCrc(2, 1), std::nullopt);
  EXPECT_EQ(Partial.TrackCrc(1, 0), std::nullopt);

  // A track read again replaces its run, and the disc is whole again only when the tracks
  // after it are read after it.
  const disc::TCtdbLayout Layout = disc::CtdbLayout(DiscA);
  disc::TCtdbChecksummer Summer(Layout);
  disc::TCtdbChecksums Sums(Layout);
  const auto Feed = [&](size_t Track, size_t Cut = 0) {
    Summer.StartTrack(Track);
    Summer.Add({Pcm.data() + Layout.Starts[Track] * 4,
                static_cast<size_t>(Layout.Lengths[Track]) * 4 - Cut});
    Sums.Keep(Track, Summer.EndTrack());
  };
  Feed(0);
  Feed(1, 4);
  EXPECT_FALSE(Sums.Tracks[1].Whole);
  Feed(1);
  Feed(2);
  EXPECT_EQ(Sums.DiscCrc(0), 0x2ee2c29eu);
  Feed(1);
  EXPECT_FALSE(Sums.Whole());
  EXPECT_EQ(Sums.DiscCrc(0), std::nullopt);
  Feed(2);
  EXPECT_EQ(Sums.DiscCrc(0), 0x2ee2c29eu);

  // Bytes past the track's end make it not whole.
  Summer.StartTrack(2);
  Summer.Add({Pcm.data() + Layout.Starts[2] * 4, static_cast<size_t>(Layout.Lengths[2]) * 4});
  const uint8_t More[4] = {};
  // Four zero bytes make one extra sample past the track's length.
  Summer.Add(More);
  EXPECT_FALSE(Summer.EndTrack().Whole);
}

} // namespace
