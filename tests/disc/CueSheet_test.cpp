#include "disc/CueSheet.h"

#include "disc/DiscId.h"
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

// A disc with audio before track 1 (track 1's INDEX 00 at 0, its INDEX 01 at 1500), index
// points, pregaps at the end of the track before and flags; lead-out at 9000.
std::vector<disc::TCueTrack> ArchiveTracks() {
  std::vector<disc::TCueTrack> Tracks = {Track(1, 1500, 4000, 0), Track(2, 4000, 6000, 3850),
                                         Track(3, 6000, 7000), Track(4, 7000, 9000, 6900)};
  Tracks[0].Indexes = {2000, 3000};
  Tracks[0].PreEmphasis = Tracks[0].CopyPermitted = true;
  Tracks[0].Isrc = "USABC9912345";
  Tracks[1].Indexes = {5000};
  Tracks[1].CopyPermitted = true;
  Tracks[3].PreEmphasis = true;
  return Tracks;
}

// What a burner makes of each sheet of that disc: the same tracks and index points, the IDs of
// the disc. As one file per track with the audio before track 1 in a file of its own (a hidden
// track) or as silence (PREGAP), and as one image with or without it. libcue reads the layout;
// cuetools the texts, and where it can the flags, the silence and the index points: its
// cueconvert gives a track at most two files and aborts (a buffer overflow) on a sheet where a
// FILE line comes after a track that crosses files, as this disc's sheets of a file per track
// have; cueprint reads them.
TEST(CueSheetTest, ABurnOfEverySheetIsTheDisc) {
  const TTempDir Folder;
  const TBurntDisc Disc{{{1, 0, 1500, {2000, 3000}, true, true, "USABC9912345"},
                         {2, 3850, 4000, {5000}, false, true, ""},
                         {3, std::nullopt, 6000, {}, false, false, ""},
                         {4, 6900, 7000, {}, true, false, ""}},
                        9000};
  const disc::TToc Toc{{{1, 1500, true}, {2, 4000, true}, {3, 6000, true}, {4, 7000, true}}, 9000};
  using TFiles = std::vector<std::pair<std::string, int32_t>>;
  const TFiles TrackFiles = {
      {"Track01.wav", 2500}, {"Track02.wav", 2000}, {"Track03.wav", 1000}, {"Track04.wav", 2000}};
  TFiles WithHidden = TrackFiles;
  WithHidden.insert(WithHidden.begin(), {"Hidden.wav", 1500});
  const struct {
    const char* Name;
    std::string Hidden;
    std::optional<disc::TCueImage> Image;
    TFiles Files;
    int32_t Silence; // before track 1, for the burner to write
  } Cases[] = {
      {"a file per track, the hidden track's own first", "Hidden.wav", {}, WithHidden, 0},
      {"a file per track, silence before track 1", "", {}, TrackFiles, 1500},
      {"an image from sector 0",
       "",
       disc::TCueImage{"Disc.flac", false, 0},
       {{"Disc.flac", 9000}},
       0},
      {"an image from track 1",
       "",
       disc::TCueImage{"Disc.flac", false, 1500},
       {{"Disc.flac", 7500}},
       1500},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    disc::TCueSheet Sheet;
    Sheet.Tracks = ArchiveTracks();
    Sheet.HiddenFile = Case.Hidden;
    Sheet.Image = Case.Image;
    const std::string File = Write(Folder, Sheet);

    const TBurntDisc Burnt = BurnCueSheet(File, Case.Files);
    EXPECT_EQ(Burnt, Disc) << disc::CueSheetText(Sheet);
    disc::TToc BurntToc{{}, Burnt.LeadOut};
    for (const TBurntTrack& Track : Burnt.Tracks)
      BurntToc.Tracks.push_back({Track.Number, Track.Index1, true});
    EXPECT_EQ(disc::FreedbId(BurntToc), disc::FreedbId(Toc));
    EXPECT_EQ(disc::AccurateRipId(BurntToc).Text(), disc::AccurateRipId(Toc).Text());
    EXPECT_EQ(disc::MusicBrainzId(BurntToc), disc::MusicBrainzId(Toc));

    EXPECT_EQ(CheckedOutput("cueprint -d '%N\\n' -t '%n|%i\\n' " + File + " 2>/dev/null"),
              "4\n1|USABC9912345\n2|\n3|\n4|\n");
    if (!Case.Image)
      continue;
    const std::vector<TCuetoolsTrack> Cuetools = CuetoolsTracks(File);
    ASSERT_EQ(Cuetools.size(), 4u);
    // One file: cuetools reads every index too, from each track's first.
    const int32_t At = Case.Image->Start;
    EXPECT_EQ(Cuetools[0], (TCuetoolsTrack{"Disc.flac",
                                           0,
                                           Case.Silence,
                                           1500 - At + Case.Silence,
                                           {2000 - At, 3000 - At},
                                           true,
                                           true,
                                           "USABC9912345"}));
    EXPECT_EQ(Cuetools[1],
              (TCuetoolsTrack{"Disc.flac", 3850 - At, 0, 150, {1150}, false, true, ""}));
    EXPECT_EQ(Cuetools[3], (TCuetoolsTrack{"Disc.flac", 6900 - At, 0, 100, {}, true, false, ""}));
  }
}

// The sheets as a burner reads them, line by line.
TEST(CueSheetTest, TheHiddenTrackThePregapAndTheImageAreWrittenAsBurnersExpect) {
  disc::TCueSheet Sheet;
  Sheet.Tracks = ArchiveTracks();
  Sheet.Tracks[0].Title = "First";
  const auto Body = [&] {
    const std::string Text = disc::CueSheetText(Sheet);
    return Text.substr(Text.find('\n', Text.find("REM COMMENT")) + 1);
  };
  Sheet.HiddenFile = "Hidden.wav";
  EXPECT_EQ(Body(), "FILE \"Hidden.wav\" WAVE\n"
                    "  TRACK 01 AUDIO\n"
                    "    TITLE \"First\"\n"
                    "    ISRC USABC9912345\n"
                    "    FLAGS DCP PRE\n"
                    "    INDEX 00 00:00:00\n"
                    "FILE \"Track01.wav\" WAVE\n"
                    "    INDEX 01 00:00:00\n"
                    "    INDEX 02 00:06:50\n"
                    "    INDEX 03 00:20:00\n"
                    "  TRACK 02 AUDIO\n"
                    "    FLAGS DCP\n"
                    "    INDEX 00 00:31:25\n"
                    "FILE \"Track02.wav\" WAVE\n"
                    "    INDEX 01 00:00:00\n"
                    "    INDEX 02 00:13:25\n"
                    "FILE \"Track03.wav\" WAVE\n"
                    "  TRACK 03 AUDIO\n"
                    "    INDEX 01 00:00:00\n"
                    "  TRACK 04 AUDIO\n"
                    "    FLAGS PRE\n"
                    "    INDEX 00 00:12:00\n"
                    "FILE \"Track04.wav\" WAVE\n"
                    "    INDEX 01 00:00:00\n");
  Sheet.HiddenFile.clear();
  EXPECT_NE(Body().find("FILE \"Track01.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"First\"\n"
                        "    ISRC USABC9912345\n    FLAGS DCP PRE\n    PREGAP 00:20:00\n"
                        "    INDEX 01 00:00:00\n"),
            std::string::npos)
      << Body();
  Sheet.Image = disc::TCueImage{"Disc.mp3", true, 0};
  EXPECT_EQ(Body(), "FILE \"Disc.mp3\" MP3\n"
                    "  TRACK 01 AUDIO\n"
                    "    TITLE \"First\"\n"
                    "    ISRC USABC9912345\n"
                    "    FLAGS DCP PRE\n"
                    "    INDEX 00 00:00:00\n"
                    "    INDEX 01 00:20:00\n"
                    "    INDEX 02 00:26:50\n"
                    "    INDEX 03 00:40:00\n"
                    "  TRACK 02 AUDIO\n"
                    "    FLAGS DCP\n"
                    "    INDEX 00 00:51:25\n"
                    "    INDEX 01 00:53:25\n"
                    "    INDEX 02 01:06:50\n"
                    "  TRACK 03 AUDIO\n"
                    "    INDEX 01 01:20:00\n"
                    "  TRACK 04 AUDIO\n"
                    "    FLAGS PRE\n"
                    "    INDEX 00 01:32:00\n"
                    "    INDEX 01 01:33:25\n");
  // Index points the track does not hold, or out of order, are left out.
  Sheet.Tracks[2].Indexes = {5000, 6500, 6400, 7000};
  EXPECT_NE(Body().find("  TRACK 03 AUDIO\n    INDEX 01 01:20:00\n    INDEX 02 01:26:50\n"
                        "  TRACK 04"),
            std::string::npos)
      << Body();
}

TEST(CueSheetTest, AnMp3FileSaysSo) {
  disc::TCueSheet Sheet;
  Sheet.Tracks = {Track(1, 0, 300)};
  Sheet.Tracks[0].File = "Intro.mp3";
  Sheet.Tracks[0].Mp3 = true;
  EXPECT_NE(disc::CueSheetText(Sheet).find("FILE \"Intro.mp3\" MP3\n"), std::string::npos);
}

} // namespace
