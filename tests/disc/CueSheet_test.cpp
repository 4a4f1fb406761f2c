#include "disc/CueSheet.h"

#include "tests/support/Command.h"
#include "tests/support/CueReadBack.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

disc::TCueTrack Track(uint8_t Number, int32_t Start, int32_t End,
                      std::optional<int32_t> Pregap = std::nullopt) {
  disc::TCueTrack Track;
  Track.Number = Number;
  Track.File = "Track0" + std::to_string(Number) + ".wav";
  Track.Start = Start;
  Track.End = End;
  Track.Pregap = Pregap;
  return Track;
}

std::string Write(const TTempDir& Folder, const disc::TCueSheet& Sheet) {
  const std::string File = Folder.File("rip.cue");
  std::ofstream(File) << disc::CueSheetText(Sheet);
  return File;
}

TEST(CueSheetTest, CueprintReadsTheSheetsTexts) {
  disc::TCueSheet Sheet;
  Sheet.FreedbId = 0x1a02bd06;
  Sheet.Catalog = "0724384260521";
  Sheet.Title = "An \"Album\"";
  Sheet.Performer = "Somebody";
  Sheet.Tracks = {Track(1, 0, 300), Track(2, 300, 450)};
  Sheet.Tracks[0].Title = "Zürich \"live\"\nencore";
  Sheet.Tracks[0].Performer = "Someone Else";
  Sheet.Tracks[0].Isrc = "USABC9912345";
  Sheet.Tracks[1].Isrc = "not an ISRC";
  const TTempDir Folder;
  const std::string File = Write(Folder, Sheet);
  EXPECT_EQ(CheckedOutput("cueprint -d '%N|%T|%P\\n' -t '%n|%t|%p|%i\\n' " + File),
            "2|An 'Album'|Somebody\n"
            "1|Zürich 'live' encore|Someone Else|USABC9912345\n"
            "2|||\n");
  const std::string Text = disc::CueSheetText(Sheet);
  EXPECT_NE(Text.find("CATALOG 0724384260521\n"), std::string::npos);
  EXPECT_NE(Text.find("REM DISCID 1A02BD06\n"), std::string::npos);
  // A UPC-A barcode is written as its EAN-13; other numbers are no catalogue number.
  Sheet.Catalog = "724384260521";
  EXPECT_NE(disc::CueSheetText(Sheet).find("CATALOG 0724384260521\n"), std::string::npos);
  for (const char* Other : {"12345", "07243842605210", "072438426052X"}) {
    Sheet.Catalog = Other;
    EXPECT_EQ(disc::CueSheetText(Sheet).find("CATALOG"), std::string::npos) << Other;
  }
}

// Tracks 1, 2, 3 and 5 of a disc ripped, 4 not. 2 and 5 have pregaps: 2's lies at the end of 1's
// file, 5's in track 4's range, which no file holds.
TEST(CueSheetTest, ThePregapsAreAtTheEndOfTheFileBeforeAndTheIndexesAreTheDiscs) {
  disc::TCueSheet Sheet;
  Sheet.Tracks = {Track(1, 0, 300), Track(2, 300, 450, 270), Track(3, 450, 600),
                  Track(5, 800, 900, 780)};
  const std::string Text = disc::CueSheetText(Sheet);
  EXPECT_NE(Text.find("  TRACK 02 AUDIO\n    INDEX 00 00:03:45\nFILE \"Track02.wav\" WAVE\n"
                      "    INDEX 01 00:00:00\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("FILE \"Track05.wav\" WAVE\n  TRACK 05 AUDIO\n    INDEX 01 00:00:00\n"),
            std::string::npos)
      << Text;
  const TTempDir Folder;
  const std::string File = Write(Folder, Sheet);
  const std::vector<int32_t> Beginnings = CueTrackBeginnings(
      File, {{"Track01.wav", 0}, {"Track02.wav", 300}, {"Track03.wav", 450}, {"Track05.wav", 800}});
  EXPECT_EQ(Beginnings, (std::vector<int32_t>{0, 270, 450, 800}));
  EXPECT_EQ(RunCommand("cueprint " + File + " >/dev/null 2>&1").Status, 0);
}

TEST(CueSheetTest, AnMp3FileSaysSo) {
  disc::TCueSheet Sheet;
  Sheet.Tracks = {Track(1, 0, 300)};
  Sheet.Tracks[0].File = "Intro.mp3";
  Sheet.Tracks[0].Mp3 = true;
  EXPECT_NE(disc::CueSheetText(Sheet).find("FILE \"Intro.mp3\" MP3\n"), std::string::npos);
}

} // namespace
