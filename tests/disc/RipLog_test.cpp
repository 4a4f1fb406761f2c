#include "disc/RipLog.h"

#include <gtest/gtest.h>

namespace {

using disc::TArVerdict;

disc::TArResult Verdict(TArVerdict Kind, uint32_t Confidence = 0) {
  disc::TArResult Result;
  Result.Verdict = Kind;
  Result.Confidence = Confidence;
  Result.ByV2 = Confidence > 0;
  Result.Reason = "Timeout was reached";
  return Result;
}

disc::TRipLog MixedModeBatch() {
  disc::TRipLog Log;
  Log.Date = "2026-05-14 14:05:09";
  Log.Drive = {"D: disc", 0, "unknown", "disc image, read directly"};
  Log.Toc = {{{1, 0, false}, {2, 1000, true}, {3, 1450, true}}, 1900};
  Log.AccurateRip = "found, 2 pressings";
  disc::TTrackChecksums Sums;
  Sums.Whole = true;
  Sums.ArV1 = 0x0123ABCD;
  Sums.ArV2 = 0xFEDC0001;
  Sums.CopyCrc = 0xCBF43926;
  Sums.Peak = 32768;
  const auto Track = [](uint8_t Number, const char* File, int32_t Start, int32_t End) {
    disc::TLogTrack Track;
    Track.Number = Number;
    Track.File = File;
    Track.Start = Start;
    Track.End = End;
    return Track;
  };
  disc::TLogTrack Second = Track(2, "/music/Zürich.flac", 1000, 1450);
  Second.Checksums = Sums;
  Second.AccurateRip = Verdict(TArVerdict::Accurate, 5);
  disc::TLogTrack Third = Track(3, "/music/Track03.flac", 1450, 1900);
  Third.Error = "The disc could not be read";
  Log.Tracks = {Second, Third};
  return Log;
}

TEST(RipLogTest, TheLogKeepsTheDiscTheDriveAndEveryTrack) {
  const std::string Text = disc::RipLogText(MixedModeBatch());
  for (const char* Line : {
           "Date: 2026-05-14 14:05:09\n",
           "Drive: D: disc\n",
           "Read offset: 0 samples (unknown)\n",
           "Read mode: disc image, read directly\n",
           "      1  00:00.00  00:13.25             0         999  data\n",
           "      3  00:19.25  00:06.00          1450        1899\n",
           "  Lead-out at sector 1900\n",
           "  freedb: 0b001903\n",
           "  AccurateRip: 002-000010fe-00002580-0b001903\n",
           "  MusicBrainz: LA6y78n3VEodZRU1PFoRkzXERa0-\n",
           "AccurateRip database: found, 2 pressings\n",
           "  File: /music/Zürich.flac\n",
           "  Range: sectors 1000 to 1449 (00:06.00)\n",
           "  Peak level: 100.0 %\n",
           "  Copy CRC: CBF43926\n",
           "  AccurateRip CRCs: v1 0123ABCD, v2 FEDC0001\n",
           "  AccurateRip: Accurately ripped (confidence 5, AccurateRip v2)\n",
           "  Suspicious positions: none\n",
           "  Copy OK\n",
           "  Copy failed: The disc could not be read\n",
       })
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  // The summary comes with the end of the batch; names nobody knows are left out.
  EXPECT_EQ(Text.find("Summary"), std::string::npos);
  for (const char* Name : {"Album:", "Artist:", "Catalogue number:", "Title:", "ISRC:"})
    EXPECT_EQ(Text.find(Name), std::string::npos) << Name;
}

TEST(RipLogTest, WhatIsKnownOfTheDiscAndItsTracksIsNamed) {
  disc::TRipLog Log = MixedModeBatch();
  Log.Album = "Alb\xC3\xBCm";
  Log.Artist = "Ann";
  Log.Catalog = "0724384260729";
  Log.Tracks[0].Title = "Z\xC3\xBCrich";
  Log.Tracks[0].Artist = "Guest";
  Log.Tracks[0].Isrc = "USRC17607839";
  const std::string Text = disc::RipLogText(Log);
  EXPECT_NE(Text.find("Date: 2026-05-14 14:05:09\n\nAlbum: Alb\xC3\xBCm\nArtist: Ann\n"
                      "Catalogue number: 0724384260729\n\nDrive: D: disc\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("\nTrack  2\n  Title: Z\xC3\xBCrich\n  Artist: Guest\n"
                      "  ISRC: USRC17607839\n  File: /music/Z\xC3\xBCrich.flac\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("\nTrack  3\n  File: /music/Track03.flac\n"), std::string::npos) << Text;
}

TEST(RipLogTest, TheSummaryCountsWhatWasRippedAndVerified) {
  disc::TRipLog Log = MixedModeBatch();
  Log.Finished = true;
  EXPECT_NE(disc::RipLogText(Log).find(
                "\nSummary: 1 of 2 tracks ripped; AccurateRip: 1 of 1 tracks verified\n"),
            std::string::npos);
  const std::vector<disc::TArResult> Mixed = {
      Verdict(TArVerdict::Accurate, 2), Verdict(TArVerdict::NotAccurate),
      Verdict(TArVerdict::NotPresent), Verdict(TArVerdict::NotChecked),
      Verdict(TArVerdict::Accurate, 9)};
  EXPECT_EQ(disc::AccurateRipSummary(Mixed),
            "AccurateRip: 2 of 5 tracks verified, 1 not accurately ripped, 1 not present in the "
            "database, 1 not checked");
  // A track whose verdict has not come is not checked.
  Log.Tracks[1].Error.clear();
  EXPECT_NE(disc::RipLogText(Log).find("AccurateRip: 1 of 2 tracks verified, 1 not checked"),
            std::string::npos);
}

// Positions not read exactly, and re-reads the drive's cache answered in place of the disc;
// a drive whose cache was defeated says nothing of it.
TEST(RipLogTest, WhatWasNotReadExactlyIsListed) {
  disc::TRipLog Log = MixedModeBatch();
  EXPECT_EQ(disc::RipLogText(Log).find("Drive cache"), std::string::npos);
  Log.Tracks[0].Suspicious = {"00:01.20 (1095)", "00:02.00 (1150)"};
  Log.Tracks[0].CacheErrors = 3;
  const std::string Text = disc::RipLogText(Log);
  EXPECT_NE(Text.find("  Suspicious positions: 00:01.20 (1095), 00:02.00 (1150)\n"),
            std::string::npos);
  EXPECT_NE(Text.find("  Drive cache: not defeated, 3 re-reads came from it and not from the "
                      "disc\n"),
            std::string::npos)
      << Text;
}

} // namespace
