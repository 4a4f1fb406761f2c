// The window on a simulated drive, read as a physical drive is: a damaged track keeps its
// file and says where the damage is, a track read right after re-reads is clean, and a disc
// swapped while the program runs is seen by the list, a rip and the player.
#include "tests/app/RipWindow.h"

#include "platform/DriveRegistry.h"
#include "tests/app/TrackChecks.h"
#include "tests/support/Command.h"
#include "tests/support/Xvfb.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include <sys/wait.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

// Three tracks of patterns; track 2 is the one that misbehaves.
[[maybe_unused]] const TRipEnvironment* const Registered = AddRipEnvironment(
    {{false, 600, 0, "pattern 11"}, {false, 900, 0, "pattern 12"}, {false, 450, 0, "pattern 13"}});

using TKeys = std::vector<std::pair<std::string, std::string>>;

// A rip's file decoded by ffmpeg.
std::vector<uint8_t> Decoded(const std::string& File) {
  const TCommandResult Sound =
      RunCommand("ffmpeg -v error -i " + ShellQuoted(File) + " -f s16le -ac 2 -");
  EXPECT_EQ(Sound.Status, 0) << File;
  return {Sound.Output.begin(), Sound.Output.end()};
}

class DriveWindowTest : public TRipWindowTest {
protected:
  DriveWindowTest() : TRipWindowTest("wav") {}
  void SetUp() override {
    WriteDrivesIni(Environment->Folder.Path(), {}, {{Cue, Keys}});
    TRipWindowTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1.get()));
  }
  void TearDown() override {
    TRipWindowTest::TearDown();
    WriteDrivesIni(Environment->Folder.Path(), {Environment->Disc.CueFile});
  }

  static int32_t Start(int Track) {
    return static_cast<int32_t>(Environment->Disc.Starts[Track - 1]);
  }

  std::string Cue = Environment->Disc.CueFile;
  TKeys Keys;
};

class DamagedDriveTest : public DriveWindowTest {
protected:
  DamagedDriveTest() {
    // Two unreadable sectors at 0:01.00 into track 2, a scratch at 0:08.10.
    Keys = {{"Errors", std::to_string(Start(2) + 75) + "-" + std::to_string(Start(2) + 76)},
            {"Scratch", std::to_string(Start(2) + 610)},
            {"FailMs", "0"}};
  }
};

TEST_F(DamagedDriveTest, ADamagedTrackKeepsItsFileAndItsRowSaysWhere) {
  TickOnly({1, 2, 3});
  RipAndWait();
  EXPECT_EQ(Grid().Cells(5, 2), "3 suspicious positions");
  EXPECT_FALSE(ShowsABar(5, 2));
  // The positions come first, the AccurateRip check after them.
  EXPECT_EQ(Grid().CellHint(5, 2).rfind(
                "Not read exactly (time in the track, LSN):\n0:01.00-0:01.01 (" +
                    std::to_string(Start(2) + 75) + "-" + std::to_string(Start(2) + 76) +
                    ")\n0:08.10 (" + std::to_string(Start(2) + 610) + ")\nThe AccurateRip check",
                0),
            0u)
      << Grid().CellHint(5, 2);
  // The track's file holds everything that was read, where it was read.
  const std::vector<uint8_t> Ripped = Decoded(TrackFile(2, ".wav"));
  const std::vector<uint8_t> Track = Environment->TrackBytes(2);
  ASSERT_EQ(Ripped.size(), Track.size());
  for (size_t Sector = 0; Sector < 900; ++Sector) {
    const bool Same = std::equal(Track.begin() + Sector * 2352, Track.begin() + (Sector + 1) * 2352,
                                 Ripped.begin() + Sector * 2352);
    EXPECT_EQ(Same, Sector != 75 && Sector != 76 && Sector != 610) << Sector;
  }
  for (int Row : {1, 3}) {
    SCOPED_TRACE(Row);
    EXPECT_EQ(Grid().Cells(5, Row), "completed");
    EXPECT_EQ(Grid().CellHint(5, Row).find("Not read exactly"), std::string::npos);
    ExpectFfmpegDecodesExactly(TrackFile(Row, ".wav"), Row);
  }
  // A picture of the window after the batch with the damaged row's tooltip, when one is asked
  // for.
  if (const char* Shot = getenv("TAVRUNE_SCREENSHOT")) {
    const QRect Cell = Grid().visualRect(Grid().model()->index(2, 5));
    QToolTip::showText(Grid().viewport()->mapToGlobal(Cell.center()),
                       QString::fromStdString(Grid().CellHint(5, 2)), Grid().viewport());
    PumpFor(300);
    QPixmap Picture = Form1->grab();
    QPainter Painter(&Picture);
    for (QWidget* Tip : QApplication::topLevelWidgets())
      if (Tip->isVisible() && Tip->inherits("QTipLabel"))
        Painter.drawPixmap(Form1->mapFromGlobal(Tip->pos()), Tip->grab());
    Painter.end();
    Picture.save(Shot);
  }
}

class FlakyDriveTest : public DriveWindowTest {
protected:
  FlakyDriveTest() {
    Keys = {{"Flaky", std::to_string(Start(2) + 300) + "-" + std::to_string(Start(2) + 302) + ":3"},
            {"Offset", "+6"}};
  }
};

// The sectors that read right after three wrong reads are exact. The drive's offset has no
// key, so its 6 samples show in the rip, as the report says.
TEST_F(FlakyDriveTest, SectorsThatReadRightAfterReReadsGiveACleanRow) {
  TickOnly({2});
  RipAndWait();
  EXPECT_EQ(Grid().Cells(5, 2), "completed");
  EXPECT_EQ(Grid().CellHint(5, 2).find("Not read exactly"), std::string::npos);
  const std::vector<uint8_t> Ripped = Decoded(TrackFile(2, ".wav"));
  const std::vector<uint8_t> Drive =
      BinSectors(Environment->Disc.BinFile, Start(2) - 1, Start(3) + 1);
  ASSERT_EQ(Ripped.size(), 900 * 2352u);
  EXPECT_TRUE(std::equal(Ripped.begin(), Ripped.end(), Drive.begin() + 2352 - 6 * 4));
  EXPECT_EQ(Form1->CDInCD->LastRip().OffsetSource, osUnknown);
}

// A drive whose cache (8 MiB, a disc of 5 MB) answers every re-read, whatever is read to
// flush it: the track is ripped, and its row and the log say that the cache was not defeated.
class CachedDriveTest : public DriveWindowTest {
protected:
  CachedDriveTest() {
    Keys = {{"Scratch", std::to_string(Start(1) + 300)}, {"Cache", "8192"}, {"Speed", "600"}};
  }
};

TEST_F(CachedDriveTest, TheRowAndTheLogSayThatTheDrivesCacheWasNotDefeated) {
  TickOnly({1});
  RipAndWait();
  EXPECT_NE(Grid().CellHint(5, 1).find("Drive cache: not defeated, "), std::string::npos)
      << Grid().CellHint(5, 1);
  EXPECT_THAT(FileText(Form1->OutputFolder + RipLogName),
              testing::HasSubstr("  Drive cache: not defeated, "));
  EXPECT_GT(Form1->CDInCD->LastRip().CacheErrors, 0);
  EXPECT_EQ(BatchFiles().size(), 1u);
}

// The drive's image is replaced between two of the window's looks, so that no look finds the
// drive empty: only the drive's media-changed flag tells, and every part must hear of it.
class SwappedDiscTest : public DriveWindowTest {
protected:
  SwappedDiscTest() {
    Cue = Images.File("swapped.cue");
    tools::WriteDiscImage({{false, 150, 0, "pattern 41"},
                           {false, 150, 0, "pattern 42"},
                           {false, 150, 0, "pattern 43"}},
                          Cue);
  }
  TTempDir Images;
};

TEST_F(SwappedDiscTest, TheListARipAndThePlayerAllSeeTheNewDisc) {
  ASSERT_EQ(Grid().RowCount(), 4);
  Grid().SetRow(1);
  Form1->sgCDSrcDblClick();
  EXPECT_EQ(Form1->CDPlayerCD->TracksCount(), 3);
  Form1->CDPlayerCD->Stop();

  const tools::TDiscLayout Swapped =
      tools::WriteDiscImage({{false, 300, 0, "pattern 51"}, {false, 225, 0, "pattern 52"}}, Cue);
  Form1->Timer1Timer();
  EXPECT_EQ(Grid().RowCount(), 3) << "the list shows the new disc";
  EXPECT_EQ(Grid().Cells(3, 2), "0:03");
  EXPECT_EQ(Form1->CDPlayerCD->TracksCount(), 2) << "the player reads the new table";
  Grid().SetRow(2);
  Form1->sgCDSrcDblClick();
  EXPECT_EQ(Form1->CDPlayerCD->Status(), drPlaying);
  Form1->CDPlayerCD->Stop();

  TickOnly({2});
  RipAndWait();
  EXPECT_EQ(Grid().Cells(5, 2), "completed");
  EXPECT_TRUE(Decoded(TrackFile(2, ".wav")) == BinSectors(Swapped.BinFile, 300, 525));
}

// The program itself, on an X server of its own: its window closed while the drive reads a
// sector that never reads again and again, each command taking a second (a physical drive's
// own retries), with a budget for hours, ends the program within 2 s.
TEST(DriveProgramTest, ClosingTheWindowWhileASectorIsReadAgainEndsTheProgramWithin2s) {
  const TXvfb Server;
  ASSERT_FALSE(Server.Display().empty()) << "Xvfb did not start";
  const TTempDir Home;
  WriteDrivesIni(
      Home.File("config/"), {},
      {{Environment->Disc.CueFile, {{"Errors", "10-19"}, {"Speed", "4"}, {"FailMs", "1000"}}}});
  std::ofstream(Home.File("config/tavrune/cdr.ini")) << "[CD-ROM]\nnReadRetries=100000\n";
  // The program rips into the music folder beside it; what this test adds goes again.
  const std::filesystem::path Music =
      std::filesystem::path(TAVRUNE_PROGRAM).parent_path() / "music";
  const auto Batches = [&] {
    std::set<std::filesystem::path> Folders;
    if (std::filesystem::is_directory(Music))
      for (const auto& Entry : std::filesystem::directory_iterator(Music))
        Folders.insert(Entry.path());
    return Folders;
  };
  const std::set<std::filesystem::path> Before = Batches();

  const pid_t Program =
      StartProgram(TAVRUNE_PROGRAM, Server.Display(), Home.Path(), Home.File("stderr"));
  ASSERT_GT(Program, 0);
  const std::string Xdotool = "DISPLAY=" + Server.Display() + " timeout 30 xdotool ";
  const TCommandResult Window =
      RunCommand(Xdotool + "search --sync --onlyvisible --name '^Tavrune v2.1$'");
  const std::string Id = Window.Output.substr(0, Window.Output.find('\n'));
  // "Rip" at (75, 184) and "Exit" at (75, 404) in the window's fixed layout.
  const auto Click = [&](int X, int Y) {
    return RunCommand(Xdotool + "mousemove --sync --window " + Id + " " + std::to_string(X) + " " +
                      std::to_string(Y) + " click 1 2>&1");
  };
  EXPECT_EQ(Window.Status, 0);
  EXPECT_EQ(Click(75, 184).Status, 0);
  // Sector 10 of the first track is reached at once; from then on it is read again.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int Status = 0;
  const bool Running = waitpid(Program, &Status, WNOHANG) == 0;
  const auto Closing = std::chrono::steady_clock::now();
  EXPECT_EQ(Click(75, 404).Status, 0);
  bool Ended = !Running;
  while (!Ended && std::chrono::steady_clock::now() - Closing < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Ended = waitpid(Program, &Status, WNOHANG) == Program;
  }
  const auto Took = std::chrono::steady_clock::now() - Closing;
  if (!Ended) {
    kill(Program, SIGKILL);
    waitpid(Program, &Status, 0);
  }
  for (const std::filesystem::path& Folder : Batches())
    if (!Before.contains(Folder))
      std::filesystem::remove_all(Folder);
  std::ifstream Log(Home.File("stderr"));
  const std::string Errors(std::istreambuf_iterator<char>(Log), {});
  ASSERT_TRUE(Running) << "the program ended before its window was closed\n" << Errors;
  ASSERT_TRUE(Ended) << Errors;
  EXPECT_LT(Took, std::chrono::seconds(2));
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status << "\n" << Errors;
}

} // namespace
