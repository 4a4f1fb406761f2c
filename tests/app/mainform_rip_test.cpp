// The rip batch, driven through the window on a generated disc in a virtual drive: what lands
// in the batch folder, what the rows say, what the file manager is asked to show.
#include "tests/app/RipWindow.h"

#include "audio/encoders/ACS_Wave.h"
#include "platform/Shell.h"
#include "platform/System.h"
#include "runtime/Application.h"
#include "runtime/IniFile.h"
#include "tests/ui/RecordedErrors.h"
#include "ui/TGlowButton.h"

#include <gmock/gmock.h>

#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace {

[[maybe_unused]] const TRipEnvironment* const Registered = AddRipEnvironment(SixTracks());

class RipTest : public TRipWindowTest {
protected:
  RipTest() : TRipWindowTest("wav") {}
};

TEST_F(RipTest, TicksOnTwoTracksWriteTwoExactFilesIntoOneNewFolder) {
  TickOnly({2, 5});
  RipAndWait();
  const std::string Folder = Form1->OutputFolder;
  const std::string Base = platform::ProgramFolder() + "music/";
  ASSERT_EQ(Folder.compare(0, Base.size(), Base), 0) << Folder;
  EXPECT_TRUE(std::regex_match(Folder.substr(Base.size()), std::regex(R"([^/]+ \d\d-\d\d-\d\d/)")))
      << Folder;
  std::vector<std::string> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    Files.push_back(Entry.path().filename().string());
  std::sort(Files.begin(), Files.end());
  EXPECT_EQ(Files, (std::vector<std::string>{"Track02.wav", "Track05.wav", "rip.cue", "rip.log"}));
  for (int Track : {2, 5}) {
    SCOPED_TRACE(Track);
    EXPECT_TRUE(WavData(Folder + Files[Track == 2 ? 0 : 1]) == Environment->TrackBytes(Track));
  }
  for (int Row = 1; Row <= 6; ++Row)
    EXPECT_EQ(Grid().Cells(5, Row), Row == 2 || Row == 5 ? "completed" : "Prepared") << Row;
  // No session bus here: the file manager opens the folder.
  EXPECT_TRUE(
      PumpUntil([&] { return Environment->Desktop.Log() == "xdg-open [" + Folder + "]\n"; }));
  EXPECT_TRUE(Grid().DblClickEnabled());
}

// The grid's menu rips the whole disc, whatever is ticked, into one file that the cue sheet
// divides: each row of an audio track shows its part in turn and ends "completed" with its own
// checksums; the data track stays out.
TEST_F(RipTest, RipAsOneImageWritesTheWholeDiscIntoOneFile) {
  TickOnly({2});
  std::vector<int> Started;
  Form1->RipAsOneImage();
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (Started.empty() || Started.back() != Form1->RipRow)
          Started.push_back(Form1->RipRow);
        return !Form1->Ripping;
      },
      120000));
  EXPECT_EQ(BatchFiles(), std::vector<std::string>{"Disc.wav"});
  std::vector<uint8_t> Disc;
  EXPECT_EQ(Grid().Cells(5, 1), "Prepared");
  for (int Track = 2; Track <= 6; ++Track) {
    const std::vector<uint8_t> Bytes = Environment->TrackBytes(Track);
    Disc.insert(Disc.end(), Bytes.begin(), Bytes.end());
    EXPECT_EQ(Grid().Cells(5, Track), "completed") << Track;
    EXPECT_THAT(Grid().CellHint(5, Track), ::testing::HasSubstr("Copy CRC")) << Track;
  }
  EXPECT_TRUE(WavData(Form1->OutputFolder + "Disc.wav") == Disc);
  EXPECT_TRUE(std::is_sorted(Started.begin(), Started.end()));
  std::ifstream Cue(Form1->OutputFolder + CueSheetName);
  const std::string Sheet(std::istreambuf_iterator<char>(Cue), {});
  EXPECT_EQ(Sheet.find("FILE \"Disc.wav\" WAVE"), Sheet.rfind("FILE "));
  EXPECT_THAT(Sheet, ::testing::HasSubstr("TRACK 06 AUDIO"));
}

// In a batch of several tracks, the file of the last one.
TEST_F(RipTest, TheFileManagerIsAskedToShowTheLastFileOverTheSessionBus) {
  TickOnly({2, 4});
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  RipAndWait();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string Expected = "dbus-send [--session] [--reply-timeout=5000] [--print-reply]"
                               " [--dest=org.freedesktop.FileManager1] [--type=method_call]"
                               " [/org/freedesktop/FileManager1]"
                               " [org.freedesktop.FileManager1.ShowItems] [array:string:" +
                               platform::FileUri(Form1->OutputFolder + "Track04.wav") +
                               "] [string:]\n";
  EXPECT_TRUE(PumpUntil([&] { return Environment->Desktop.Log() == Expected; }))
      << Environment->Desktop.Log();
}

TEST_F(RipTest, TitlesNameTheFiles) {
  TickOnly({2, 3});
  Grid().SetRow(2);
  Form3->Edit1->setText("Intro");
  Form3->AdvGlowButton1Click();
  // A title cannot reach outside the batch folder.
  Grid().SetCells(2, 3, "../AC/DC");
  RipAndWait();
  EXPECT_TRUE(WavData(Form1->OutputFolder + "Intro.wav") == Environment->TrackBytes(2));
  EXPECT_TRUE(WavData(Form1->OutputFolder + "_.-AC-DC.wav") == Environment->TrackBytes(3));
}

TEST_F(RipTest, AFailingTrackKeepsItsBarAndTheBatchGoesOn) {
  TickOnly({1, 3});
  RipAndWait();
  EXPECT_NE(Grid().Cells(5, 1), "completed");
  // The reason is the failed row's tooltip.
  EXPECT_EQ(Grid().CellHint(5, 1), "Trying to rip a data track");
  EXPECT_EQ(Grid().Cells(5, 3), "completed");
  EXPECT_FALSE(std::filesystem::exists(Form1->OutputFolder + "Track01.wav") &&
               std::filesystem::file_size(Form1->OutputFolder + "Track01.wav") > 44);
  EXPECT_TRUE(WavData(Form1->OutputFolder + "Track03.wav") == Environment->TrackBytes(3));
}

TEST_F(RipTest, NothingTickedStartsNothing) {
  TickOnly({});
  std::vector<std::string> Messages;
  SetMessageDisplay([&](const std::string& Text) { Messages.push_back(Text); });
  Form1->AdvGlowButton2Click();
  SetMessageDisplay(nullptr);
  EXPECT_EQ(Messages, std::vector<std::string>{"Please select a track to rip!"});
  EXPECT_FALSE(Form1->Ripping);
  EXPECT_TRUE(Form1->OutputFolder.empty());
}

TEST_F(RipTest, TheFormatOfARunningBatchStaysAndASecondRipIsRefused) {
  TickOnly({2, 6});
  Form1->AdvGlowButton2Click();
  const std::string Folder = Form1->OutputFolder;
  Form1->ComboBox1->setCurrentText("mp3");
  EXPECT_EQ(Grid().Cells(4, 6), "mp3");
  {
    TRecordedErrors Errors;
    Form1->AdvGlowButton2->click();
    EXPECT_EQ(Errors.Texts(), std::vector<std::string>{"The component is busy."});
  }
  EXPECT_EQ(Form1->OutputFolder, Folder);
  ASSERT_TRUE(PumpUntil([&] { return !Form1->Ripping; }));
  EXPECT_TRUE(WavData(Folder + "Track06.wav") == Environment->TrackBytes(6));
  EXPECT_EQ(Grid().Cells(5, 6), "completed");
}

// A template in tavrune.ini names the files below the base folder in place of a dated folder of
// titles; the log and the cue sheet go beside them. One that cannot be read says why, and
// nothing starts.
TEST_F(RipTest, ATemplateInTheSettingsNamesTheFiles) {
  const std::string Settings = Environment->Folder.File("tavrune/tavrune.ini");
  TIniFile(Settings).WriteString("Files", "Template", "%A/%d{ (disc %D)}/%n %t");
  TickOnly({2, 5});
  RipAndWait();
  std::filesystem::remove(Settings);
  const std::string Folder = platform::ProgramFolder() + "music/Unknown Artist/Unknown Album/";
  EXPECT_EQ(Form1->OutputFolder, Folder);
  EXPECT_TRUE(WavData(Folder + "02 Track02.wav") == Environment->TrackBytes(2));
  EXPECT_TRUE(WavData(Folder + "05 Track05.wav") == Environment->TrackBytes(5));
  EXPECT_TRUE(std::filesystem::exists(Folder + RipLogName));
  EXPECT_NE(FileText(Folder + CueSheetName).find("FILE \"05 Track05.wav\" WAVE"),
            std::string::npos);
  std::filesystem::remove_all(platform::ProgramFolder() + "music/Unknown Artist");

  TIniFile(Settings).WriteString("Files", "Template", "%A/%x");
  {
    TRecordedErrors Errors;
    Form1->AdvGlowButton2->click();
    EXPECT_EQ(Errors.Texts(),
              std::vector<std::string>{"The template \"%A/%x\" has an unknown field %x (" +
                                       Settings + ")"});
  }
  std::filesystem::remove(Settings);
  EXPECT_FALSE(Form1->Ripping);
}

TEST_F(RipTest, ClosingTheWindowDuringABatchLeavesACompleteFile) {
  TickOnly({6});
  Form1->AdvGlowButton2Click();
  const std::string File = Form1->OutputFolder + "Track06.wav";
  Form1->close();
  EXPECT_FALSE(Form1->RunningWriter->Running());
  // The stopped track completes nothing, and the batch ends without the file manager.
  PumpFor(200);
  EXPECT_NE(Grid().Cells(5, 6), "completed");
  EXPECT_EQ(Environment->Desktop.Log(), "");
  // A valid PCM WAV file, its header telling the bytes it holds.
  const std::vector<uint8_t> Bytes = FileBytes(File);
  ASSERT_GE(Bytes.size(), 44u);
  const auto Le32 = [&](size_t At) {
    return uint32_t{Bytes[At]} | uint32_t{Bytes[At + 1]} << 8 | uint32_t{Bytes[At + 2]} << 16 |
           uint32_t{Bytes[At + 3]} << 24;
  };
  EXPECT_EQ(Le32(4), Bytes.size() - 8);
  const std::vector<uint8_t> Data = WavData(File);
  EXPECT_EQ(Le32(40), Data.size());
  const std::vector<uint8_t> Track = Environment->TrackBytes(6);
  ASSERT_LE(Data.size(), Track.size());
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Track.begin()));
}

// The window closes while the first track's completion is on its way: the worker has parked and
// the event thread is handing its OnDone over. No completion runs once the window is closing:
// no "completed", no next track, no file manager.
TEST_F(RipTest, NoCompletionRunsOnceTheWindowIsClosing) {
  TickOnly({2, 5});
  TAuOutput* Writer = Form1->WaveOutCD;
  // Only the completion travels, so the event being handed over is that one.
  Writer->SetOnProgress(nullptr);
  Form1->AdvGlowButton2Click();
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Nothing is delivered while the test waits here.
  while (Writer->Running() || !EventHandler()->Delivering(Writer)) {
    ASSERT_LT(std::chrono::steady_clock::now(), Deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Form1->close();
  PumpFor(500);
  EXPECT_NE(Grid().Cells(5, 2), "completed");
  EXPECT_FALSE(Writer->Running());
  EXPECT_FALSE(std::filesystem::exists(Form1->OutputFolder + "Track05.wav"));
  EXPECT_EQ(Environment->Desktop.Log(), "");
}

} // namespace
