/*
 * Checks the drive offset list end to end: its fixed-size binary records written by
 * DriveOffsetsBytes and read back by ParseDriveOffsets, finding one drive by vendor and model,
 * fetching the list from a local HTTP server into a temporary cache home, detecting a read offset
 * by matching shifted checksums against a pressing built from the same audio, and writing an
 * offset to the settings only once two discs agree.
 */
#include "disc/DriveOffsets.h"

#include "platform/IniReader.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using disc::TDriveOffsetEntry;

// The last name is longer than the 32-byte name field, so reading it back tests the cut; -1164
// tests a negative offset.
const std::vector<TDriveOffsetEntry> Drives = {
    {"PLEXTOR  - DVDR   PX-716A", 30},          {"HL-DT-ST - DVDRAM GH24NSD1", 6},
    {"PIONEER - BD-RW   BDR-209D", 667},        {"TAVRUNE - SIMDRIVE NEGATIVE", -1164},
    {"ABCDEFGH - A NAME THAT FILLS ALL 32", 2},
};

TEST(DriveOffsetsTest, TheListReadsBackAsWritten) {
  const std::string Bytes = disc::DriveOffsetsBytes(Drives);
  // Every record is 69 bytes, so these five entries make 345 bytes.
  EXPECT_EQ(Bytes.size(), 69 * Drives.size());
  std::vector<TDriveOffsetEntry> Expected = Drives;
  Expected.back().Name.resize(32); // the name field holds 32 bytes
  EXPECT_EQ(disc::ParseDriveOffsets(Bytes), Expected);
  // The offset leads the record, signed and little-endian.
  EXPECT_EQ(static_cast<uint8_t>(Bytes[3 * 69]), 0x74);
  // Record 3 holds -1164, which is 0xFB74 as a 16-bit two's complement value, so its low byte 0x74
  // comes first and 0xFB second.
  EXPECT_EQ(static_cast<uint8_t>(Bytes[3 * 69 + 1]), 0xFB);
  // Only a nonzero whole number of records parses: empty input, one byte short of a record and one
  // byte over all give nullopt.
  EXPECT_EQ(disc::ParseDriveOffsets(""), std::nullopt);
  EXPECT_EQ(disc::ParseDriveOffsets(Bytes.substr(0, 68)), std::nullopt);
  EXPECT_EQ(disc::ParseDriveOffsets(Bytes + "x"), std::nullopt);
}

TEST(DriveOffsetsTest, ADriveIsFoundByItsVendorAndModelAsItReportsThem) {
  const struct {
    const char* Vendor;
    const char* Model;
    std::optional<int32_t> Offset;
  } Cases[] = {
      {"PLEXTOR ", "DVDR   PX-716A  ", 30},       {"hl-dt-st", "dvdram gh24nsd1", 6},
      {"PIONEER", "BD-RW BDR-209D", 667},         {"TAVRUNE", "SIMDRIVE NEGATIVE", -1164},
      {"PIONEER", "BD-RW BDR-209", std::nullopt}, {"", "", std::nullopt},
  };
  // Matching ignores case, blanks at the ends and how many blanks stand between words, but BDR-209
  // finds nothing even though BDR-209D starts with it.
  for (const auto& Case : Cases)
    EXPECT_EQ(disc::FindDriveOffset(Drives, Case.Vendor, Case.Model), Case.Offset)
        << Case.Vendor << "|" << Case.Model;
}

TEST(DriveOffsetsTest, TheListIsFetchedOnceAndKept) {
  THttpServer Server;
  const TTempDir Cache;
  const std::string Base = Server.BaseUrl() + "/accuraterip";
  const TScopedEnv Url("TAVRUNE_ACCURATERIP_URL", Base.c_str());
  const TScopedEnv CacheHome("XDG_CACHE_HOME", Cache.Path().c_str());

  Server.SetAnswer("/accuraterip/DriveOffsets.bin", {200, "not a list"});
  // A 200 answer whose body is no valid list gives no entries and a reason, and it is not kept:
  // the request count at the end shows the next lookup asks the server again.
  const disc::TDriveOffsetsLookup Garbage = disc::LookupDriveOffsets(nullptr, 5s);
  EXPECT_EQ(Garbage.Entries, std::nullopt);
  EXPECT_NE(Garbage.Reason, "");

  Server.SetAnswer("/accuraterip/DriveOffsets.bin", {200, disc::DriveOffsetsBytes(Drives)});
  // Both lookups of the good list succeed, yet only the first reaches the server.
  for (int Time = 0; Time < 2; ++Time) {
    const disc::TDriveOffsetsLookup Lookup = disc::LookupDriveOffsets(nullptr, 5s);
    ASSERT_TRUE(Lookup.Entries) << Lookup.Reason;
    EXPECT_EQ(disc::FindDriveOffset(*Lookup.Entries, "PIONEER", "BD-RW   BDR-209D"), 667);
  }
  EXPECT_EQ(Server.Requests().size(), 2u); // the garbage, then the list once
}

// Tracks of a disc read Shift samples late, against a database made from the disc's own
// tracks: their sector-450 CRCs match at -Shift.
struct TShiftedDisc {
  std::vector<disc::TTrackChecksums> Read;
  std::vector<disc::TArPressing> Database;
};

// Each track is a pattern seeded by its number over 472 sectors; the summed span is 460 sectors
// starting 6 sectors in, moved by Late samples of 4 bytes each, so a shift must stay within 6 ×
// 588 = 3528 samples either way, as all shifts tested here do.
TShiftedDisc ReadShifted(int32_t Shift, size_t Tracks) {
  constexpr uint32_t Sectors = 460;
  const disc::TAccurateRipId Id{static_cast<uint32_t>(Tracks), 1, 2, 3};
  TShiftedDisc Disc;
  disc::TArPressing Pressing{Id, {}};
  std::vector<uint8_t> Bytes((Sectors + 12) * 2352);
  for (size_t Track = 0; Track < Tracks; ++Track) {
    tools::FillPattern(Track + 1, 0, Bytes);
    const auto Sums = [&](int32_t Late) {
      disc::TTrackChecksummer Summer(Sectors * 588, false, false);
      Summer.Add(
          std::span(Bytes).subspan(static_cast<size_t>(6 * 2352 + Late * 4), Sectors * 2352));
      return Summer.Result();
    };
    const disc::TTrackChecksums Exact = Sums(0);
    // The database entry for each track comes from the unshifted read: its v1 sum and its CRC at
    // offset zero.
    Pressing.Entries.push_back({4, Exact.ArV1, *Exact.OffsetCrc(0)});
    Disc.Read.push_back(Sums(Shift));
  }
  Disc.Database.push_back(Pressing);
  return Disc;
}

TEST(DriveOffsetsTest, AnOffsetIsFoundWhereTheTracksMatch) {
  for (const int32_t Shift : {-1164, -1, 48, 667, 2940}) {
    SCOPED_TRACE(Shift);
    const TShiftedDisc Disc = ReadShifted(Shift, 3);
    std::vector<disc::TTrackForOffset> Tracks;
    for (size_t I = 0; I < Disc.Read.size(); ++I)
      Tracks.push_back({I, &Disc.Read[I]});
    const auto Found = disc::DetectOffset(Disc.Database, Tracks);
    ASSERT_TRUE(Found);
    // Reads that came Shift samples late match once corrected by -Shift, here on all three tracks.
    EXPECT_EQ(Found->Offset, -Shift);
    EXPECT_EQ(Found->Tracks, 3u);
    // No track of the rip matches the database as read.
    EXPECT_NE(disc::VerifyTrack(Disc.Database, 0, Disc.Read[0]).Verdict,
              disc::TArVerdict::Accurate);
  }
}

TEST(DriveOffsetsTest, NoOffsetIsFoundWithoutMatchingTracks) {
  TShiftedDisc Disc = ReadShifted(667, 2);
  // Too short a track, a track without a slot, a slot without submissions.
  disc::TTrackChecksums Short = Disc.Read[0];
  // Without offset CRCs the short track has nothing to compare, and the second track has no slot,
  // so nothing matches.
  Short.OffsetCrcs.clear();
  EXPECT_EQ(disc::DetectOffset(Disc.Database, {{0, &Short}, {std::nullopt, &Disc.Read[1]}}),
            std::nullopt);
  // Slot 1 keeps its sums but with confidence zero, which does not count as a match.
  Disc.Database[0].Entries[1].Confidence = 0;
  EXPECT_EQ(disc::DetectOffset(Disc.Database, {{1, &Disc.Read[1]}}), std::nullopt);
  // Another disc's tracks.
  const TShiftedDisc Other = ReadShifted(0, 4);
  // Slot 2 of the other pressing holds the third track's pattern, not the first one read here.
  EXPECT_EQ(disc::DetectOffset(Other.Database, {{2, &Disc.Read[0]}}), std::nullopt);
}

TEST(DriveOffsetsTest, AnOffsetGoesIntoTheSettingsOnceTwoDiscsAgree) {
  const TTempDir Folder;
  const std::string Settings = Folder.File("cdr.ini");
  // The file starts with an unrelated section, which must survive the write checked below.
  std::ofstream(Settings) << "[CD-ROM]\nnActive=0\n";
  // Blanks at the edges of vendor and model are dropped and one blank joins them.
  const std::string Drive = disc::DriveKey("TAVRUNE ", " SIMDRIVE");
  EXPECT_EQ(Drive, "TAVRUNE SIMDRIVE");
  const auto ReadOffset = [&] {
    return platform::TIniReader(Settings).ReadString("ReadOffsets", Drive, "none");
  };
  EXPECT_FALSE(disc::RememberDetectedOffset(Settings, Drive, 667, "disc-a"));
  EXPECT_EQ(ReadOffset(), "none");
  // The same disc again proves nothing new; another offset starts over.
  EXPECT_FALSE(disc::RememberDetectedOffset(Settings, Drive, 667, "disc-a"));
  EXPECT_FALSE(disc::RememberDetectedOffset(Settings, Drive, 6, "disc-b"));
  EXPECT_EQ(ReadOffset(), "none");
  // disc-c is the second disc to give 6 after disc-b started over, so the offset is written and
  // the call returns true.
  EXPECT_TRUE(disc::RememberDetectedOffset(Settings, Drive, 6, "disc-c"));
  // A positive offset is written with its plus sign; OffsetText below keeps the minus of negatives
  // and gives zero no sign.
  EXPECT_EQ(ReadOffset(), "+6");
  EXPECT_EQ(platform::TIniReader(Settings).ReadString("CD-ROM", "nActive", ""), "0");
  EXPECT_EQ(disc::OffsetText(-1164), "-1164");
  EXPECT_EQ(disc::OffsetText(0), "0");
}

} // namespace
