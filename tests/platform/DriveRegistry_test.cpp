/*
 * Tests the platform drive registry: how drives.ini in the config folder becomes a list of virtual
 * CD drives lettered after the physical ones, and how an image opens as a TDisc with its table of
 * contents, index points, text and sectors. It also checks how a disc notices that its files or
 * its drives.ini entry changed. Each test writes images with tools::WriteDiscImage, lists them
 * through Insert, then calls CDDrives, GetDriveType or OpenDisc, which must see each rewrite of
 * drives.ini without a restart. The fixture's demo variable points at demo/demo.cue in the temp
 * folder, which only the demo test writes. One test covers TDiscToc's track and sector arithmetic
 * with no files at all.
 */
#include "platform/DriveRegistry.h"

#include "tests/support/LayoutDisc.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Audio, audio after a pregap, data: the pregap lies in the first track's range.
const std::vector<tools::TTrackSpec> MixedDisc = {
    {false, 30, 0, "pattern 1"},
    {false, 20, 5, "pattern 2"},
    {true, 15, 0, ""},
};

class DriveRegistryTest : public testing::Test {
protected:
  TTempDir Dir;
  const TScopedEnv ConfigHome{"XDG_CONFIG_HOME", Dir.Path().c_str()};
  const std::string DemoFile = Dir.File("demo/demo.cue");
  const TScopedEnv Demo{"TAVRUNE_DEMO_DISC", DemoFile.c_str()};
  // A machine with CD drives lists them first.
  const size_t Physical = std::ranges::count(CDDrives(), false, &TDriveInfo::Virtual);

  // The letter of image number Image: D, then one letter per physical drive, then one per image,
  // so on a machine without drives image 1 is E.
  char Letter(size_t Image) const { return static_cast<char>('D' + Physical + Image); }

  tools::TDiscLayout MakeDisc(const std::string& Name,
                              const std::vector<tools::TTrackSpec>& Tracks = MixedDisc) {
    return tools::WriteDiscImage(Tracks, Dir.File(Name + ".cue"));
  }

  void Insert(const std::vector<std::string>& Images) { WriteDrivesIni(Dir.Path(), Images); }

  // The paths of the virtual drives only, in list order.
  std::vector<std::string> ImagePaths() const {
    std::vector<std::string> Paths;
    for (const TDriveInfo& Drive : CDDrives())
      if (Drive.Virtual)
        Paths.push_back(Drive.Path);
    return Paths;
  }
};

TEST_F(DriveRegistryTest, ListsTheImagesInKeyOrderLetteredAfterThePhysicalDrives) {
  const std::string A = MakeDisc("album").CueFile, B = MakeDisc("second").CueFile;
  fs::create_directories(Dir.File("tavrune"));
  // Key order, not file order; a relative name is taken from the folder of drives.ini; keys
  // other than Image<N> and other sections are no drives.
  std::ofstream(Dir.File("tavrune/drives.ini"))
      << "[Other]\nImage3=" << A << "\n"
      << "[Images]\nImage10=" << A << "\nImage2=../"
      << "second.cue\nImageX=" << B << "\nImage1=" << B << "\nImage1=" << A << "\nTitle=x\n";

  // Keys sort as numbers, so Image1, Image2 and Image10 give B, then B again (../second.cue taken
  // from the tavrune folder), then A. Of the two Image1 keys the first one, B, wins, and [Other],
  // ImageX and Title add no drive.
  const std::vector<TDriveInfo> Drives = CDDrives();
  ASSERT_EQ(Drives.size(), Physical + 3);
  const struct {
    std::string Name, Path;
  } Expected[] = {{"second", B}, {"second", B}, {"album", A}};
  for (size_t I = 0; I < 3; ++I) {
    const TDriveInfo& Drive = Drives[Physical + I];
    SCOPED_TRACE(I);
    EXPECT_EQ(Drive.Letter, Letter(I));
    EXPECT_EQ(Drive.Name, std::string(1, Letter(I)) + ": " + Expected[I].Name);
    EXPECT_EQ(Drive.Path, Expected[I].Path);
    EXPECT_TRUE(Drive.Virtual);
    EXPECT_EQ(GetDriveType(Drive.Letter), DRIVE_CDROM);
  }
  // Physical drives keep D onward.
  for (size_t I = 0; I < Physical; ++I)
    EXPECT_EQ(Drives[I].Letter, 'D' + static_cast<char>(I));
  EXPECT_EQ(GetDriveType(Letter(3)), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveType('C'), DRIVE_NO_ROOT_DIR);
  // Letters are matched without regard to case.
  EXPECT_EQ(GetDriveType(static_cast<char>(Letter(0) - 'A' + 'a')), DRIVE_CDROM);
}

TEST_F(DriveRegistryTest, SeesDrivesIniChangeWhileRunning) {
  const std::string A = MakeDisc("a").CueFile, B = MakeDisc("b").CueFile, C = MakeDisc("c").CueFile;
  const struct {
    const char* Step;
    std::vector<std::string> Images;
  } Steps[] = {
      {"insert", {A}},  {"insert a second", {A, B}}, {"remove the first", {B}},
      {"replace", {C}}, {"remove all", {}},          {"insert again", {A}},
  };
  // Each rewrite of drives.ini shows on the next call, in the order written.
  EXPECT_TRUE(ImagePaths().empty());
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Step);
    Insert(Step.Images);
    EXPECT_EQ(ImagePaths(), Step.Images);
  }
}

TEST_F(DriveRegistryTest, ADiscOfADriveThatChangedInDrivesIniShowsAsChanged) {
  const std::string A = MakeDisc("a").CueFile, B = MakeDisc("b").CueFile, C = MakeDisc("c").CueFile;
  Insert({A, B});
  // Changed turns true once the drive's drives.ini entry no longer names the image the disc was
  // opened from.
  std::unique_ptr<TDisc> First = OpenDisc(Letter(0)), Second = OpenDisc(Letter(1));
  ASSERT_TRUE(First && Second);
  EXPECT_FALSE(First->Changed());
  EXPECT_FALSE(Second->Changed());

  // The first drive keeps its image; the second gets another one.
  Insert({A, C});
  EXPECT_FALSE(First->Changed());
  EXPECT_TRUE(Second->Changed());
  // With no entries the drive is gone, which also counts as changed.
  Insert({});
  EXPECT_TRUE(First->Changed());
}

TEST_F(DriveRegistryTest, AnImageThatDoesNotOpenIsADriveWithoutDisc) {
  fs::create_directories(Dir.File("folder.cue"));
  std::ofstream(Dir.File("garbage.cue")) << "this is no cue sheet\n";
  std::ofstream(Dir.File("lonely.bin")) << std::string(2352 * 4, 'x');
  const tools::TDiscLayout NoBin = MakeDisc("nobin");
  fs::remove(NoBin.BinFile);
  const std::vector<std::string> Images = {Dir.File("missing.cue"), Dir.File("folder.cue"),
                                           Dir.File("garbage.cue"), Dir.File("lonely.bin"),
                                           NoBin.CueFile};
  // A missing file, a folder, text that isn't a cue sheet, a bare bin and a cue whose bin is gone
  // each still make a CD drive, but OpenDisc gives null for every one of them.
  Insert(Images);
  ASSERT_EQ(ImagePaths(), Images);
  for (size_t I = 0; I < Images.size(); ++I) {
    SCOPED_TRACE(Images[I]);
    EXPECT_EQ(GetDriveType(Letter(I)), DRIVE_CDROM);
    EXPECT_EQ(OpenDisc(Letter(I)), nullptr);
  }
}

TEST_F(DriveRegistryTest, TheDemoDiscOnlyWhenThereIsNoDriveAndNoImage) {
  if (Physical > 0)
    GTEST_SKIP() << "this machine has CD drives";
  fs::create_directories(Dir.File("demo"));
  const std::string Image = MakeDisc("a").CueFile;
  // The image made above isn't listed yet and the demo file isn't written, so there is no drive at
  // all.
  EXPECT_TRUE(CDDrives().empty()) << "no image and no demo disc";

  // Once the demo image exists, it alone becomes drive D.
  tools::WriteDiscImage(MixedDisc, DemoFile);
  ASSERT_EQ(CDDrives().size(), 1u);
  EXPECT_EQ(CDDrives()[0].Name, "D: demo");
  EXPECT_EQ(CDDrives()[0].Path, DemoFile);
  EXPECT_TRUE(CDDrives()[0].Demo);
  EXPECT_NE(OpenDisc('D'), nullptr);

  Insert({Image});
  EXPECT_EQ(ImagePaths(), std::vector<std::string>{Image});
  EXPECT_FALSE(CDDrives()[0].Demo);
  // An image that does not open is still a drive, so the demo disc stays out.
  Insert({Dir.File("missing.cue")});
  EXPECT_EQ(ImagePaths(), std::vector<std::string>{Dir.File("missing.cue")});
  Insert({});
  // With drives.ini empty again, the demo disc comes back.
  EXPECT_EQ(ImagePaths(), std::vector<std::string>{DemoFile});
}

TEST_F(DriveRegistryTest, TheTableOfContentsIsTheImagesLayout) {
  const tools::TDiscLayout Layout = MakeDisc("a");
  Insert({Layout.CueFile});
  const std::unique_ptr<TDisc> Disc = OpenDisc(Letter(0));
  ASSERT_NE(Disc, nullptr);
  EXPECT_EQ(Disc->Letter(), Letter(0));
  EXPECT_TRUE(Disc->Virtual());
  EXPECT_NE(Disc->Handle(), nullptr);
  const TDiscToc& Toc = Disc->Toc();
  EXPECT_EQ(Toc.FirstTrack, 1);
  ASSERT_EQ(Toc.Tracks.size(), 3u);
  for (size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Toc.Tracks[I].Number, I + 1);
    EXPECT_EQ(Toc.Tracks[I].Lsn, static_cast<int32_t>(Layout.Starts[I]));
    EXPECT_EQ(Toc.Tracks[I].Audio, !MixedDisc[I].Data);
  }
  EXPECT_EQ(Toc.LeadOut, static_cast<int32_t>(Layout.LeadOut));
  // Track 1's 30 sectors followed by track 2's 5-sector pregap put track 2 at 35.
  EXPECT_EQ(Layout.Starts[1], 35u) << "the second track's pregap follows the first track";
}

// libcdio reads the pregaps and FLAGS of a cue sheet; the registry adds its INDEX 02 and up.
TEST_F(DriveRegistryTest, AnImagesCueSheetGivesItsPregapsIndexPointsAndFlags) {
  const tools::TDiscLayout Layout = WriteKeptDisc(Dir.File("kept.cue"));
  Insert({Layout.CueFile});
  const std::unique_ptr<TDisc> Disc = OpenDisc(Letter(0));
  ASSERT_NE(Disc, nullptr);
  const std::vector<TTocTrack>& Tracks = Disc->Toc().Tracks;
  ASSERT_EQ(Tracks.size(), 5u);
  // At(T, N) is the LSN N sectors after track T's INDEX 01.
  const auto At = [&](size_t Track, uint32_t After) {
    return static_cast<int32_t>(Layout.Starts[Track] + After);
  };
  const struct {
    int32_t Pregap;
    std::vector<TTrackIndex> Indexes;
    uint8_t Control;
  } Expected[] = {
      {0, {}, 0},
      {At(1, 0) - 150, {{2, At(1, 100)}, {3, At(1, 250)}}, 0},
      {-1, {{2, At(2, 199)}}, ControlPreEmphasis | ControlCopyPermitted},
      {At(3, 0) - 33, {{2, At(3, 1)}, {4, At(3, 2)}}, ControlCopyPermitted},
      {-1, {}, ControlData},
  };
  // Pregap is the LSN where the pregap starts, or -1 for none; index points are absolute LSNs for
  // INDEX 02 and up, and Control holds the flag bits.
  for (size_t I = 0; I < Tracks.size(); ++I) {
    SCOPED_TRACE(I + 1);
    EXPECT_EQ(Tracks[I].Lsn, At(I, 0));
    EXPECT_EQ(Tracks[I].Pregap, Expected[I].Pregap);
    EXPECT_EQ(Tracks[I].Indexes, Expected[I].Indexes);
    EXPECT_EQ(Tracks[I].Control, Expected[I].Control);
  }
}

// Index lines the disc could not have are left out, the others of the track kept.
TEST_F(DriveRegistryTest, IndexLinesThatDoNotFitTheDiscAreLeftOut) {
  // Track 1 from 0, track 2's pregap from 80 (00:01:05), its INDEX 01 at 100 (00:01:25), the
  // lead-out at 150.
  const tools::TDiscLayout Layout = tools::WriteDiscImage(
      {{false, 80, 0, "pattern 1"}, {false, 50, 20, "pattern 2"}}, Dir.File("lines.cue"));
  // Cue times are minutes:seconds:frames at 75 frames a second, counted from the file's start. So
  // 00:01:40 is 75 + 40 = 115, which lies between track 2's INDEX 01 at 100 and the lead-out at
  // 150; 00:01:05 is 80, where the pregap starts, and 00:02:00 is 150, the lead-out, so both of
  // those are dropped.
  const struct {
    const char* Case;
    std::string Track1, Track2; // lines after each track's INDEX 01
    std::vector<TTrackIndex> Indexes1, Indexes2;
  } Cases[] = {
      {"in order",
       "INDEX 02 00:00:10\nINDEX 03 00:00:11\n",
       "INDEX 02 00:01:40\n",
       {{2, 10}, {3, 11}},
       {{2, 115}}},
      {"a number not ascending", "INDEX 03 00:00:10\nINDEX 02 00:00:20\n", "", {{3, 10}}, {}},
      {"a time not ascending", "INDEX 02 00:00:10\nINDEX 03 00:00:05\n", "", {{2, 10}}, {}},
      {"at the next track's pregap", "INDEX 02 00:01:05\n", "", {}, {}},
      {"past the lead-out", "", "INDEX 02 00:02:00\n", {}, {}},
      {"at INDEX 01", "INDEX 02 00:00:00\n", "", {}, {}},
      {"in another FILE", "FILE \"lines.bin\" BINARY\nINDEX 02 00:00:30\n", "", {}, {}},
      {"past 99", "INDEX 100 00:00:11\nINDEX 02 00:00:12\n", "", {{2, 12}}, {}},
  };
  // Reads the generated cue once; each case starts again from that text.
  std::ifstream In(Layout.CueFile, std::ios::binary);
  const std::string Cue{std::istreambuf_iterator<char>(In), {}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Case);
    std::string Text = Cue;
    // Track 2's lines go in first because they lie after track 1's; inserting track 1's lines
    // first would shift the offset found for track 2. The later find of "INDEX 01" hits track 1's,
    // the first one in the sheet.
    const size_t Second = Text.find("INDEX 01", Text.find("TRACK 02"));
    Text.insert(Text.find('\n', Second) + 1, Case.Track2);
    Text.insert(Text.find('\n', Text.find("INDEX 01")) + 1, Case.Track1);
    std::ofstream(Layout.CueFile, std::ios::binary | std::ios::trunc) << Text;
    Insert({Layout.CueFile});
    const std::unique_ptr<TDisc> Disc = OpenDisc(Letter(0));
    ASSERT_NE(Disc, nullptr);
    ASSERT_EQ(Disc->Toc().Tracks.size(), 2u);
    // Only an offending line is dropped: after a descending number or time, or an INDEX 100, the
    // valid earlier or later lines stay.
    EXPECT_EQ(Disc->Toc().Tracks[0].Indexes, Case.Indexes1);
    EXPECT_EQ(Disc->Toc().Tracks[1].Indexes, Case.Indexes2);
  }
}

TEST_F(DriveRegistryTest, TheDiscsTextCatalogueNumberAndIsrcs) {
  tools::TCueText Cue;
  Cue.Catalog = "0724384260729";
  Cue.Album = {"Caf\xC3\xA9 \xE2\x98\x83", "\xC3\x84rtist", "Writer", ""};
  Cue.Tracks = {{"One", "First", "", "USRC17607839"},
                {"\xE6\x97\xA5\xE6\x9C\xAC", "", "Song W", ""}};
  const struct {
    const char* Case;
    tools::TCueText Text;
    TDiscText Expected;
  } Cases[] = {
      // A cue sheet in UTF-8, which libcdio takes for ISO-8859-1.
      {"CD-Text in UTF-8",
       Cue,
       {{"Caf\xC3\xA9 \xE2\x98\x83", "\xC3\x84rtist", "Writer", ""},
        {{"One", "First", "", "USRC17607839"}, {"\xE6\x97\xA5\xE6\x9C\xAC", "", "Song W", ""}, {}},
        "0724384260729"}},
      {"nothing", {}, {{}, {{}, {}, {}}, ""}},
  };
  // The third track is data with no text, so three track entries come back, the last one empty.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const tools::TDiscLayout Layout =
        tools::WriteDiscImage(MixedDisc, Dir.File("text.cue"), C.Text);
    Insert({Layout.CueFile});
    const std::unique_ptr<TDisc> Disc = OpenDisc(Letter(0));
    ASSERT_NE(Disc, nullptr);
    const TDiscText Text = Disc->ReadText();
    EXPECT_EQ(Text.Catalog, C.Expected.Catalog);
    const auto Fields = [](const TDiscTextEntry& E) {
      return std::vector<std::string>{E.Title, E.Performer, E.Songwriter, E.Isrc};
    };
    EXPECT_EQ(Fields(Text.Album), Fields(C.Expected.Album));
    ASSERT_EQ(Text.Tracks.size(), C.Expected.Tracks.size());
    for (size_t I = 0; I < Text.Tracks.size(); ++I)
      EXPECT_EQ(Fields(Text.Tracks[I]), Fields(C.Expected.Tracks[I])) << I;
  }
}

// A cue sheet in ISO-8859-1, as older rippers wrote them, keeps its own characters.
TEST_F(DriveRegistryTest, ACueSheetInIso88591IsReadAsSuch) {
  const tools::TDiscLayout Layout = MakeDisc("latin");
  // Overwrites the generated cue with one written in ISO-8859-1 bytes; each byte above 0x7F must
  // come back as its two-byte UTF-8 form.
  std::ofstream(Layout.CueFile, std::ios::binary)
      << "TITLE \"Caf\xE9 \xC3\"\nFILE \"latin.bin\" BINARY\n  TRACK 01 AUDIO\n"
         "    INDEX 01 00:00:00\n";
  Insert({Layout.CueFile});
  const std::unique_ptr<TDisc> Disc = OpenDisc(Letter(0));
  ASSERT_NE(Disc, nullptr);
  EXPECT_EQ(Disc->ReadText().Album.Title, "Caf\xC3\xA9 \xC3\x83");
}

TEST(DiscTocTest, TrackEndsAndAudioSectorsOfOneAndOfTwoSessions) {
  // Audio from 150 (its pregap before), audio from 1000, data from 20000 with the gap before it.
  TDiscToc Toc;
  Toc.Tracks = {{1, 150, true}, {2, 1000, true}, {3, 20000, false}};
  Toc.LeadOut = 21000;
  // A LastSession of 0 means one session, so track 2 runs to the data track at 20000. With a last
  // session starting at 20000, track 2 ends SessionGapSectors before it, and the sector cases put
  // that end at 8600. Sectors before track 1's start count as audio, while -1 and the lead-out do
  // not.
  const struct {
    int32_t LastSession;
    int32_t EndOfTrack2;
    std::vector<std::pair<int32_t, bool>> Sectors;
  } Cases[] = {
      {0,
       20000,
       {{-1, false}, {0, true}, {999, true}, {19999, true}, {20000, false}, {21000, false}}},
      {20000,
       20000 - SessionGapSectors,
       {{0, true}, {8599, true}, {8600, false}, {19999, false}, {20000, false}, {20999, false}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.LastSession);
    Toc.LastSession = Case.LastSession;
    EXPECT_EQ(Toc.TrackEnd(0), 1000);
    EXPECT_EQ(Toc.TrackEnd(1), Case.EndOfTrack2);
    EXPECT_EQ(Toc.TrackEnd(2), 21000);
    for (const auto& [Lsn, Audio] : Case.Sectors)
      EXPECT_EQ(Toc.AudioSector(Lsn), Audio) << Lsn;
  }
}

TEST_F(DriveRegistryTest, ReadsExactlyTheSectorsOnTheDisc) {
  const tools::TDiscLayout Layout = MakeDisc("a");
  Insert({Layout.CueFile});
  const std::unique_ptr<TDisc> Disc = OpenDisc(Letter(0));
  ASSERT_NE(Disc, nullptr);
  const int32_t LeadOut = static_cast<int32_t>(Layout.LeadOut);
  const struct {
    int32_t Lsn;
    uint32_t Count;
    bool Read;
  } Cases[] = {
      {0, 1, true},
      {0, 35, true},
      {33, 4, true},
      {LeadOut - 1, 1, true},
      {0, uint32_t(LeadOut), true},
      {-1, 2, false},
      {LeadOut, 1, false},
      {LeadOut - 1, 2, false},
      {0, 0, false},
  };
  // A read must lie wholly between 0 and the lead-out and cover at least one sector: a start of
  // -1, a start at the lead-out, a read running one sector past it, or a count of 0 all fail.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Lsn) + "+" + std::to_string(Case.Count));
    std::vector<uint8_t> Buffer(size_t{Case.Count + 1} * CDSectorBytes, 0xEE);
    ASSERT_EQ(Disc->ReadAudioSectors(Case.Lsn, Case.Count, Buffer.data()), Case.Read);
    if (!Case.Read)
      continue;
    Buffer.resize(size_t{Case.Count} * CDSectorBytes);
    EXPECT_EQ(Buffer, BinSectors(Layout.BinFile, static_cast<uint32_t>(Case.Lsn),
                                 static_cast<uint32_t>(Case.Lsn) + Case.Count));
  }
  // A null buffer is refused.
  EXPECT_FALSE(Disc->ReadAudioSectors(0, 1, nullptr));
}

TEST_F(DriveRegistryTest, ADiscWhoseFilesChangeOrVanishShowsAsChanged) {
  const struct {
    const char* Name;
    std::function<void(const tools::TDiscLayout&)> Change;
  } Cases[] = {
      {"data file shortened", [](auto& Layout) { fs::resize_file(Layout.BinFile, 2352 * 10); }},
      {"data file removed", [](auto& Layout) { fs::remove(Layout.BinFile); }},
      {"cue sheet removed", [](auto& Layout) { fs::remove(Layout.CueFile); }},
      {"cue sheet rewritten",
       [](auto& Layout) { std::ofstream(Layout.CueFile, std::ios::app) << "REM changed\n"; }},
  };
  int Disc = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const tools::TDiscLayout Layout = MakeDisc("disc" + std::to_string(++Disc));
    Insert({Layout.CueFile});
    const std::unique_ptr<TDisc> Opened = OpenDisc(Letter(0));
    ASSERT_NE(Opened, nullptr);
    std::vector<uint8_t> Buffer(CDSectorBytes * 4);
    EXPECT_TRUE(Opened->ReadAudioSectors(20, 4, Buffer.data()));
    EXPECT_FALSE(Opened->Changed());

    // Any of these changes, even one line appended to the cue, makes Changed true and stops reads,
    // including reads of sectors the files still hold.
    Case.Change(Layout);
    EXPECT_TRUE(Opened->Changed());
    EXPECT_FALSE(Opened->ReadAudioSectors(20, 4, Buffer.data()));
  }
}

TEST_F(DriveRegistryTest, EjectTakesTheDiscOutUntilTheTrayCloses) {
  const std::string A = MakeDisc("a").CueFile, B = MakeDisc("b").CueFile;
  Insert({A, B});
  const std::string IniBefore = [&] {
    std::ifstream In(Dir.File("tavrune/drives.ini"));
    return std::string(std::istreambuf_iterator<char>(In), {});
  }();
  const std::unique_ptr<TDisc> Before = OpenDisc(Letter(0)), Other = OpenDisc(Letter(1));
  ASSERT_TRUE(Before && Other);

  // Ejecting opens the tray: the drive stays a CD drive but opens no disc, and only the disc
  // opened from that drive turns changed.
  EXPECT_TRUE(EjectDrive(Letter(0), true));
  EXPECT_EQ(OpenDisc(Letter(0)), nullptr);
  EXPECT_TRUE(Before->Changed());
  EXPECT_FALSE(Other->Changed());
  EXPECT_EQ(GetDriveType(Letter(0)), DRIVE_CDROM) << "the drive stays";

  EXPECT_TRUE(EjectDrive(Letter(0), false));
  // Closing the tray lets the same image open again as a new disc.
  const std::unique_ptr<TDisc> After = OpenDisc(Letter(0));
  ASSERT_NE(After, nullptr);
  EXPECT_FALSE(After->Changed());
  EXPECT_TRUE(Before->Changed()) << "a disc read before the tray opened stays changed";

  std::ifstream In(Dir.File("tavrune/drives.ini"));
  // Ejecting leaves drives.ini exactly as it was, and a letter with no drive can't be ejected.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), IniBefore);
  EXPECT_FALSE(EjectDrive(Letter(2), true));
}

TEST_F(DriveRegistryTest, ThePlayingMarkBelongsToOneDrive) {
  Insert({MakeDisc("a").CueFile, MakeDisc("b").CueFile});
  EXPECT_FALSE(DrivePlaying(Letter(0)));
  // The mark is kept per letter, so setting D's leaves E's and a letter with no drive unmarked.
  SetDrivePlaying(Letter(0), true);
  EXPECT_TRUE(DrivePlaying(Letter(0)));
  EXPECT_FALSE(DrivePlaying(Letter(1)));
  EXPECT_FALSE(DrivePlaying(Letter(2)));
  SetDrivePlaying(Letter(0), false);
  EXPECT_FALSE(DrivePlaying(Letter(0)));
}

TEST_F(DriveRegistryTest, ServesSeveralThreadsWhileDrivesIniChanges) {
  const tools::TDiscLayout Layout = MakeDisc("a");
  const std::string B = MakeDisc("b").CueFile;
  const std::vector<uint8_t> Expected = BinSectors(Layout.BinFile, 0, 8);
  Insert({Layout.CueFile, B});
  std::atomic<bool> Stop{false};
  std::atomic<int> BadReads{0};
  // Drive D keeps its image throughout, so every read of it must give its bytes.
  const auto Reader = [&] {
    std::vector<uint8_t> Buffer(Expected.size());
    while (!Stop) {
      const std::unique_ptr<TDisc> Disc = OpenDisc(Letter(0));
      if (!Disc || !Disc->ReadAudioSectors(0, 8, Buffer.data()) || Buffer != Expected)
        ++BadReads;
      CDDrives();
      GetDriveType(Letter(1));
      // Toggling the mark on each pass gives the two threads shared writes as well as reads.
      SetDrivePlaying(Letter(0), !DrivePlaying(Letter(0)));
    }
  };
  std::thread First(Reader), Second(Reader);
  // Rewrites drives.ini 50 times; the second entry comes and goes while the first stays the same.
  for (int I = 0; I < 50; ++I)
    Insert(I % 2 ? std::vector<std::string>{Layout.CueFile, B}
                 : std::vector<std::string>{Layout.CueFile});
  Stop = true;
  First.join();
  Second.join();
  EXPECT_EQ(BadReads, 0);
}

} // namespace
