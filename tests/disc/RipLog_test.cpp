/*
 * Tests RipLogText, which writes the text log of a rip batch from a TRipLog, and ReadRipLog, which
 * parses such a log back into a TLoggedRip or gives an error. Builder functions assemble batches,
 * from a mixed-mode disc with one failed track to a disc with a hidden track and full AccurateRip
 * details. Writing tests look for exact lines in the text, check that unset fields leave no lines,
 * and compare the SHA-256 last line with sha256sum. Reading tests feed written logs back, altered,
 * cut or with other line ends, and check the parsed table and tracks, the refusal reasons and the
 * seal.
 */
#include "disc/RipLog.h"

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using disc::TArVerdict;

// Total is Confidence + 3, so an accurate verdict of confidence 5 reads "confidence 5 of 8".
disc::TArResult Verdict(TArVerdict Kind, uint32_t Confidence = 0) {
  disc::TArResult Result;
  Result.Verdict = Kind;
  Result.V2Confidence = Confidence;
  Result.Total = Confidence + 3;
  Result.Reason = "Timeout was reached";
  return Result;
}

disc::TRipLog MixedModeBatch() {
  disc::TRipLog Log;
  Log.Date = "2026-05-14 14:05:09";
  Log.Drive = {"D: disc", 0, "unknown", "disc image, read directly"};
  // Track 1 is data and the others are audio. Tracks 2 and 3 are 450 sectors each, 1000 to 1449
  // and 1450 to 1899, before the lead-out at 1900.
  Log.Toc = {{{1, 0, false}, {2, 1000, true}, {3, 1450, true}}, 1900};
  Log.AccurateRip = "found, 2 pressings";
  disc::TTrackChecksums Sums;
  Sums.Whole = true;
  Sums.ArV1 = 0x0123ABCD;
  Sums.ArV2 = 0xFEDC0001;
  Sums.CopyCrc = 0xCBF43926;
  // 32768 is full scale for 16-bit samples, so the log shows 100.0 %.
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
  // Only tracks 2 and 3 are logged: track 2 with whole checksums and an accurate v2 verdict, and
  // track 3 with a read error and no checksums.
  Log.Tracks = {Second, Third};
  return Log;
}

TEST(RipLogTest, TheLogKeepsTheDiscTheDriveAndEveryTrack) {
  const std::string Text = disc::RipLogText(MixedModeBatch());
  // Times are minutes:seconds.frames at 75 frames a second. Track 1's 1000 sectors are 00:13.25,
  // and track 3 starts at 1450 = 19 times 75 + 25, shown as 00:19.25. Table rows end at a track's
  // last sector, so track 1 runs from 0 to 999.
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
           "  AccurateRip: Accurately ripped (confidence 5 of 8, AccurateRip v2)\n",
           "  Suspicious positions: none\n",
           "  Copy OK\n",
           "  Copy failed: The disc could not be read\n",
       })
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  // The summary comes with the end of the batch; names nobody knows are left out.
  EXPECT_EQ(Text.find("Summary"), std::string::npos);
  // Album, artist, catalogue, title and ISRC lines appear only when set, and none is set here.
  for (const char* Name : {"Album:", "Artist:", "Catalogue number:", "Title:", "ISRC:"})
    EXPECT_EQ(Text.find(Name), std::string::npos) << Name;
}

TEST(RipLogTest, WhatIsKnownOfTheDiscAndItsTracksIsNamed) {
  disc::TRipLog Log = MixedModeBatch();
  Log.Album = "Alb\xC3\xBCm";
  Log.Artist = "Ann";
  Log.Catalog = "0724384260729";
  Log.Barcode = "5012345678900";
  Log.Tracks[0].Title = "Z\xC3\xBCrich";
  Log.Tracks[0].Artist = "Guest";
  Log.Tracks[0].Isrc = "USRC17607839";
  const std::string Text = disc::RipLogText(Log);
  // The disc's names form a block between the date and the drive, with a blank line on each side.
  EXPECT_NE(
      Text.find("Date: 2026-05-14 14:05:09\n\nAlbum: Alb\xC3\xBCm\nArtist: Ann\n"
                "Catalogue number: 0724384260729\nBarcode: 5012345678900\n\nDrive: D: disc\n"),
      std::string::npos)
      << Text;
  // A track's own title, artist and ISRC come right after its heading and before its file; a track
  // with none of them goes straight to its file.
  EXPECT_NE(Text.find("\nTrack  2\n  Title: Z\xC3\xBCrich\n  Artist: Guest\n"
                      "  ISRC: USRC17607839\n  File: /music/Z\xC3\xBCrich.flac\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("\nTrack  3\n  File: /music/Track03.flac\n"), std::string::npos) << Text;
}

TEST(RipLogTest, TheSummaryCountsWhatWasRippedAndVerified) {
  disc::TRipLog Log = MixedModeBatch();
  Log.Finished = true;
  // Track 3 failed, so 1 of 2 tracks is ripped. A failed track is left out of the AccurateRip
  // count, which gives 1 of 1.
  EXPECT_NE(disc::RipLogText(Log).find(
                "\nSummary: 1 of 2 tracks ripped; AccurateRip: 1 of 1 tracks verified\n"),
            std::string::npos);
  const std::vector<disc::TArResult> Mixed = {
      Verdict(TArVerdict::Accurate, 2), Verdict(TArVerdict::NotAccurate),
      Verdict(TArVerdict::NotPresent), Verdict(TArVerdict::NotChecked),
      Verdict(TArVerdict::Accurate, 9)};
  // Each verdict kind gets its own count: two of five accurate and so verified, and one each of
  // the others.
  EXPECT_EQ(disc::AccurateRipSummary(Mixed),
            "AccurateRip: 2 of 5 tracks verified, 1 not accurately ripped, 1 not present in the "
            "database, 1 not checked");
  // A track whose verdict has not come is not checked.
  Log.Tracks[1].Error.clear();
  // With its error cleared, track 3 joins the count with no verdict, as not checked.
  EXPECT_NE(disc::RipLogText(Log).find("AccurateRip: 1 of 2 tracks verified, 1 not checked"),
            std::string::npos);
}

// A track with sectors that could not be read exactly has its file, but is no copy to trust: its
// entry says so, and the summary counts it apart from the tracks ripped.
TEST(RipLogTest, SuspiciousPositionsAreListedAndCountedApart) {
  disc::TRipLog Log = MixedModeBatch();
  Log.Tracks[0].Suspicious = {"00:01.20-00:01.23 (1095-1098)", "00:02.00 (1150)"};
  // SuspiciousSectors is set separately from the list, and the entry's count, 5, comes from it and
  // not from the two listed ranges.
  Log.Tracks[0].SuspiciousSectors = 5;
  Log.Finished = true;
  const std::string Text = disc::RipLogText(Log);
  // A track with suspicious positions is counted apart, so 0 of the 2 tracks count as ripped.
  for (const char* Line :
       {"  Suspicious positions: 00:01.20-00:01.23 (1095-1098), 00:02.00 (1150)\n",
        "  Copy finished with 5 suspicious positions\n",
        "\nSummary: 0 of 2 tracks ripped, 1 with suspicious positions; AccurateRip: 1 of 1 "
        "tracks verified\n"})
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  // A suspicious copy gets no Copy OK line.
  EXPECT_EQ(Text.find("Copy OK"), std::string::npos) << Text;
}

// A disc with audio before track 1 (a hidden track), read by a drive: what the drive side and the
// writer tell the log, and what AccurateRip's database holds of each version of each CRC.
disc::TRipLog ArchiveBatch() {
  disc::TRipLog Log;
  Log.Date = "2026-05-14 14:05:09";
  // Drive fields: name, read offset in samples, where the offset came from, read mode and firmware
  // revision.
  Log.Drive = {"D: PIONEER BD-RW BDR-XD05", 6, "the settings", "secure, through paranoia", "1.10"};
  Log.CdioVersion = "2.1.0";
  Log.ParanoiaVersion = "10.2+2.0.1";
  Log.Format = "FLAC";
  Log.EncoderSettings = "compression level 5, verified";
  Log.IndexSource = "the Q subchannel";
  Log.IndexSearchSectors = 412;
  Log.Toc = {{{1, 1500, true}, {2, 4000, true}, {3, 6000, true}}, 9000};
  Log.AccurateRip = "found, 3 pressings";
  const auto Track = [](uint8_t Number, int32_t Start, int32_t End, uint32_t V1, uint32_t V2) {
    disc::TLogTrack Track;
    Track.Number = Number;
    Track.File = "/music/" + std::to_string(Number) + ".flac";
    Track.Start = Start;
    Track.End = End;
    Track.Checksums.emplace();
    // Track 0's checksums are not whole and its indexes are not known, so the hidden track's entry
    // shows a copy CRC and no pregap or index lines.
    Track.Checksums->Whole = Number > 0;
    Track.Checksums->ArV1 = V1;
    Track.Checksums->ArV2 = V2;
    Track.IndexesKnown = Number > 0;
    return Track;
  };
  // Track 0 holds the hidden audio, sectors 0 to 1499, before track 1 starts at 1500.
  disc::TLogTrack Hidden = Track(0, 0, 1500, 0, 0), First = Track(1, 1500, 4000, 0x111, 0x112),
                  Second = Track(2, 4000, 6000, 0x221, 0x222),
                  Third = Track(3, 6000, 9000, 0x331, 0x332);
  Hidden.AccurateRip.emplace();
  Hidden.AccurateRip->Verdict = TArVerdict::NotPresent;
  First.Indexes = {2000, 3000};
  First.PreEmphasis = true;
  // Verdict sets Total to 3 and V2Confidence to 0, so each track then overrides what its case
  // needs.
  First.AccurateRip = Verdict(TArVerdict::Accurate);
  First.AccurateRip->V1Confidence = 5;
  First.AccurateRip->V1Crc = 0x111;
  First.AccurateRip->V2Confidence = 2;
  First.AccurateRip->V2Crc = 0x112;
  First.AccurateRip->Total = 9;
  // A pregap from sector 3850 up to the track's start at 4000 is 150 sectors, shown as 00:02.00.
  Second.Pregap = 3850;
  Second.PreEmphasis = Second.Deemphasised = true;
  Second.AccurateRip = Verdict(TArVerdict::Accurate);
  Second.AccurateRip->V1Confidence = 4;
  Second.AccurateRip->V1Crc = 0xABC;
  // v1 matches only at a pressing offset; v2 matches nowhere, since its confidence stays 0.
  Second.AccurateRip->PressingOffset = -694;
  Second.AccurateRip->Total = 6;
  Third.AccurateRip = Verdict(TArVerdict::NotAccurate);
  Third.AccurateRip->Total = 8;
  // A not-accurate verdict still reports the database's most confident CRC.
  Third.AccurateRip->TopCrc = 0xDEF;
  Third.AccurateRip->TopConfidence = 7;
  Log.Tracks = {Hidden, First, Second, Third};
  Log.Finished = true;
  return Log;
}

TEST(RipLogTest, TheLogHoldsTheDrivesTheFilesAndEachTracksIndexesAndDatabaseCrcs) {
  const std::string Text = disc::RipLogText(ArchiveBatch());
  // Index points are shown relative to the track start: 2000 and 3000 are 500 and 1500 sectors
  // into track 1, or 00:06.50 and 00:20.00, and the listed points are numbered from 02.
  for (const char* Lines : {
           "Drive: D: PIONEER BD-RW BDR-XD05\nFirmware revision: 1.10\n"
           "Read offset: 6 samples (the settings)\nRead mode: secure, through paranoia\n"
           "Libraries: libcdio 2.1.0, libcdio-paranoia 10.2+2.0.1\nFormat: FLAC\n"
           "Encoder settings: compression level 5, verified\n"
           "Pregaps and index points: the Q subchannel, 412 sectors read\n",
           // The hidden track: a file and its CRC, no slot in the database.
           "\nTrack  0\n  File: /music/0.flac\n  Range: sectors 0 to 1499 (00:20.00)\n"
           "  Peak level: 0.0 %\n  Copy CRC: 00000000\n"
           "  AccurateRip: Not present in the AccurateRip database\n",
           "  Range: sectors 1500 to 3999 (00:33.25)\n  Pregap: none\n"
           "  Index points: 02 at 00:06.50 (sector 2000), 03 at 00:20.00 (sector 3000)\n"
           "  Pre-emphasis: yes, the file holds the audio as read, tagged with the flag\n",
           "  AccurateRip: Accurately ripped (confidence 5 of 9, AccurateRip v1; confidence 2 of "
           "9, "
           "AccurateRip v2)\n"
           "  AccurateRip v1: 00000111 matches the database's 00000111, confidence 5 of 9\n"
           "  AccurateRip v2: 00000112 matches the database's 00000112, confidence 2 of 9\n",
           "  Pregap: 00:02.00 (sectors 3850 to 3999)\n"
           "  Pre-emphasis: yes, the file holds the audio de-emphasised\n",
           "  AccurateRip v1: 00000221; the database's 00000ABC matches at pressing offset -694, "
           "confidence 4 of 6\n"
           "  AccurateRip v2: 00000222, no match among 6 submissions\n",
           "  Pregap: none\n  Pre-emphasis: no\n",
           "  AccurateRip: Not accurately ripped\n"
           "  AccurateRip v1: 00000331, no match among 8 submissions\n"
           "  AccurateRip v2: 00000332, no match among 8 submissions\n"
           "  AccurateRip's most confident CRC: 00000DEF, confidence 7 of 8\n",
       })
    EXPECT_NE(Text.find(Lines), std::string::npos) << Lines << "\n" << Text;
  // What nobody told the log it leaves out.
  const std::string Plain = disc::RipLogText(MixedModeBatch());
  // Each of these lines is left out of a log whose fields were never set.
  for (const char* Label : {"Firmware", "Libraries", "Format", "Encoder", "Pregap", "Index"})
    EXPECT_EQ(Plain.find(Label), std::string::npos) << Label;
}

// The last line is the SHA-256 of the text above it, as sha256sum gives it from the file.
TEST(RipLogTest, TheLastLineIsTheSha256OfTheTextAboveIt) {
  const TTempDir Folder;
  const std::string File = Folder.File("rip.log");
  // Written in binary mode so that line ends reach the shell tools unchanged.
  std::ofstream(File, std::ios::binary) << disc::RipLogText(ArchiveBatch());
  // tail -n 1 gives the last line and head -n -1 every line but that one; the first 64 characters
  // of sha256sum's output are the hex digest.
  const std::string Last = CheckedOutput("tail -n 1 " + ShellQuoted(File));
  ASSERT_EQ(Last.substr(0, 9), "SHA-256: ");
  EXPECT_EQ(Last.substr(9),
            CheckedOutput("head -n -1 " + ShellQuoted(File) + " | sha256sum").substr(0, 64) + "\n");
  // A blank line parts it from the summary.
  EXPECT_EQ(CheckedOutput("tail -n 3 " + ShellQuoted(File) + " | head -n 2"),
            "Summary: 4 of 4 tracks ripped; AccurateRip: 2 of 4 tracks verified, 1 not accurately "
            "ripped, 1 not present in the database\n\n");
}

// The log read back: the table, the IDs, and what each track's entry says of its file.
disc::TRipLog ThreeEndings() {
  // Three endings: track 1 is a data track that failed, track 2 ripped whole, and track 3 has only
  // a copy CRC and one suspicious position, so it ends as suspicious.
  disc::TRipLog Log = MixedModeBatch();
  Log.Drive.OffsetSource = "the settings";
  disc::TLogTrack First = Log.Tracks[0];
  First.Number = 1;
  First.File = "/music/data.flac";
  First.Start = First.End = 0;
  First.Checksums.reset();
  First.Error = "Trying to rip a data track";
  Log.Tracks[1].Error.clear();
  Log.Tracks[1].Checksums = Log.Tracks[0].Checksums;
  Log.Tracks[1].Checksums->Whole = false; // the copy CRC alone
  Log.Tracks[1].Checksums->CopyCrc = 0x0000FFFF;
  Log.Tracks[1].Suspicious = {"00:01.00 (1525)"};
  Log.Tracks[1].SuspiciousSectors = 1;
  // Inserted at the front so the entries stay in track order.
  Log.Tracks.insert(Log.Tracks.begin(), First);
  Log.Finished = true;
  return Log;
}

TEST(RipLogReadingTest, TheLogReadsBackToItsTableAndTracks) {
  const std::string Text = disc::RipLogText(ThreeEndings());
  const disc::TRipLogReading Reading = disc::ReadRipLog(Text);
  ASSERT_TRUE(Reading.Log) << Reading.Error;
  EXPECT_EQ(Reading.Error, "");
  const disc::TLoggedRip& Log = *Reading.Log;
  // The first line carries the version that the reader hands back.
  EXPECT_EQ("Tavrune " + Log.Version + " rip log\n", Text.substr(0, Text.find('\n') + 1));
  EXPECT_EQ(Log.Toc, MixedModeBatch().Toc);
  EXPECT_EQ(Log.FreedbId, "0b001903");
  EXPECT_EQ(Log.AccurateRipId, "002-000010fe-00002580-0b001903");
  EXPECT_EQ(Log.MusicBrainzId, "LA6y78n3VEodZRU1PFoRkzXERa0-");
  EXPECT_EQ(Log.OffsetSource, "the settings");
  EXPECT_EQ(Log.Database, "found, 2 pressings");
  EXPECT_TRUE(Log.Finished);
  using disc::TLoggedCopy;
  // Each logged track holds number, file, start, end, copy CRC, v1 and v2 CRCs, copy result,
  // suspicious count and error. The data track has no CRCs, and track 3 has no AccurateRip CRCs
  // because its checksums were not whole.
  const std::vector<disc::TLoggedTrack> Tracks = {
      {1,
       "/music/data.flac",
       0,
       0,
       {},
       {},
       {},
       TLoggedCopy::Failed,
       0,
       "Trying to rip a data track"},
      {2, "/music/Zürich.flac", 1000, 1450, 0xCBF43926, 0x0123ABCD, 0xFEDC0001, TLoggedCopy::Ok, 0,
       ""},
      {3, "/music/Track03.flac", 1450, 1900, 0x0000FFFF, {}, {}, TLoggedCopy::Suspicious, 1, ""}};
  EXPECT_EQ(Log.Tracks, Tracks);
}

// Another version's log: lines this one does not know, in the header, the table, the entries
// and at the end, are passed over; line ends of another system and a byte-order mark too.
TEST(RipLogReadingTest, LinesOfOtherVersionsArePassedOver) {
  const std::string Text = disc::RipLogText(ThreeEndings());
  std::string Other;
  // Rebuilds the log line by line, ending each line with a carriage return and line feed. It adds
  // unknown lines after the read mode, after each file line and after the lead-out, and an extra
  // column to track 2's row.
  for (size_t At = 0; At < Text.size();) {
    const size_t End = Text.find('\n', At);
    std::string Line = Text.substr(At, End - At);
    At = End + 1;
    if (Line.starts_with("      2  "))
      Line += "  pre-emphasis";
    Other += Line + "\r\n";
    if (Line.starts_with("Read mode: "))
      Other += "Used output format: flac\r\n";
    if (Line.starts_with("  File: "))
      Other += "  Pregap: 00:02.00\r\n  Index 01: 00:00.00\r\n  Pre-emphasis: no\r\n";
    if (Line.starts_with("  Lead-out"))
      Other += "  Session 2 at sector 1900\r\n";
  }
  // A byte-order mark goes in front; at the end come a blank line and a hash line whose 48 hex
  // digits are too few for SHA-256.
  Other =
      "\xEF\xBB\xBF" + Other + "\r\nSHA-256: 0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a6978\r\n";
  const disc::TRipLogReading Reading = disc::ReadRipLog(Other);
  ASSERT_TRUE(Reading.Log) << Reading.Error << "\n" << Other;
  const disc::TRipLogReading Plain = disc::ReadRipLog(Text);
  // None of the extra lines changes what is read.
  EXPECT_EQ(Reading.Log->Toc, Plain.Log->Toc);
  EXPECT_EQ(Reading.Log->Tracks, Plain.Log->Tracks);
  EXPECT_EQ(Reading.Log->AccurateRipId, Plain.Log->AccurateRipId);
}

std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
  const size_t At = Text.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  // A missing From fails the test and returns the text unchanged, so a case whose marker has moved
  // shows up instead of passing on the unaltered log.
  return At == std::string::npos ? Text : Text.replace(At, From.size(), To);
}

TEST(RipLogReadingTest, WhatIsNotAWholeLogOfOursIsRefusedWithItsReason) {
  const std::string Log = disc::RipLogText(ThreeEndings());
  // The binary case passes a length of 10 because its text starts with a zero byte, which would
  // end a plain C string. "Cut in a line" stops three bytes into the Copy CRC label, with no line
  // end. "   1450  " first occurs in track 3's table row, so replacing it there either moves that
  // track before track 2 or breaks the row.
  const struct {
    const char* Name;
    std::string Text;
    const char* Error;
  } Cases[] = {
      {"empty", "", "the log is empty"},
      {"another program's", "Another ripper 0.9 extraction log\n\nTable of contents\n",
       "it is not a rip log of Tavrune"},
      {"binary", std::string("\x00\x01\xFFTavrune", 10) + "\n", "it is not a rip log of Tavrune"},
      {"cut in a line", Log.substr(0, Log.find("Copy CRC") + 3),
       "the log is cut: its last line is not whole"},
      {"cut in the table", Log.substr(0, Log.find("  Lead-out")),
       "the log's table of contents is cut"},
      {"cut in an entry", Log.substr(0, Log.find("  Copy CRC: CB")),
       "the log is cut: the entry of track 2 has no result"},
      {"no table", Replaced(Log, "Table of contents", "Contents"),
       "the log has no table of contents"},
      {"two tables",
       Replaced(Log, "\nDisc IDs\n", "\nTable of contents\n  Lead-out at sector 5\n\n"),
       "the log has two tables of contents"},
      {"tracks out of order", Replaced(Log, "   1450  ", "    450  "),
       "the log's table of contents is not a disc's"},
      {"lead-out before the last track", Replaced(Log, "sector 1900", "sector 1400"),
       "the log's table of contents is not a disc's"},
      {"a row that is no row", Replaced(Log, "   1450  ", "   14x0  "),
       "a line of the log's table of contents cannot be read: 3  00:19.25  00:06.00          "
       "14x0        1899"},
      {"a track not in the table", Replaced(Log, "\nTrack  3\n", "\nTrack  4\n"),
       "track 4 is not in the log's table of contents"},
      {"a track number too large", Replaced(Log, "\nTrack  3\n", "\nTrack 300\n"),
       "a track entry cannot be read: Track 300"},
      {"a copy CRC cut", Replaced(Log, "Copy CRC: CBF43926", "Copy CRC: CBF4392"),
       "the copy CRC of track 2 cannot be read"},
      {"AccurateRip CRCs without v2", Replaced(Log, ", v2 FEDC0001", ""),
       "the AccurateRip CRCs of track 2 cannot be read"},
      {"a range backwards", Replaced(Log, "sectors 1000 to 1449", "sectors 1000 to 998"),
       "the range of track 2 cannot be read"},
      {"an entry without a file", Replaced(Log, "  File: /music/Track03.flac\n", ""),
       "the entry of track 3 names no file"},
  };
  // Every refusal gives no log and exactly the expected reason.
  for (const auto& Case : Cases) {
    const disc::TRipLogReading Reading = disc::ReadRipLog(Case.Text);
    EXPECT_FALSE(Reading.Log) << Case.Name;
    EXPECT_EQ(Reading.Error, Case.Error) << Case.Name;
  }
}

// A log as written is intact; with any byte changed, a line added or taken away it is read, and
// said to be changed; line ends of another system and a byte-order mark change nothing. A log
// of an older version, without the line, has none.
TEST(RipLogReadingTest, TheSha256LineTellsAChangedLog) {
  const std::string Log = disc::RipLogText(ArchiveBatch());
  const auto Seal = [](const std::string& Text) {
    const disc::TRipLogReading Reading = disc::ReadRipLog(Text);
    EXPECT_TRUE(Reading.Log) << Reading.Error;
    // Gives None for a log that could not be read, after the failed expectation above.
    return Reading.Log ? Reading.Log->Seal : disc::TLogSeal::None;
  };
  using disc::TLogSeal;
  EXPECT_EQ(Seal(Log), TLogSeal::Intact);
  // The same log with CRLF line ends and a byte-order mark in front.
  std::string Crlf = "\xEF\xBB\xBF";
  for (const char C : Log)
    Crlf += C == '\n' ? std::string("\r\n") : std::string(1, C);
  EXPECT_EQ(Seal(Crlf), TLogSeal::Intact);
  const std::string Last = Log.substr(Log.rfind("SHA-256: "));
  std::string Upper = Log;
  // The last 65 bytes are the 64 hex digits and the final line end; upper-case digits still match.
  std::transform(Upper.end() - 65, Upper.end(), Upper.end() - 65, ::toupper);
  EXPECT_EQ(Seal(Upper), TLogSeal::Intact);
  EXPECT_EQ(Seal(Replaced(Log, "confidence 7 of 8", "confidence 8 of 8")), TLogSeal::Changed);
  EXPECT_EQ(Seal(Replaced(Log, "  Pre-emphasis: no\n", "")), TLogSeal::Changed);
  // A line after the hash also makes the log Changed rather than unsealed.
  EXPECT_EQ(Seal(Log + "Copy OK\n"), TLogSeal::Changed);
  // Without the hash line, or with one that is no hash, the log is read but has no seal.
  EXPECT_EQ(Seal(Replaced(Log, Last, "")), TLogSeal::None);
  EXPECT_EQ(Seal(Replaced(Log, Last, "SHA-256: not a hash\n")), TLogSeal::None);
  // The hidden track's entry is read with the others, before the first track.
  const disc::TRipLogReading Reading = disc::ReadRipLog(Log);
  ASSERT_TRUE(Reading.Log);
  ASSERT_EQ(Reading.Log->Tracks.size(), 4u);
  EXPECT_EQ(Reading.Log->Tracks[0].Number, 0);
  EXPECT_EQ(Reading.Log->Tracks[0].End, 1500);
  // Track 0 must end right before track 1's start at 1500; ending at 1500 puts it outside the
  // table.
  EXPECT_EQ(disc::ReadRipLog(Replaced(Log, "sectors 0 to 1499", "sectors 0 to 1500")).Error,
            "track 0 is not in the log's table of contents");
}

// A log cut anywhere is refused, or read as the log of fewer tracks when the cut falls between
// whole entries; never more than it holds.
TEST(RipLogReadingTest, ALogCutAnywhereIsRefusedOrReadAsFarAsItIsWhole) {
  const std::string Log = disc::RipLogText(ThreeEndings());
  const std::vector<disc::TLoggedTrack> Whole = disc::ReadRipLog(Log).Log->Tracks;
  size_t Read = 0;
  // Every strict prefix, from empty to one byte short. Each prefix must either be read or refused,
  // never both and never neither.
  for (size_t Size = 0; Size < Log.size(); ++Size) {
    const disc::TRipLogReading Reading = disc::ReadRipLog(std::string_view(Log).substr(0, Size));
    ASSERT_NE(Reading.Log.has_value(), !Reading.Error.empty()) << Size;
    if (!Reading.Log)
      continue;
    ++Read;
    // Only a prefix ending at a line end can be read.
    EXPECT_EQ(Log[Size - 1], '\n') << Size;
    const std::vector<disc::TLoggedTrack>& Tracks = Reading.Log->Tracks;
    ASSERT_LE(Tracks.size(), Whole.size()) << Size;
    // Its tracks are the first tracks of the whole log, in order.
    EXPECT_TRUE(std::equal(Tracks.begin(), Tracks.end(), Whole.begin())) << Size;
  }
  EXPECT_GT(Read, 0u);
}

// Re-reads the drive's cache answered in place of the disc; a drive whose cache was defeated
// says nothing of it.
TEST(RipLogTest, ADriveCacheNotDefeatedIsSaid) {
  disc::TRipLog Log = MixedModeBatch();
  EXPECT_EQ(disc::RipLogText(Log).find("Drive cache"), std::string::npos);
  // Setting CacheErrors is enough to make the line appear, and the line quotes its count, 3.
  Log.Tracks[0].CacheErrors = 3;
  const std::string Text = disc::RipLogText(Log);
  EXPECT_NE(Text.find("  Drive cache: not defeated, 3 re-reads came from it and not from the "
                      "disc\n"),
            std::string::npos)
      << Text;
}

} // namespace
