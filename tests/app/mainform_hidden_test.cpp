// The audio before track 1 in the window: a hidden track is row 0 at the top of the grid,
// renamable, ripped first into its own file and named in the cue sheet; near-silence and digital
// silence leave the grid as it is. The scan reads a drive off the user-interface thread: the
// window answers while a slow drive is scanned, and a new disc or closing the window ends it.
#include "tests/app/RipWindow.h"

#include "app/DiscLookup.h"
#include "tests/support/Command.h"
#include "tests/support/LayoutDisc.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <chrono>

namespace {

constexpr uint32_t Before = 150;

std::vector<tools::TTrackSpec> HiddenDisc(const std::string& Kind, uint32_t Sectors = Before) {
  return {{false, 300, Sectors, "chord 31", Kind}, {false, 200, 0, "chord 32"}};
}

// The disc's CD-Text names tracks 1 and 2, which stay in their rows below the hidden track.
tools::TCueText DiscText() {
  tools::TCueText Text;
  Text.Tracks = {{"First", "", "", ""}, {"Second", "", "", ""}};
  return Text;
}
[[maybe_unused]] const TRipEnvironment* const Registered =
    AddRipEnvironment(HiddenDisc("noise 9"), DiscText());

using std::chrono::steady_clock;

class HiddenWindowTest : public TRipWindowTest {
protected:
  HiddenWindowTest() : TRipWindowTest("wav") {}
  void TearDown() override {
    TRipWindowTest::TearDown();
    WriteDrivesIni(Environment->Folder.Path(), {Environment->Disc.CueFile});
  }
  bool ScanEnds() {
    return PumpUntil([&] { return !Form1->ScanningHiddenTrack(); }, 60000);
  }
  // Num, Title and Length of each row.
  std::vector<std::string> Listed() {
    std::vector<std::string> Rows;
    for (int Row = 1; Row < Grid().RowCount(); ++Row)
      Rows.push_back(Grid().Cells(1, Row) + " " + Grid().Cells(2, Row) + " " +
                     Grid().Cells(3, Row));
    return Rows;
  }
};

TEST_F(HiddenWindowTest, OnlyAHiddenTrackGetsARowAboveTrack1) {
  const struct {
    const char* Source;
    std::vector<std::string> Rows;
  } Cases[] = {{"noise 9", {"0 Hidden track 0:02", "1 Track01 0:04", "2 Track02 0:02"}},
               {"quiet 4", {"1 Track01 0:04", "2 Track02 0:02"}},
               {"silence", {"1 Track01 0:04", "2 Track02 0:02"}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Source);
    const tools::TDiscLayout Disc = tools::WriteDiscImage(
        HiddenDisc(C.Source), Environment->Folder.File(std::string(C.Source, 5) + ".cue"));
    WriteDrivesIni(Environment->Folder.Path(), {Disc.CueFile});
    Form1->Timer1Timer();
    ASSERT_TRUE(ScanEnds());
    EXPECT_EQ(Listed(), C.Rows);
    for (int Row = 1; Row < Grid().RowCount(); ++Row) {
      bool Ticked = false;
      EXPECT_TRUE(Grid().GetCheckBoxState(0, Row, Ticked) && Ticked) << Row;
      EXPECT_EQ(Grid().Cells(5, Row), "Prepared");
    }
  }
}

// The disc's CD-Text titles its tracks in their rows. Renamed before the rip, the hidden track
// plays, and is ripped first, into a file of its title
// that holds the disc's sectors before track 1; its row says why AccurateRip cannot check it, and
// the cue sheet makes its file track 1's INDEX 00, so that a burn gives the disc back.
TEST_F(HiddenWindowTest, TheHiddenTrackIsRippedFirstUnderItsNewTitle) {
  ASSERT_TRUE(ScanEnds());
  ASSERT_TRUE(PumpUntil([&] { return !Form1->DiscLookup().Busy(); }));
  EXPECT_EQ(Listed(),
            (std::vector<std::string>{"0 Hidden track 0:02", "1 First 0:04", "2 Second 0:02"}));
  Grid().SetRow(1);
  Form3->Edit1->setText("Intro");
  Form3->AdvGlowButton1Click();
  // Its row plays from the disc's first sector.
  Form1->sgCDSrcDblClick();
  EXPECT_EQ(Form1->Label1->text().toStdString(), "Playing Intro");
  Form1->CDPlayerCD->Stop();
  Grid().SetRow(2);
  Form3->Edit1->setText("Song");
  Form3->AdvGlowButton1Click();
  RipAndWait();
  const tools::TDiscLayout& Disc = Environment->Disc;
  EXPECT_EQ(BatchFiles(), (std::vector<std::string>{"Intro.wav", "Second.wav", "Song.wav"}));
  EXPECT_TRUE(WavData(Form1->OutputFolder + "Intro.wav") == BinSectors(Disc.BinFile, 0, Before));
  EXPECT_TRUE(WavData(Form1->OutputFolder + "Song.wav") == Environment->TrackBytes(1));
  for (int Row = 1; Row <= 3; ++Row)
    EXPECT_EQ(Grid().Cells(5, Row), "completed") << Row;
  EXPECT_THAT(Grid().CellHint(5, 1),
              ::testing::HasSubstr("AccurateRip has no slot for the audio before track 1"));
  EXPECT_TRUE(HintIsTheProof(1));

  const std::string Log = FileText(Form1->OutputFolder + RipLogName);
  EXPECT_LT(Log.find("\nTrack  0\n"), Log.find("\nTrack  1\n"));
  EXPECT_THAT(Log, ::testing::HasSubstr("Title: Intro\n"));
  EXPECT_EQ(BurnCueSheet(Form1->OutputFolder + CueSheetName,
                         {{"Intro.wav", Before},
                          {"Song.wav", static_cast<int32_t>(Disc.Starts[1] - Disc.Starts[0])},
                          {"Second.wav", static_cast<int32_t>(Disc.LeadOut - Disc.Starts[1])}}),
            BurntFromSectorZero(Disc));
}

// Ten seconds of silence before track 1 on a drive at 1x take the scan about twenty: the window
// answers all the while; a disc put in its place, and then closing the window, each end the scan
// within a command of the drive.
TEST_F(HiddenWindowTest, TheWindowAnswersWhileASlowDriveIsScanned) {
  const tools::TDiscLayout Disc =
      tools::WriteDiscImage(HiddenDisc("silence", 750), Environment->Folder.File("slow.cue"));
  WriteDrivesIni(Environment->Folder.Path(), {},
                 {{Disc.CueFile, {{"Speed", "1"}, {"Offset", "0"}}}});
  auto Began = steady_clock::now();
  Form1->Timer1Timer();
  EXPECT_LT(steady_clock::now() - Began, std::chrono::seconds(2));
  ASSERT_TRUE(Form1->ScanningHiddenTrack());
  EXPECT_EQ(Grid().Cells(1, 1), "1");
  // A timer of the window's event loop fires on time while the drive is read.
  bool Fired = false;
  Began = steady_clock::now();
  QTimer::singleShot(100, Form1.get(), [&] { Fired = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return Fired; }, 5000));
  EXPECT_LT(steady_clock::now() - Began, std::chrono::milliseconds(1500));
  EXPECT_TRUE(Form1->ScanningHiddenTrack());

  // Another disc: the hidden-track image in place of the slow one.
  WriteDrivesIni(Environment->Folder.Path(), {Environment->Disc.CueFile});
  Began = steady_clock::now();
  Form1->Timer1Timer();
  EXPECT_LT(steady_clock::now() - Began, std::chrono::seconds(3));
  ASSERT_TRUE(ScanEnds());
  EXPECT_EQ(Grid().Cells(2, 1), "Hidden track");

  WriteDrivesIni(Environment->Folder.Path(), {},
                 {{Disc.CueFile, {{"Speed", "1"}, {"Offset", "0"}}}});
  Form1->Timer1Timer();
  ASSERT_TRUE(Form1->ScanningHiddenTrack());
  EXPECT_EQ(Grid().Cells(1, 1), "1");
  Began = steady_clock::now();
  Form1->close();
  EXPECT_LT(steady_clock::now() - Began, std::chrono::seconds(3));
  EXPECT_FALSE(Form1->ScanningHiddenTrack());
}

} // namespace
