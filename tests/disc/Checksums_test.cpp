#include "disc/Checksums.h"

#include "tests/support/AccurateRipReferee.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using disc::TTrackChecksums;

// Feeds the bytes in pieces of Piece bytes, so that frames split across calls.
TTrackChecksums Checksums(std::span<const uint8_t> Bytes, bool First, bool Last,
                          size_t Piece = 176400) {
  disc::TTrackChecksummer Summer(Bytes.size() / 4, First, Last);
  for (size_t At = 0; At < Bytes.size(); At += Piece)
    Summer.Add(Bytes.subspan(At, std::min(Piece, Bytes.size() - At)));
  return Summer.Result();
}

struct TDisc {
  const char* Name;
  std::vector<tools::TTrackSpec> Tracks;
};

tools::TTrackSpec Audio(uint32_t Sectors, std::string Source) {
  tools::TTrackSpec Track;
  Track.Sectors = Sectors;
  Track.Source = std::move(Source);
  return Track;
}

tools::TTrackSpec Data(uint32_t Sectors) {
  tools::TTrackSpec Track;
  Track.Sectors = Sectors;
  Track.Data = true;
  return Track;
}

// Every audio track of each disc, in pieces that split frames, against accuraterip-checksum with
// the tracks counted as the rip counts them: a leading data track is not one of them.
TEST(ChecksumsTest, OurCrcsAreAccurateripChecksumsOnEveryTrack) {
  const TDisc Discs[] = {
      {"first, middle, short and last",
       {Audio(20, "pattern 1"), Audio(13, "noise 2"), Audio(7, "pattern 3"), Audio(30, "chord 4")}},
      {"one track shorter than ten sectors", {Audio(9, "pattern 5")}},
      {"mixed mode", {Data(40), Audio(16, "pattern 6"), Audio(12, "pattern 7")}},
      {"enhanced", {Audio(12, "pattern 8"), Audio(14, "pattern 9"), Data(30)}},
  };
  for (const TDisc& Disc : Discs) {
    SCOPED_TRACE(Disc.Name);
    const TTempDir Folder;
    const tools::TDiscLayout Layout = tools::WriteDiscImage(Disc.Tracks, Folder.File("disc.cue"));
    std::vector<size_t> Audios;
    for (size_t I = 0; I < Disc.Tracks.size(); ++I)
      if (!Disc.Tracks[I].Data)
        Audios.push_back(I);
    for (size_t N = 0; N < Audios.size(); ++N) {
      SCOPED_TRACE("audio track " + std::to_string(N + 1));
      const size_t I = Audios[N];
      const uint32_t End = I + 1 < Layout.Starts.size() ? Layout.Starts[I + 1] : Layout.LeadOut;
      const std::vector<uint8_t> Bytes = BinSectors(Layout.BinFile, Layout.Starts[I], End);
      const TRefereeCrcs Referee =
          RefereeCrcs(Bytes, static_cast<int>(N + 1), static_cast<int>(Audios.size()));
      const TTrackChecksums Ours = Checksums(Bytes, N == 0, N + 1 == Audios.size(), 4999);
      EXPECT_TRUE(Ours.Whole);
      EXPECT_EQ(Ours.Samples, Bytes.size() / 4);
      EXPECT_EQ(Ours.ArV1, Referee.V1);
      EXPECT_EQ(Ours.ArV2, Referee.V2);
    }
  }
}

TEST(ChecksumsTest, HowTheBytesAreSplitChangesNothing) {
  std::vector<uint8_t> Bytes(75 * 2352 + 44);
  tools::FillPattern(11, 0, Bytes);
  const TTrackChecksums Whole = Checksums(Bytes, true, true, Bytes.size());
  for (const size_t Piece : {1u, 3u, 5u, 2352u}) {
    const TTrackChecksums Split = Checksums(Bytes, true, true, Piece);
    EXPECT_EQ(Split.ArV1, Whole.ArV1) << Piece;
    EXPECT_EQ(Split.ArV2, Whole.ArV2) << Piece;
    EXPECT_EQ(Split.CopyCrc, Whole.CopyCrc) << Piece;
  }
}

TEST(ChecksumsTest, TheCopyCrcIsTheCrc32OfEveryByte) {
  // The published check value of CRC-32.
  const std::string Check = "123456789";
  EXPECT_EQ(
      Checksums({reinterpret_cast<const uint8_t*>(Check.data()), Check.size()}, false, false, 2)
          .CopyCrc,
      0xCBF43926u);
  // gzip keeps the CRC-32 of what it packed in its last eight bytes.
  std::vector<uint8_t> Bytes(10 * 2352);
  tools::FillPattern(3, 0, Bytes);
  const TTempDir Folder;
  std::ofstream(Folder.File("track.raw"), std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
  const std::string Tail = CheckedOutput("gzip -c " + Folder.File("track.raw") + " | tail -c 8");
  ASSERT_EQ(Tail.size(), 8u);
  uint32_t Gzip = 0;
  for (int I = 3; I >= 0; --I)
    Gzip = Gzip << 8 | static_cast<uint8_t>(Tail[static_cast<size_t>(I)]);
  EXPECT_EQ(Checksums(Bytes, false, false).CopyCrc, Gzip);
}

TEST(ChecksumsTest, ThePeakIsTheLargestMagnitudeOfEitherChannel) {
  const auto Peak = [](std::vector<int16_t> Samples) {
    return Checksums({reinterpret_cast<const uint8_t*>(Samples.data()), Samples.size() * 2}, false,
                     false)
        .Peak;
  };
  EXPECT_EQ(Peak({0, 0, 0, 0}), 0u);
  EXPECT_EQ(Peak({12, -1000, 999, 5}), 1000u);
  EXPECT_EQ(Peak({1, 2, 3, -32768}), 32768u);
  EXPECT_EQ(Peak({32767, 0}), 32767u);
}

TEST(ChecksumsTest, ATrackCutShortIsNotWhole) {
  std::vector<uint8_t> Bytes(20 * 2352);
  tools::FillPattern(4, 0, Bytes);
  disc::TTrackChecksummer Summer(Bytes.size() / 4 + 1, false, false);
  Summer.Add(Bytes);
  EXPECT_FALSE(Summer.Result().Whole);
  disc::TTrackChecksummer Odd(Bytes.size() / 4, false, false);
  Odd.Add(std::span(Bytes).first(Bytes.size() - 1));
  EXPECT_FALSE(Odd.Result().Whole);
}

// The CRC of sector 450 at every offset: the referee's at a few, and the same CRC of data read
// shifted when the offset makes up for the shift.
TEST(ChecksumsTest, TheOffsetCrcsFollowTheReadOffset) {
  constexpr uint32_t Sectors = 470;
  std::vector<uint8_t> Disc((Sectors + 20) * 2352);
  tools::FillPattern(9, 0, Disc);
  const size_t Lead = 10 * 2352; // the track begins ten sectors into the disc
  const auto Track = [&](int32_t Shift) {
    return std::span<const uint8_t>(Disc).subspan(Lead + Shift * 4, Sectors * 2352);
  };
  const TTrackChecksums Exact = Checksums(Track(0), false, false);
  ASSERT_EQ(Exact.OffsetCrcs.size(), 2u * disc::MaxOffset + 1);
  for (const int32_t Offset : {-disc::MaxOffset, -1, 0, 667, disc::MaxOffset})
    EXPECT_EQ(Exact.OffsetCrc(Offset), RefereeOffsetCrc(Track(0), Offset)) << Offset;
  EXPECT_EQ(Exact.OffsetCrc(disc::MaxOffset + 1), std::nullopt);
  for (const int32_t Shift : {-2940, -1164, 6, 667, 2940}) {
    // Read Shift samples late: the disc's sector 450 is Shift samples earlier in what was read.
    const TTrackChecksums Late = Checksums(Track(Shift), false, false);
    EXPECT_EQ(Late.OffsetCrc(-Shift), Exact.OffsetCrc(0)) << Shift;
    EXPECT_NE(Late.OffsetCrc(0), Exact.OffsetCrc(0)) << Shift;
  }
  // Too short a track keeps none.
  EXPECT_TRUE(Checksums(std::span(Disc).first(455 * 2352), false, false).OffsetCrcs.empty());
}

// Another pressing holds the disc's audio a few samples away: a track's v1 CRC moved by a shift,
// from its own edges and its neighbours', is the CRC of the audio read that far later (the
// referee's for one shift, ours of the moved bytes for the rest); a shift that needs a neighbour
// that was not ripped is not tried.
TEST(ChecksumsTest, TheV1CrcMovedByAFewSamplesIsThatOfTheAudioReadThere) {
  // The disc: three tracks, the middle one shorter than the frames kept at each end.
  const uint32_t Sectors[3] = {20, 7, 30};
  std::vector<uint8_t> Disc(size_t{57} * 2352);
  tools::FillPattern(13, 0, Disc);
  const size_t Starts[4] = {0, 20 * 2352, 27 * 2352, 57 * 2352};
  // Track I as read Shift samples later: zeros past the disc's ends.
  const auto Bytes = [&](size_t I, int32_t Shift) {
    std::vector<uint8_t> Read(Sectors[I] * 2352);
    for (size_t At = 0; At < Read.size(); ++At)
      if (const int64_t From = static_cast<int64_t>(Starts[I] + At) + Shift * 4;
          From >= 0 && From < static_cast<int64_t>(Disc.size()))
        Read[At] = Disc[static_cast<size_t>(From)];
    return Read;
  };
  const auto Sums = [&](size_t I, int32_t Shift) {
    return Checksums(Bytes(I, Shift), I == 0, I == 2, 3001);
  };
  const TTrackChecksums Read[3] = {Sums(0, 0), Sums(1, 0), Sums(2, 0)};
  for (size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE("track " + std::to_string(I + 1));
    const disc::TShiftedCrcs Shifted(Read[I], I > 0 ? &Read[I - 1] : nullptr,
                                     I < 2 ? &Read[I + 1] : nullptr);
    for (const int32_t Shift : {-(disc::MaxOffset - 1), -1000, -1, 1, 694, disc::MaxOffset - 1})
      EXPECT_EQ(Shifted.ShiftOf(Sums(I, Shift).ArV1), Shift) << Shift;
    EXPECT_EQ(Shifted.ShiftOf(Read[I].ArV1), std::nullopt);
  }
  const disc::TShiftedCrcs Middle(Read[1], &Read[0], &Read[2]);
  EXPECT_EQ(Middle.ShiftOf(RefereeCrcs(Bytes(1, 694), 2, 3).V1), 694);
  const disc::TShiftedCrcs Alone(Read[1], &Read[0], nullptr);
  EXPECT_EQ(Alone.ShiftOf(Sums(1, 694).ArV1), std::nullopt);
  EXPECT_EQ(Alone.ShiftOf(Sums(1, -694).ArV1), -694);
}

} // namespace
