// The library on simulated drives: the path of a physical drive (paranoia's set-up, its
// re-reads, the read offset, the abort, the report), with only the drive's sector reads
// simulated.
#include "libs/cdrip/cdrip.h"

#include "platform/DriveRegistry.h"
#include "runtime/IniFile.h"
#include "tests/libs/cdrip/RipRange.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

namespace {

using TKeys = std::vector<std::pair<std::string, std::string>>;
using TClock = std::chrono::steady_clock;

constexpr int64_t Sector = platform::CDSectorBytes;

// Four tracks of patterns, 1 minute in all, so that every byte is known.
const std::vector<tools::TTrackSpec> FourTracks = {{false, 1500, 0, "pattern 1"},
                                                   {false, 1200, 0, "pattern 2"},
                                                   {false, 700, 20, "pattern 3"},
                                                   {false, 1100, 0, "pattern 4"}};

class CDRipDriveTest : public testing::Test {
protected:
  TTempDir Dir;
  const TScopedEnv ConfigHome{"XDG_CONFIG_HOME", Dir.Path().c_str()};
  const TScopedEnv Demo{"TAVRUNE_DEMO_DISC", Dir.File("no-demo.cue").c_str()};
  const int32_t Physical = static_cast<int32_t>(
      std::ranges::count(platform::CDDrives(), false, &platform::TDriveInfo::Virtual));
  const std::string Settings = Dir.File("cdr.ini");
  const tools::TDiscLayout Layout = tools::WriteDiscImage(FourTracks, Dir.File("disc.cue"));

  void TearDown() override { CR_DeInit(); }

  // The settings file with Text, then the loader's keys and CR_Init.
  void Init(std::string_view Text = "") {
    std::ofstream(Settings, std::ios::binary) << Text;
    TIniFile(Settings).WriteString("CD-ROM", "nActive", "0");
    ASSERT_EQ(CR_Init(Settings.c_str()), CDRIP_OK);
  }

  // One simulated drive of Cue with these keys, the active drive.
  void Insert(TKeys Keys, const std::string& Cue = "") {
    WriteDrivesIni(Dir.Path(), {}, {{Cue.empty() ? Layout.CueFile : Cue, std::move(Keys)}});
    ASSERT_EQ(CR_SetActiveCDROM(Physical), CDRIP_OK);
    ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  }

  int32_t Start(int32_t Track) const { return static_cast<int32_t>(Layout.Starts[Track - 1]); }
  int32_t End(int32_t Track) const {
    return Track < 4 ? Start(Track + 1) : static_cast<int32_t>(Layout.LeadOut);
  }

  // The disc's audio of [First, Last), with silence where a drive with this offset would have
  // to read before or after the disc.
  std::vector<uint8_t> Audio(int32_t First, int32_t Last, int32_t Offset) const {
    std::vector<uint8_t> Bytes = BinSectors(Layout.BinFile, First, Last);
    const int64_t DiscSamples = int64_t{Layout.LeadOut} * 588;
    for (int64_t Sample = int64_t{First} * 588; Sample < int64_t{Last} * 588; ++Sample)
      if (Sample + Offset < 0 || Sample + Offset >= DiscSamples)
        std::memset(&Bytes[static_cast<size_t>(Sample - int64_t{First} * 588) * 4], 0, 4);
    return Bytes;
  }

  static CDRIPREPORT Report() {
    CDRIPREPORT Result{};
    EXPECT_EQ(CR_GetRipReport(&Result), CDRIP_OK);
    return Result;
  }

  static std::vector<int32_t> Suspicious() {
    std::vector<int32_t> Sectors;
    for (int32_t I = 0; I < Report().nSuspicious; ++I)
      Sectors.push_back(CR_GetSuspiciousSector(I));
    EXPECT_EQ(CR_GetSuspiciousSector(Report().nSuspicious), -1);
    return Sectors;
  }
};

TEST_F(CDRipDriveTest, ReadOffsetsAreCorrectedOnEveryTrackAndTheDiscsEdgesAreSilent) {
  for (const int32_t Offset : {+667, -1164}) {
    SCOPED_TRACE(Offset);
    const std::string Key = Offset > 0 ? "PLEXTOR PX-716A" : "HL-DT-ST GH24NSD1";
    Init("[ReadOffsets]\n" + Key + "=" + (Offset > 0 ? "+" : "") + std::to_string(Offset) + "\n");
    Insert({{"Model", Key}, {"Offset", std::to_string(Offset)}});
    int32_t Read = 0, Source = -1;
    ASSERT_EQ(CR_GetReadOffset(&Read, &Source), CDRIP_OK);
    EXPECT_EQ(Read, Offset);
    EXPECT_EQ(Source, CDRIP_OFFSET_SETTINGS);
    for (int32_t Track = 1; Track <= 4; ++Track) {
      SCOPED_TRACE(Track);
      const TRip Result = Rip(Start(Track), End(Track));
      EXPECT_EQ(Result.LastResult, CDRIP_OK);
      EXPECT_TRUE(Result.Bytes == Audio(Start(Track), End(Track), Offset));
      const CDRIPREPORT Done = Report();
      EXPECT_EQ(std::string(Done.szDrive), Key);
      EXPECT_EQ(Done.nReadMode, CDRIP_READ_SECURE);
      EXPECT_EQ(Done.nReadOffset, Offset);
      EXPECT_EQ(Done.nOffsetSource, CDRIP_OFFSET_SETTINGS);
      EXPECT_EQ(Done.nSuspicious, 0);
      EXPECT_EQ(Done.nSectorsDelivered, End(Track) - Start(Track));
      // Paranoia reads every part twice to compare.
      EXPECT_GE(Done.nSectorsRead, 2 * Done.nSectorsDelivered);
    }
  }
}

TEST_F(CDRipDriveTest, ADriveWithoutAKeyIsReadWithOffset0AndTakesAKeyAtTheNextRip) {
  Init("[ReadOffsets]\nOTHER DRIVE=+6\n");
  Insert({{"Offset", "+30"}});
  char Identity[64];
  ASSERT_EQ(CR_GetDriveIdentity(Identity, sizeof Identity), CDRIP_OK);
  EXPECT_STREQ(Identity, "TAVRUNE SIMDRIVE");
  int32_t Offset = -1, Source = -1;
  ASSERT_EQ(CR_GetReadOffset(&Offset, &Source), CDRIP_OK);
  EXPECT_EQ(Offset, 0);
  EXPECT_EQ(Source, CDRIP_OFFSET_UNKNOWN);
  // Uncorrected, the rip is the drive's: the audio from 30 samples earlier.
  const std::vector<uint8_t> Before = BinSectors(Layout.BinFile, Start(2) - 1, End(2));
  EXPECT_TRUE(Rip(Start(2), End(2)).Bytes ==
              std::vector<uint8_t>(Before.begin() + (588 - 30) * 4, Before.end() - 30 * 4));
  EXPECT_EQ(Report().nOffsetSource, CDRIP_OFFSET_UNKNOWN);

  TIniFile(Settings).WriteString("ReadOffsets", "TAVRUNE SIMDRIVE", "+30");
  EXPECT_TRUE(Rip(Start(2), End(2)).Bytes == Audio(Start(2), End(2), 30));
  EXPECT_EQ(Report().nReadOffset, 30);
  EXPECT_EQ(Report().nOffsetSource, CDRIP_OFFSET_SETTINGS);
}

TEST_F(CDRipDriveTest, FlakySectorsReadRightAfterReReadsAndAreNotSuspicious) {
  Init();
  const int32_t Flaky = Start(2) + 300;
  Insert({{"Flaky", std::to_string(Flaky) + "-" + std::to_string(Flaky + 2) + ":3"}});
  const TRip Result = Rip(Start(2), End(2));
  EXPECT_EQ(Result.LastResult, CDRIP_OK);
  EXPECT_TRUE(Result.Bytes == Audio(Start(2), End(2), 0));
  EXPECT_EQ(Suspicious(), std::vector<int32_t>{});
}

// Sectors that fail and sectors that read wrong, in track 2: the rip ends, the other tracks are
// exact, and the suspicious sectors are where the damage is. A sector given up on is silence.
TEST_F(CDRipDriveTest, ErrorsAndScratchesAreReportedWhereTheyAreAndTheRipGoesOn) {
  Init();
  const int32_t Errors = Start(2) + 100, Scratch = Start(2) + 700, Single = Start(2) + 1000;
  Insert({{"Errors", std::to_string(Errors) + "-" + std::to_string(Errors + 9) + "," +
                         std::to_string(Single)},
          {"Scratch", std::to_string(Scratch) + "-" + std::to_string(Scratch + 4)}});
  std::vector<int32_t> Expected;
  for (int32_t I = 0; I < 10; ++I)
    Expected.push_back(Errors + I);
  for (int32_t I = 0; I < 5; ++I)
    Expected.push_back(Scratch + I);
  Expected.push_back(Single);

  const TClock::time_point Began = TClock::now();
  for (int32_t Track = 1; Track <= 4; ++Track) {
    SCOPED_TRACE(Track);
    const TRip Result = Rip(Start(Track), End(Track));
    EXPECT_EQ(Result.LastResult, CDRIP_OK);
    ASSERT_EQ(Result.Bytes.size(), size_t(End(Track) - Start(Track)) * Sector);
    if (Track != 2) {
      EXPECT_TRUE(Result.Bytes == Audio(Start(Track), End(Track), 0));
      EXPECT_EQ(Suspicious(), std::vector<int32_t>{});
      continue;
    }
    EXPECT_EQ(Suspicious(), Expected);
    // Every other sector of the track is exact.
    const std::vector<uint8_t> Truth = Audio(Start(2), End(2), 0);
    for (int32_t Lsn = Start(2); Lsn < End(2); ++Lsn) {
      const size_t At = size_t(Lsn - Start(2)) * Sector;
      const bool Same =
          std::equal(Truth.begin() + At, Truth.begin() + At + Sector, Result.Bytes.begin() + At);
      const bool Silent = std::all_of(Result.Bytes.begin() + At, Result.Bytes.begin() + At + Sector,
                                      [](uint8_t B) { return B == 0; });
      if (std::ranges::find(Expected, Lsn) == Expected.end()) {
        EXPECT_TRUE(Same) << Lsn;
      } else if (Lsn < Scratch || Lsn > Scratch + 4) {
        EXPECT_TRUE(Silent) << "a sector that never read is silence " << Lsn;
      }
    }
  }
  // The bound: well within the reads of a disc at 10 x realtime, sanitizers and all.
  EXPECT_LT(TClock::now() - Began, std::chrono::seconds(60));
}

TEST_F(CDRipDriveTest, ADriveCacheDoesNotHideAScratch) {
  Init();
  const int32_t Scratch = Start(3) + 200;
  Insert({{"Scratch", std::to_string(Scratch) + "-" + std::to_string(Scratch + 2)},
          {"Cache", "1024"}});
  const TRip Result = Rip(Start(3), End(3));
  EXPECT_EQ(Result.LastResult, CDRIP_OK);
  EXPECT_EQ(Suspicious(), (std::vector<int32_t>{Scratch, Scratch + 1, Scratch + 2}));
}

TEST_F(CDRipDriveTest, AnAbortEndsTheChunkWithinASecondWhileASectorIsReadAgain) {
  // A slow drive, a sector that never reads and a budget that would last for minutes.
  Init("[CD-ROM]\nnReadRetries=100000\n");
  Insert({{"Errors", std::to_string(Start(1) + 10)}, {"Speed", "4"}});
  int32_t Abort = 0;
  std::atomic<bool> Done{false};
  TClock::time_point Aborted;
  std::thread Stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Aborted = TClock::now();
    __atomic_store_n(&Abort, 1, __ATOMIC_RELAXED);
    for (int I = 0; I < 100 && !Done; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  const TRip Result = Rip(Start(1), End(1), CDRIP_MAX_CHUNK_BYTES, {}, &Abort);
  const TClock::time_point Ended = TClock::now();
  Done = true;
  Stopper.join();
  EXPECT_EQ(Result.LastResult, CDRIP_ERR_ABORTED);
  EXPECT_TRUE(Result.Bytes.empty()) << "the first chunk holds the sector that does not read";
  EXPECT_LT(Ended - Aborted, std::chrono::seconds(1));
  EXPECT_GT(Report().nSectorsRead, 10) << "the drive was being read";
}

TEST_F(CDRipDriveTest, AnEnhancedCdsLastAudioTrackEndsWithItsSession) {
  const std::vector<tools::TTrackSpec> Tracks = {{false, 900, 0, "pattern 7"},
                                                 {false, 800, 0, "pattern 8"},
                                                 {true, 300, platform::SessionGapSectors, ""}};
  const tools::TDiscLayout Enhanced = tools::WriteDiscImage(Tracks, Dir.File("cdplus.cue"));
  Init("[ReadOffsets]\nTAVRUNE SIMDRIVE=+667\n");
  Insert({{"Sessions", "2"}, {"Offset", "+667"}}, Enhanced.CueFile);
  ASSERT_EQ(CR_GetNumTocEntries(), 3);
  EXPECT_EQ(CR_GetTocEntry(2).dwStartSector, 1700u + platform::SessionGapSectors);
  EXPECT_EQ(CR_GetTrackEnd(0), 900);
  EXPECT_EQ(CR_GetTrackEnd(1), 1700) << "the session ends before the gap";
  EXPECT_EQ(CR_GetTrackEnd(2), static_cast<int32_t>(Enhanced.LeadOut));
  EXPECT_EQ(CR_GetTrackEnd(3), 0);

  const TRip Last = Rip(900, 1700);
  EXPECT_EQ(Last.LastResult, CDRIP_OK);
  std::vector<uint8_t> Expected = BinSectors(Enhanced.BinFile, 900, 1700);
  // The last 667 samples of the session only its lead-out could give.
  std::fill(Expected.end() - 667 * 4, Expected.end(), 0);
  EXPECT_TRUE(Last.Bytes == Expected);
  EXPECT_EQ(Report().nSuspicious, 0);
  EXPECT_EQ(Rip(900, 1701).OpenResult, CDRIP_ERR_RANGE) << "no drive reads the gap";
}

TEST_F(CDRipDriveTest, ADiscImageIsReadAsStoredWithoutAnOffset) {
  Init("[ReadOffsets]\nTAVRUNE SIMDRIVE=+667\n");
  WriteDrivesIni(Dir.Path(), {Layout.CueFile});
  ASSERT_EQ(CR_SetActiveCDROM(Physical), CDRIP_OK);
  char Identity[8] = "x";
  ASSERT_EQ(CR_GetDriveIdentity(Identity, sizeof Identity), CDRIP_OK);
  EXPECT_STREQ(Identity, "");
  EXPECT_TRUE(Rip(Start(1), End(1)).Bytes == BinSectors(Layout.BinFile, Start(1), End(1)));
  const CDRIPREPORT Done = Report();
  EXPECT_EQ(Done.nReadMode, CDRIP_READ_DIRECT);
  EXPECT_EQ(Done.nReadOffset, 0);
  EXPECT_EQ(Done.nSectorsRead, Done.nSectorsDelivered);
}

} // namespace
