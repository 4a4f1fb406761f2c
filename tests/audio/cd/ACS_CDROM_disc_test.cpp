// TCDIn over our ripping library on generated disc images in virtual drives: what a rip
// delivers is exactly the image's audio.
#include "audio/cd/ACS_CDROM.h"

#include "platform/DriveRegistry.h"
#include "runtime/IniFile.h"
#include "tests/support/Command.h"
#include "tests/support/LayoutDisc.h"
#include "tests/support/RefusedAudioReads.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestComponents.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// The drives of the test's own configuration folder, and the real library from the build.
class TDiscEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    unsetenv("TAVRUNE_LIBRARY_PATH");
    setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
  }
  TTempDir Config;
};
TDiscEnvironment* Environment =
    static_cast<TDiscEnvironment*>(::testing::AddGlobalTestEnvironment(new TDiscEnvironment));

// One run of a writer on tracks Start to End of Input; the error text of the run, empty when it
// went well.
std::string RipTracks(TCDIn& Input, int32_t Start, int32_t End, std::vector<uint8_t>& Received) {
  Input.SetStartTrack(Start);
  Input.SetEndTrack(End);
  TComponentPtr<TTestSink> Sink(new TTestSink(nullptr, 10000));
  Sink->SetInput(&Input);
  Sink->Run();
  EXPECT_TRUE(PumpUntil([&] { return !Sink->Running(); }));
  Received = Sink->Received();
  return Sink->ExceptionText();
}

// Twelve tracks as a disc may have them: pregaps, a data track, very short tracks.
std::vector<tools::TTrackSpec> TwelveTracks() {
  std::vector<tools::TTrackSpec> Tracks;
  const uint32_t Lengths[12] = {300, 225, 600, 1, 40, 75, 76, 149, 500, 80, 74, 213};
  for (uint32_t I = 0; I < 12; ++I) {
    tools::TTrackSpec Track;
    Track.Sectors = Lengths[I];
    Track.Source = "pattern " + std::to_string(I + 1);
    Tracks.push_back(Track);
  }
  Tracks[1].Pregap = 150; // belongs to track 1's range
  Tracks[2].Data = true;
  Tracks[6].Pregap = 33;
  Tracks[11].Pregap = 2;
  return Tracks;
}

class CDInDiscTest : public ::testing::Test {
protected:
  void SetUp() override {
    Layout = tools::WriteDiscImage(TwelveTracks(), Images.File("album.cue"));
    WriteDrivesIni(Environment->Config.Path(), {Layout.CueFile});
    Input.reset(new TCDIn(nullptr));
  }

  // The track's range on the image: from its INDEX 01 to the next track's.
  std::vector<uint8_t> ImageBytes(int32_t Track) const {
    const size_t I = static_cast<size_t>(Track - 1);
    const uint32_t End = I + 1 < Layout.Starts.size() ? Layout.Starts[I + 1] : Layout.LeadOut;
    return BinSectors(Layout.BinFile, Layout.Starts[I], End);
  }

  // One run of a writer on the track; the error text of the run, empty when it went well.
  std::string Rip(int32_t Track, std::vector<uint8_t>& Received) {
    return RipTracks(*Input, Track, Track, Received);
  }

  TTempDir Images;
  tools::TDiscLayout Layout;
  TComponentPtr<TCDIn> Input;
};

TEST_F(CDInDiscTest, TheTableOfContentsOfTwelveTracks) {
  EXPECT_EQ(Input->DrivesCount(), 1);
  EXPECT_EQ(Input->Status(), drReady);
  ASSERT_EQ(Input->TracksCount(), 12);
  const std::vector<tools::TTrackSpec> Specs = TwelveTracks();
  for (int32_t Track = 1; Track <= 12; ++Track) {
    SCOPED_TRACE(Track);
    const size_t I = static_cast<size_t>(Track - 1);
    // The pregap of the next track counts to this one.
    const uint32_t Sectors = Specs[I].Sectors + (I + 1 < Specs.size() ? Specs[I + 1].Pregap : 0);
    const TTrackInfo Info = Input->Tracks(Track);
    EXPECT_EQ(Info.Minutes * 4500u + Info.Seconds * 75u + Info.Frames, Sectors);
    EXPECT_EQ(Info.IsData != 0, Specs[I].Data);
    Input->SetStartTrack(Track);
    Input->SetEndTrack(Track);
    EXPECT_EQ(Input->GetTotalSamples(), int64_t{Sectors} * 588);
  }
}

TEST_F(CDInDiscTest, TheTableOfContentsHasEveryTracksStartAndTheLeadOut) {
  const std::vector<TTocEntry> Toc = Input->TableOfContents();
  ASSERT_EQ(Toc.size(), 13u);
  const std::vector<tools::TTrackSpec> Specs = TwelveTracks();
  for (size_t I = 0; I < 12; ++I) {
    EXPECT_EQ(Toc[I].Track, I + 1);
    EXPECT_EQ(Toc[I].Start, static_cast<int32_t>(Layout.Starts[I]));
    EXPECT_EQ(Toc[I].IsData, Specs[I].Data);
    EXPECT_EQ(Toc[I].Pregap,
              Specs[I].Pregap > 0 ? static_cast<int32_t>(Layout.Starts[I] - Specs[I].Pregap) : -1);
  }
  EXPECT_EQ(Toc[12].Track, 0xAA);
  EXPECT_EQ(Toc[12].Start, static_cast<int32_t>(Layout.LeadOut));
  EXPECT_FALSE(Toc[12].IsData);
  EXPECT_EQ(Toc[12].Pregap, -1);
}

TEST_F(CDInDiscTest, TheDiscsOwnTextIsReadWhileTheTableIsAsked) {
  tools::TCueText Text;
  Text.Catalog = "0724384260729";
  Text.Album = {"Album", "Artist", "", ""};
  Text.Tracks = {{"One", "", "Writer", "USRC17607839"}, {"Two \xE2\x98\x83", "", "", ""}};
  Layout = tools::WriteDiscImage(TwelveTracks(), Images.File("text.cue"), Text);
  WriteDrivesIni(Environment->Config.Path(), {Layout.CueFile});
  // The text is read on another thread, as the window does, while this one asks for the table.
  platform::TDiscText Read;
  std::thread Reader([&] { Read = Input->DiscText(); });
  EXPECT_EQ(Input->TracksCount(), 12);
  Reader.join();
  EXPECT_EQ(Read.Catalog, "0724384260729");
  EXPECT_EQ(Read.Album.Title, "Album");
  EXPECT_EQ(Read.Album.Performer, "Artist");
  ASSERT_EQ(Read.Tracks.size(), 12u);
  EXPECT_EQ(Read.Tracks[0].Title, "One");
  EXPECT_EQ(Read.Tracks[0].Songwriter, "Writer");
  EXPECT_EQ(Read.Tracks[0].Isrc, "USRC17607839");
  EXPECT_EQ(Read.Tracks[1].Title, "Two \xE2\x98\x83");
  EXPECT_EQ(Read.Tracks[11].Title, "");

  // No disc, no text and no table.
  WriteDrivesIni(Environment->Config.Path(), {Images.File("missing.cue")});
  EXPECT_TRUE(Input->DiscText().Tracks.empty());
  EXPECT_TRUE(Input->TableOfContents().empty());
}

TEST_F(CDInDiscTest, EveryAudioTrackRipsToTheImageBytesOfItsRange) {
  for (int32_t Track = 1; Track <= 12; ++Track) {
    SCOPED_TRACE(Track);
    std::vector<uint8_t> Received;
    const std::string Error = Rip(Track, Received);
    if (Track == 3) {
      EXPECT_EQ(Error, "Trying to rip a data track");
      continue;
    }
    EXPECT_EQ(Error, "");
    const std::vector<uint8_t> Expected = ImageBytes(Track);
    ASSERT_EQ(Received.size(), Expected.size());
    EXPECT_TRUE(Received == Expected);
  }
}

TEST_F(CDInDiscTest, ARemovedImageIsADriveThatIsNotReady) {
  std::filesystem::remove(Layout.BinFile);
  std::filesystem::remove(Layout.CueFile);
  EXPECT_EQ(Input->Status(), drNotReady);
  std::vector<uint8_t> Received;
  EXPECT_EQ(Rip(1, Received), "The drive is not ready");
  EXPECT_TRUE(Received.empty());
}

TEST_F(CDInDiscTest, AnImageRemovedDuringARipEndsTheRunWithAnError) {
  Input->SetStartTrack(9);
  Input->SetEndTrack(9);
  TComponentPtr<TTestSink> Sink(new TTestSink(nullptr, 10000));
  Sink->SetInput(Input.get());
  Sink->OnPass = [&](int Pass) {
    if (Pass == 2)
      std::filesystem::remove(Layout.BinFile);
  };
  Sink->Run();
  EXPECT_TRUE(PumpUntil([&] { return !Sink->Running(); }));
  EXPECT_EQ(Sink->ExceptionText(), "The disc was removed or changed during the rip");
  EXPECT_LT(Sink->Received().size(), 500u * 2352);
  EXPECT_FALSE(Input->Busy());
}

TEST_F(CDInDiscTest, TheWindowsPollingDuringARipChangesNothing) {
  std::vector<uint8_t> Quiet;
  ASSERT_EQ(Rip(9, Quiet), "");

  Input->SetStartTrack(9);
  Input->SetEndTrack(9);
  TComponentPtr<TTestSink> Sink(new TTestSink(nullptr, 10000));
  Sink->SetInput(Input.get());
  std::atomic<bool> Polling{true};
  std::atomic<int> Polls{0};
  // A second thread reads the table all the time while the worker rips.
  std::thread Poller([&] {
    while (Polling) {
      EXPECT_EQ(Input->TracksCount(), 12);
      EXPECT_EQ(Input->Tracks(9).Frames, 500 % 75);
      ++Polls;
    }
  });
  // The worker goes on only once the poller has read the table in the middle of the rip.
  Sink->OnPass = [&](int Pass) {
    while (Pass == 2 && Polls < 20)
      std::this_thread::yield();
  };
  Sink->Run();
  EXPECT_TRUE(PumpUntil([&] { return !Sink->Running(); }));
  Polling = false;
  Poller.join();
  EXPECT_EQ(Sink->ExceptionText(), "");
  EXPECT_TRUE(Sink->Received() == Quiet);
}

// TCDIn on simulated drives: the secure path of a physical drive, as the window rips it.
class CDInDriveTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Audio, audio, then a data track in a second session: an Enhanced CD.
    Layout = tools::WriteDiscImage({{false, 600, 0, "pattern 31"},
                                    {false, 450, 0, "pattern 32"},
                                    {true, 100, platform::SessionGapSectors, ""}},
                                   Images.File("cdplus.cue"));
    // The settings file is written at the input's start; the keys of a user stay.
    const std::string Settings = Environment->Config.File("tavrune/cdr.ini");
    std::filesystem::create_directories(Environment->Config.File("tavrune"));
    TIniFile(Settings).WriteString("ReadOffsets", "TAVRUNE CDPLUS", "-1164");
  }
  void TearDown() override { std::filesystem::remove(Environment->Config.File("tavrune/cdr.ini")); }

  void Insert(std::vector<std::pair<std::string, std::string>> Keys) {
    WriteDrivesIni(Environment->Config.Path(), {}, {{Layout.CueFile, std::move(Keys)}});
    Input.reset(new TCDIn(nullptr));
    const int32_t Physical = static_cast<int32_t>(
        std::ranges::count(platform::CDDrives(), false, &platform::TDriveInfo::Virtual));
    Input->SetCurrentDrive(Physical);
    Input->SetStartTrack(2);
    Input->SetEndTrack(2);
  }

  TTempDir Images;
  tools::TDiscLayout Layout;
  TComponentPtr<TCDIn> Input;
};

TEST_F(CDInDriveTest, TheLastAudioTrackOfAnEnhancedCdEndsWithItsSessionAndRipsExactly) {
  Insert({{"Model", "TAVRUNE CDPLUS"}, {"Offset", "-1164"}, {"Sessions", "2"}});
  EXPECT_EQ(Input->DriveIdentity(), "TAVRUNE CDPLUS");
  ASSERT_EQ(Input->TracksCount(), 3);
  const TTrackInfo Info = Input->Tracks(2);
  EXPECT_EQ(Info.Minutes * 4500 + Info.Seconds * 75 + Info.Frames, 450) << "not the gap's 2:32";
  EXPECT_EQ(Input->GetTotalSamples(), 450 * 588);

  TComponentPtr<TTestSink> Sink(new TTestSink(nullptr, 10000));
  Sink->SetInput(Input.get());
  Sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return !Sink->Running(); }));
  EXPECT_EQ(Sink->ExceptionText(), "");
  EXPECT_TRUE(Sink->Received() == BinSectors(Layout.BinFile, 600, 1050));

  const TCDRipReport Rip = Input->LastRip();
  EXPECT_EQ(Rip.Drive, "TAVRUNE CDPLUS");
  EXPECT_EQ(Rip.ReadMode, rmSecure);
  EXPECT_EQ(Rip.ReadOffset, -1164);
  EXPECT_EQ(Rip.OffsetSource, osSettings);
  EXPECT_EQ(Rip.FirstSector, 600);
  EXPECT_EQ(Rip.EndSector, 1050);
  EXPECT_EQ(Rip.SuspiciousSectors, std::vector<int32_t>{});
  EXPECT_EQ(Rip.SectorsDelivered, 450);
  EXPECT_GE(Rip.SectorsRead, 900);
}

TEST_F(CDInDriveTest, SuspiciousSectorsReachTheInputsReport) {
  Insert({{"Errors", "700,702"}, {"Sessions", "2"}, {"FailMs", "0"}});
  TComponentPtr<TTestSink> Sink(new TTestSink(nullptr, 10000));
  Sink->SetInput(Input.get());
  Sink->Run();
  ASSERT_TRUE(PumpUntil([&] { return !Sink->Running(); }, 60000));
  EXPECT_EQ(Sink->ExceptionText(), "") << "the track is ripped with what could be read";
  EXPECT_EQ(Sink->Received().size(), 450u * 2352);
  EXPECT_EQ(Input->LastRip().SuspiciousSectors, (std::vector<int32_t>{700, 702}));
  EXPECT_EQ(Input->LastRip().OffsetSource, osUnknown);
}

// Paranoia cannot take a drive that reads no audio at all: the rip fails with the drive's
// reason, not with a number of the library.
TEST_F(CDInDriveTest, ADriveThatReadsNoAudioSaysWhy) {
  Insert({{"Sessions", "2"}});
  RefuseAudioReads(Layout.BinFile);
  TComponentPtr<TTestSink> Sink(new TTestSink(nullptr, 10000));
  Sink->SetInput(Input.get());
  Sink->Run();
  EXPECT_TRUE(PumpUntil([&] { return !Sink->Running(); }));
  RefuseAudioReads("");
  EXPECT_EQ(Sink->ExceptionText(),
            "The drive cannot read the disc: Could not read any data from drive (Input/output "
            "error)");
  EXPECT_TRUE(Sink->Received().empty());
  EXPECT_FALSE(Input->Busy());
}

// A sector that never reads, each command of it taking half a second, a budget for hours, and
// a drive at 2 x: a stop of the output interrupts the drive's reads after the command under
// way, and the file is finished with what was read.
TEST_F(CDInDriveTest, StoppingTheOutputWhileASectorIsReadAgainEndsWithinASecond) {
  TIniFile(Environment->Config.File("tavrune/cdr.ini"))
      .WriteString("CD-ROM", "nReadRetries", "100000");
  Insert({{"Errors", "605"}, {"Speed", "2"}, {"FailMs", "500"}});
  TComponentPtr<TTestSink> Sink(new TTestSink(nullptr, 10000));
  Sink->SetInput(Input.get());
  Sink->Run();
  PumpFor(1500);
  ASSERT_TRUE(Sink->Running());
  const auto Stopping = std::chrono::steady_clock::now();
  Sink->Stop(false);
  EXPECT_LT(std::chrono::steady_clock::now() - Stopping, std::chrono::seconds(1));
  EXPECT_FALSE(Sink->Running());
  EXPECT_FALSE(Input->Busy());
  EXPECT_EQ(Sink->StoppedDoneCount, 1);
}

// A disc with what collectors keep, as an image and in a simulated drive: track 0 before track
// 1, pregaps, index points and control bits, and what the log names.
class CDInKeptDiscTest : public ::testing::Test {
protected:
  void SetUp() override { Kept = WriteKeptDisc(Images.File("kept.cue")); }

  void InsertImage() {
    WriteDrivesIni(Environment->Config.Path(), {Kept.CueFile});
    Input.reset(new TCDIn(nullptr));
  }
  void InsertDrive(std::vector<std::pair<std::string, std::string>> Keys) {
    WriteDrivesIni(Environment->Config.Path(), {}, {{Kept.CueFile, std::move(Keys)}});
    Input.reset(new TCDIn(nullptr));
    Input->SetCurrentDrive(static_cast<int32_t>(
        std::ranges::count(platform::CDDrives(), false, &platform::TDriveInfo::Virtual)));
  }

  std::vector<uint8_t> Rip(int32_t Start, int32_t End) {
    std::vector<uint8_t> Received;
    EXPECT_EQ(RipTracks(*Input, Start, End, Received), "");
    return Received;
  }

  static std::vector<TKeptTrack> Kepts(const TCDDiscLayout& Layout) {
    std::vector<TKeptTrack> Tracks;
    for (const TCDTrackLayout& Track : Layout.Tracks) {
      TKeptTrack Kept{
          Track.Pregap, {}, static_cast<uint8_t>(Track.TocControl | std::max(Track.QControl, 0))};
      for (const platform::TTrackIndex& Index : Track.Indexes)
        Kept.Indexes.emplace_back(Index.Number, Index.Lsn);
      Tracks.push_back(Kept);
    }
    return Tracks;
  }

  TTempDir Images;
  tools::TDiscLayout Kept;
  TComponentPtr<TCDIn> Input;
};

TEST_F(CDInKeptDiscTest, ADiscWithAHiddenTrackRipsItAsTrack0) {
  OverwriteSectors(Kept, 0, HiddenAudio("noise 3", 32));
  InsertImage();
  EXPECT_EQ(Input->HiddenSectors(), 32);
  const TTrackInfo Info = Input->Tracks(0);
  EXPECT_EQ(Info.Minutes * 4500 + Info.Seconds * 75 + Info.Frames, 32);
  EXPECT_EQ(Input->TableOfContents()[0].Pregap, 0);
  const TCDHiddenTrack Hidden = Input->ScanHiddenTrack();
  EXPECT_EQ(Hidden.Kind, haAudio);
  EXPECT_EQ(Hidden.FirstSector, 0);
  EXPECT_EQ(Hidden.EndSector, 32);
  EXPECT_EQ(Hidden.FirstSound, 0);
  EXPECT_EQ(Hidden.Error, "");
  EXPECT_TRUE(Rip(0, 0) == BinSectors(Kept.BinFile, 0, 32));
  // The disc as one: from the hidden track to the last audio track's end.
  EXPECT_TRUE(Rip(0, 4) == BinSectors(Kept.BinFile, 0, Kept.Starts[4]));
}

TEST_F(CDInKeptDiscTest, AnImagesCueSheetGivesItsLayoutAndADriveItsSubchannel) {
  InsertImage();
  EXPECT_EQ(Input->ScanHiddenTrack().Kind, haSilence);
  TCDDiscLayout Layout = Input->DiscLayout();
  EXPECT_EQ(Layout.Source, lsCueSheet);
  EXPECT_EQ(Kepts(Layout), KeptDiscExpected(Kept));
  ASSERT_EQ(Layout.Tracks.size(), 5u);
  EXPECT_TRUE(Layout.Tracks[2].PreEmphasis && Layout.Tracks[2].CopyPermitted);
  EXPECT_FALSE(Layout.Tracks[1].PreEmphasis || Layout.Tracks[1].CopyPermitted);
  EXPECT_EQ(Input->DriveRevision(), "");
  const TCDLibraryVersions Versions = Input->LibraryVersions();
  EXPECT_EQ(Versions.Cdio + "\n", CheckedOutput("pkg-config --modversion libcdio"));
  EXPECT_EQ(Versions.Paranoia + "\n", CheckedOutput("pkg-config --modversion libcdio_paranoia"));

  InsertDrive({{"TocFlags", "0"}, {"Revision", "1.08"}});
  EXPECT_EQ(Input->DriveRevision(), "1.08");
  Layout = Input->DiscLayout();
  EXPECT_EQ(Layout.Source, lsToc);
  EXPECT_FALSE(Layout.Tracks[2].PreEmphasis) << "not in the table";
  // A search stopped before it began keeps nothing.
  int32_t Abort = 1;
  EXPECT_EQ(Input->SearchDiscLayout(&Abort).Source, lsToc);
  Abort = 0;
  Layout = Input->SearchDiscLayout(&Abort);
  EXPECT_EQ(Layout.Source, lsSubchannel);
  EXPECT_EQ(Kepts(Layout), KeptDiscExpected(Kept));
  EXPECT_TRUE(Layout.Tracks[2].PreEmphasis);
  EXPECT_EQ(Layout.Tracks[2].TocControl, 0);
  EXPECT_GT(Layout.Commands, 0);
  EXPECT_EQ(Layout.SectorsRead, Layout.Commands);
  EXPECT_EQ(Layout.Unresolved, 0);
  EXPECT_EQ(Input->TableOfContents()[1].Pregap, Layout.Tracks[1].Pregap);
  EXPECT_EQ(Kepts(Input->DiscLayout()), KeptDiscExpected(Kept)) << "kept for the disc";
  EXPECT_EQ(Input->ScanHiddenTrack().Kind, haSilence);
}

} // namespace
