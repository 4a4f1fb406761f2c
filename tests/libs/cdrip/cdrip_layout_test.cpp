// What a disc keeps besides its tracks, through the library: pregaps, index points and control
// bits searched in a simulated drive's Q subchannel (or read from an image's cue sheet), and the
// audio before track 1, classed and read.
#include "tests/libs/cdrip/DriveTest.h"

#include "tests/support/Command.h"
#include "tests/support/LayoutDisc.h"

#include <atomic>
#include <thread>

namespace {

// Sets an abort word from a thread of its own after a delay.
class TAbortLater {
public:
  TAbortLater(int32_t& Word, std::chrono::milliseconds Delay)
      : FThread([this, &Word, Delay] {
          std::this_thread::sleep_for(Delay);
          FAt = TClock::now();
          __atomic_store_n(&Word, 1, __ATOMIC_RELAXED);
        }) {}
  ~TAbortLater() { Join(); }

  // The time since the word was set.
  TClock::duration Since() {
    const TClock::time_point Now = TClock::now();
    Join();
    return Now - FAt;
  }

private:
  void Join() {
    if (FThread.joinable())
      FThread.join();
  }
  TClock::time_point FAt;
  std::thread FThread;
};

class CDRipLayoutTest : public CDRipDriveTest {
protected:
  const tools::TDiscLayout Kept = WriteKeptDisc(Dir.File("kept.cue"));

  // The layout the library gives for each track of the table; CR_GetTrackPregap agrees.
  static std::vector<TKeptTrack> LibraryLayout() {
    std::vector<TKeptTrack> Tracks;
    for (int32_t I = 0; I < CR_GetNumTocEntries(); ++I) {
      CDRIPTRACKLAYOUT Layout;
      EXPECT_EQ(CR_GetTrackLayout(I, &Layout), CDRIP_OK);
      EXPECT_EQ(CR_GetTrackPregap(I), Layout.nPregap);
      EXPECT_EQ(Layout.nStartSector, static_cast<int32_t>(CR_GetTocEntry(I).dwStartSector));
      TKeptTrack Track{Layout.nPregap,
                       {},
                       static_cast<uint8_t>(Layout.nTocControl | std::max(Layout.nQControl, 0))};
      for (int32_t N = 0; N < Layout.nIndexes; ++N)
        Track.Indexes.emplace_back(Layout.btIndexNumber[N], Layout.nIndexSector[N]);
      Tracks.push_back(Track);
    }
    return Tracks;
  }

  static CDRIPLAYOUTREPORT LayoutReport() {
    CDRIPLAYOUTREPORT Report{};
    EXPECT_EQ(CR_GetLayoutReport(&Report), CDRIP_OK);
    return Report;
  }

  // What a drive's table says of the kept disc: the first track's pregap alone.
  std::vector<TKeptTrack> KeptToc() const {
    std::vector<TKeptTrack> Tracks = KeptDiscExpected(Kept);
    for (size_t I = 1; I < Tracks.size(); ++I)
      Tracks[I] = {-1, {}, Tracks[I].Control};
    return Tracks;
  }

  // An image of the disc in place of the simulated drives.
  void InsertImage(const std::string& Cue) {
    WriteDrivesIni(Dir.Path(), {Cue});
    ASSERT_EQ(CR_SetActiveCDROM(Physical), CDRIP_OK);
    ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  }
};

TEST_F(CDRipLayoutTest, TheSearchFindsEveryPregapAndIndexPointForAFewCommandsPerTrack) {
  Init("[ReadOffsets]\nTAVRUNE SIMDRIVE=+667\n");
  for (const char* Format : {"q", "raw"}) {
    SCOPED_TRACE(Format);
    Insert({{"Subchannel", Format}, {"Offset", "+667"}}, Kept.CueFile);
    EXPECT_EQ(LibraryLayout(), KeptToc());
    EXPECT_EQ(LayoutReport().nSource, CDRIP_LAYOUT_TOC);
    ASSERT_EQ(CR_SearchDiscLayout(nullptr), CDRIP_OK);
    EXPECT_EQ(LibraryLayout(), KeptDiscExpected(Kept));
    const CDRIPLAYOUTREPORT Done = LayoutReport();
    EXPECT_EQ(Done.nSource, CDRIP_LAYOUT_SUBCHANNEL);
    EXPECT_EQ(Done.nUnresolved, 0);
    // A drive that gives raw subchannel only refuses the first formatted read.
    EXPECT_EQ(Done.nFailedCommands, std::string(Format) == "q" ? 0 : 1);
    EXPECT_EQ(Done.nSectorsRead, Done.nCommands);
    // 4 audio tracks, 3 pregaps, 5 index points on a disc of 1365 sectors.
    EXPECT_LE(Done.nCommands, 80);
    RecordProperty(std::string("commands_") + Format, Done.nCommands);
    // A table read again is of the same disc: the search stays.
    ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
    EXPECT_EQ(LibraryLayout(), KeptDiscExpected(Kept));
  }
  // Another drive, even of the same disc, has not been searched.
  Insert({{"Subchannel", "q"}, {"Speed", "0"}}, Kept.CueFile);
  EXPECT_EQ(LibraryLayout(), KeptToc());
  EXPECT_EQ(LayoutReport().nCommands, 0);

  // The same disc as an image: its cue sheet tells it all, without a search.
  InsertImage(Kept.CueFile);
  EXPECT_EQ(LibraryLayout(), KeptDiscExpected(Kept));
  ASSERT_EQ(CR_SearchDiscLayout(nullptr), CDRIP_OK);
  EXPECT_EQ(LibraryLayout(), KeptDiscExpected(Kept));
  EXPECT_EQ(LayoutReport().nSource, CDRIP_LAYOUT_CUESHEET);
  EXPECT_EQ(LayoutReport().nCommands, 0);
}

// The cost of a search: about one command for a track without a pregap or index point, three
// for one with a pregap of 2 seconds, some more for another pregap or an index point.
TEST_F(CDRipLayoutTest, ASearchCostsAFewCommandsPerTrackOnADiscOf99) {
  std::vector<tools::TTrackSpec> Tracks;
  for (uint32_t I = 0; I < 99; ++I)
    Tracks.push_back({false, 10 + I % 7,
                      I % 3 == 1   ? 150u
                      : I % 3 == 2 ? 1 + I
                                   : 0u,
                      "pattern " + std::to_string(I + 1)});
  const tools::TDiscLayout Many = tools::WriteDiscImage(Tracks, Dir.File("many.cue"));
  Init();
  Insert({}, Many.CueFile);
  ASSERT_EQ(CR_SearchDiscLayout(nullptr), CDRIP_OK);
  for (int32_t I = 0; I < 99; ++I)
    EXPECT_EQ(CR_GetTrackPregap(I),
              Tracks[static_cast<size_t>(I)].Pregap > 0
                  ? static_cast<int32_t>(Many.Starts[static_cast<size_t>(I)] -
                                         Tracks[static_cast<size_t>(I)].Pregap)
                  : -1)
        << I;
  const CDRIPLAYOUTREPORT Done = LayoutReport();
  EXPECT_EQ(Done.nUnresolved, 0);
  EXPECT_LE(Done.nCommands, 5 * 99);
  RecordProperty("commands", Done.nCommands);
}

// Some discs set pre-emphasis in the Q subchannel only.
TEST_F(CDRipLayoutTest, PreEmphasisThatOnlyTheSubchannelHasIsFound) {
  Init();
  Insert({{"TocFlags", "0"}}, Kept.CueFile);
  CDRIPTRACKLAYOUT Layout;
  ASSERT_EQ(CR_GetTrackLayout(2, &Layout), CDRIP_OK);
  EXPECT_EQ(Layout.nTocControl, 0);
  EXPECT_EQ(Layout.nQControl, -1);
  EXPECT_EQ(Layout.bPreEmphasis, 0);
  ASSERT_EQ(CR_SearchDiscLayout(nullptr), CDRIP_OK);
  const struct {
    int32_t Track, Q, PreEmphasis, CopyPermitted;
  } Expected[] = {{0, 0, 0, 0},
                  {2, CDRIP_CONTROL_PREEMPHASIS | CDRIP_CONTROL_COPY_PERMITTED, 1, 1},
                  {3, CDRIP_CONTROL_COPY_PERMITTED, 0, 1},
                  {4, -1, 0, 0}};
  for (const auto& Track : Expected) {
    SCOPED_TRACE(Track.Track);
    ASSERT_EQ(CR_GetTrackLayout(Track.Track, &Layout), CDRIP_OK);
    EXPECT_EQ(Layout.nTocControl, Track.Track == 4 ? CDRIP_CONTROL_DATA : 0);
    EXPECT_EQ(Layout.nQControl, Track.Q);
    EXPECT_EQ(Layout.bPreEmphasis, Track.PreEmphasis);
    EXPECT_EQ(Layout.bCopyPermitted, Track.CopyPermitted);
  }
  EXPECT_EQ(CR_GetTrackLayout(5, &Layout), CDRIP_ERR_RANGE);
  EXPECT_EQ(CR_GetTrackLayout(0, nullptr), CDRIP_ERR_NULL_POINTER);
}

// What cannot be read is said, not guessed: a drive without subchannel gives the table, and a
// pregap whose first sector cannot be read is not placed.
TEST_F(CDRipLayoutTest, WhatTheSubchannelCannotTellIsLeftOutAndCounted) {
  Init();
  Insert({{"Subchannel", "none"}}, Kept.CueFile);
  ASSERT_EQ(CR_SearchDiscLayout(nullptr), CDRIP_OK);
  EXPECT_EQ(LibraryLayout(), KeptToc());
  CDRIPLAYOUTREPORT Done = LayoutReport();
  EXPECT_EQ(Done.nSource, CDRIP_LAYOUT_TOC);
  EXPECT_EQ(Done.nCommands, 4) << "two sectors, in both formats";
  EXPECT_EQ(Done.nFailedCommands, 4);

  const int32_t Pregap2 = static_cast<int32_t>(Kept.Starts[1]) - 150;
  Insert({{"Errors", std::to_string(Pregap2)}, {"FailMs", "0"}}, Kept.CueFile);
  ASSERT_EQ(CR_SearchDiscLayout(nullptr), CDRIP_OK);
  std::vector<TKeptTrack> Expected = KeptDiscExpected(Kept);
  Expected[1].Pregap = -1;
  EXPECT_EQ(LibraryLayout(), Expected);
  Done = LayoutReport();
  EXPECT_EQ(Done.nSource, CDRIP_LAYOUT_SUBCHANNEL);
  EXPECT_EQ(Done.nUnresolved, 1);
  EXPECT_GE(Done.nFailedCommands, 1);
}

// The window asks for the table while a search runs on a thread of the batch: each track it
// asks for is the table's, or once the search has ended, all the search found for it, never
// part of it. (Tracks are asked for one by one, so the search may end between two of them.)
TEST_F(CDRipLayoutTest, TheTableAnswersWhileASearchRuns) {
  Init();
  Insert({{"Speed", "20"}}, Kept.CueFile);
  std::atomic<bool> Done{false};
  std::thread Search([&] {
    EXPECT_EQ(CR_SearchDiscLayout(nullptr), CDRIP_OK);
    Done = true;
  });
  const std::vector<TKeptTrack> Toc = KeptToc(), Found = KeptDiscExpected(Kept);
  int Before = 0;
  while (!Done) {
    EXPECT_EQ(CR_ReadToc(), CDRIP_OK);
    const std::vector<TKeptTrack> Layout = LibraryLayout();
    ASSERT_EQ(Layout.size(), Found.size());
    for (size_t I = 0; I < Layout.size(); ++I)
      EXPECT_TRUE(Layout[I] == Toc[I] || Layout[I] == Found[I]) << "track " << I;
    Before += Layout == Toc && Toc != Found;
  }
  Search.join();
  EXPECT_EQ(LibraryLayout(), KeptDiscExpected(Kept));
  EXPECT_GT(Before, 0) << "the search took the drive's time";
}

// A slow drive: an abort ends the search within the command under way, and keeps nothing.
TEST_F(CDRipLayoutTest, AnAbortEndsTheSearchWithinACommand) {
  Init();
  Insert({{"Speed", "1"}}, Kept.CueFile);
  int32_t Abort = 0;
  TAbortLater Stopper(Abort, std::chrono::milliseconds(300));
  EXPECT_EQ(CR_SearchDiscLayout(&Abort), CDRIP_ERR_ABORTED);
  // A command of one sector at 1 x and its seek take 63 ms.
  EXPECT_LT(Stopper.Since(), std::chrono::milliseconds(500));
  EXPECT_EQ(LibraryLayout(), KeptToc());
  EXPECT_EQ(LayoutReport().nCommands, 0);
}

// A disc whose track 1 starts after 20 s: what the range holds, read on an image and on drives
// with read offsets either way, each exactly as the disc has it.
class CDRipHiddenTest : public CDRipLayoutTest {
protected:
  static constexpr uint32_t HiddenEnd = 1500;
  const tools::TDiscLayout Hidden = tools::WriteDiscImage(
      {{false, 300, HiddenEnd, "pattern 71"}, {false, 300, 0, "pattern 72"}}, Dir.File("h.cue"));

  static CDRIPHIDDEN Scan(int32_t* Abort = nullptr, int32_t Expected = CDRIP_OK) {
    CDRIPHIDDEN Result{};
    EXPECT_EQ(CR_ScanHiddenTrack(&Result, Abort), Expected);
    return Result;
  }

  // The disc's audio of [0, End) as a drive with this offset reads it, corrected: silence where
  // it would come from before the disc.
  std::vector<uint8_t> DiscAudio(uint32_t End, int32_t Offset) const {
    std::vector<uint8_t> Bytes = BinSectors(Hidden.BinFile, 0, End);
    for (int64_t Sample = 0; Sample < -int64_t{Offset}; ++Sample)
      std::memset(&Bytes[static_cast<size_t>(Sample) * 4], 0, 4);
    return Bytes;
  }
};

TEST_F(CDRipHiddenTest, TheAudioBeforeTrack1IsClassedAndReadExactly) {
  const struct {
    const char* Case;
    std::string Fill;
    uint32_t From; // the fill's first sector
    int32_t Class, Peak, FirstSound, Scanned;
  } Cases[] = {
      {"digital silence", "silence", 0, CDRIP_HIDDEN_SILENCE, 0, -1, 1500},
      {"a hum of a few LSB", "near 3", 0, CDRIP_HIDDEN_NEAR_SILENCE, 3, -1, 1500},
      {"near-silence at the bound", "near 32", 1400, CDRIP_HIDDEN_NEAR_SILENCE, 32, -1, 1500},
      {"one step beyond", "near 33", 1400, CDRIP_HIDDEN_AUDIO, 33, 1400, 1425},
      {"a hidden track after 4 s of silence", "noise 7", 300, CDRIP_HIDDEN_AUDIO, -1, 300, 325},
  };
  const struct {
    const char* Drive;
    bool Image;
    int32_t Offset;
  } Drives[] = {
      {"an image", true, 0}, {"a drive", false, 0}, {"+667", false, 667}, {"-1164", false, -1164}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Case);
    std::filesystem::copy_file(Hidden.BinFile, Dir.File("clean.bin"),
                               std::filesystem::copy_options::skip_existing);
    std::filesystem::copy_file(Dir.File("clean.bin"), Hidden.BinFile,
                               std::filesystem::copy_options::overwrite_existing);
    OverwriteSectors(Hidden, Case.From, HiddenAudio(Case.Fill, HiddenEnd - Case.From));
    for (const auto& Drive : Drives) {
      SCOPED_TRACE(Drive.Drive);
      Init("[ReadOffsets]\nTAVRUNE SIMDRIVE=" + std::to_string(Drive.Offset) + "\n");
      if (Drive.Image)
        InsertImage(Hidden.CueFile);
      else
        Insert({{"Offset", std::to_string(Drive.Offset)}}, Hidden.CueFile);
      EXPECT_EQ(CR_GetTrackPregap(0), 0);
      const CDRIPHIDDEN Found = Scan();
      EXPECT_EQ(Found.nStartSector, 0);
      EXPECT_EQ(Found.nEndSector, static_cast<int32_t>(HiddenEnd));
      EXPECT_EQ(Found.nClass, Case.Class);
      if (Case.Peak >= 0) {
        EXPECT_EQ(Found.nPeak, Case.Peak);
      }
      EXPECT_EQ(Found.nFirstSound, Case.FirstSound);
      EXPECT_EQ(Found.nFirstUnreadable, -1);
      EXPECT_EQ(Found.nSectorsScanned, Case.Scanned);
      // A drive reads every part at least twice to compare (paranoia reads on through
      // silence for an overlap it can match), and stops soon after the sound.
      if (!Drive.Image) {
        EXPECT_LE(Found.nSectorsRead, 2 * HiddenEnd + 150);
        EXPECT_TRUE(Case.FirstSound < 0 || Case.FirstSound > 1000 ||
                    Found.nSectorsRead < 2 * HiddenEnd);
      }
    }
    // The range rips as any, exactly.
    const TRip Result = Rip(0, static_cast<int32_t>(HiddenEnd));
    EXPECT_EQ(Result.LastResult, CDRIP_OK);
    EXPECT_TRUE(Result.Bytes == DiscAudio(HiddenEnd, -1164));
  }

  // A disc whose track 1 starts it has no such audio.
  Init();
  Insert({});
  const CDRIPHIDDEN None = Scan();
  EXPECT_EQ(None.nClass, CDRIP_HIDDEN_NONE);
  EXPECT_EQ(None.nEndSector, 0);
  EXPECT_EQ(None.nSectorsRead, 0);
  EXPECT_EQ(CR_GetTrackPregap(0), -1);
}

// A drive that cannot read before track 1, or a bad sector there: the scan ends at the first
// sector that fails, after one command of it, not a budget of tries of every sector.
TEST_F(CDRipHiddenTest, AnUnreadableSectorEndsTheScanAtOnce) {
  Init();
  for (const auto& [Errors, First] : {std::pair<std::string, int32_t>{"0-1499", 0}, {"700", 700}}) {
    SCOPED_TRACE(Errors);
    Insert({{"Errors", Errors}, {"FailMs", "0"}}, Hidden.CueFile);
    const CDRIPHIDDEN Found = Scan();
    EXPECT_EQ(Found.nClass, CDRIP_HIDDEN_UNREADABLE);
    EXPECT_EQ(Found.nFirstUnreadable, First);
    EXPECT_EQ(Found.nFirstSound, -1);
    // The sectors before it, and the two commands that found it.
    EXPECT_LE(Found.nSectorsRead, 2 * First + 100);
  }
}

// At 1 x a silent 20 s take 20 s to read: an abort ends the scan within the command under way.
TEST_F(CDRipHiddenTest, AnAbortEndsTheScanWithinACommand) {
  Init();
  Insert({{"Speed", "1"}}, Hidden.CueFile);
  int32_t Abort = 0;
  TAbortLater Stopper(Abort, std::chrono::milliseconds(700));
  const CDRIPHIDDEN Found = Scan(&Abort, CDRIP_ERR_ABORTED);
  // A command of 25 sectors at 1 x takes a third of a second.
  EXPECT_LT(Stopper.Since(), std::chrono::milliseconds(800));
  EXPECT_EQ(Found.nClass, CDRIP_HIDDEN_UNREADABLE) << "not known";
  EXPECT_LT(Found.nSectorsScanned, 1500);
}

TEST_F(CDRipLayoutTest, TheFirmwareRevisionAndTheLibrariesVersionsForTheLog) {
  Init();
  char Text[64];
  Insert({}, Kept.CueFile);
  ASSERT_EQ(CR_GetDriveRevision(Text, sizeof Text), CDRIP_OK);
  EXPECT_STREQ(Text, "1.00");
  Insert({{"Revision", "2.07"}}, Kept.CueFile);
  ASSERT_EQ(CR_GetDriveRevision(Text, sizeof Text), CDRIP_OK);
  EXPECT_STREQ(Text, "2.07");
  InsertImage(Kept.CueFile);
  ASSERT_EQ(CR_GetDriveRevision(Text, sizeof Text), CDRIP_OK);
  EXPECT_STREQ(Text, "");

  const auto Version = [&](int32_t Library) {
    EXPECT_EQ(CR_GetLibraryVersion(Library, Text, sizeof Text), CDRIP_OK);
    return std::string(Text);
  };
  EXPECT_EQ(Version(CDRIP_LIBRARY_CDIO) + "\n", CheckedOutput("pkg-config --modversion libcdio"));
  EXPECT_EQ(Version(CDRIP_LIBRARY_PARANOIA) + "\n",
            CheckedOutput("pkg-config --modversion libcdio_paranoia"));
  EXPECT_EQ(CR_GetLibraryVersion(2, Text, sizeof Text), CDRIP_ERR_RANGE);
  EXPECT_EQ(CR_GetLibraryVersion(CDRIP_LIBRARY_CDIO, nullptr, 0), CDRIP_ERR_NULL_POINTER);
}

} // namespace
