// The library on simulated drives: the path of a physical drive (paranoia's set-up, its
// re-reads, the read offset, the abort, the report), with only the drive's sector reads
// simulated.
#include "tests/libs/cdrip/DriveTest.h"

#include <atomic>
#include <thread>
#include <tuple>

namespace {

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

TEST_F(CDRipDriveTest, ADriveWithoutAKeyIsReadWithOffset0AndTakesTheFirstKeyFoundAtTheNextRip) {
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

  // AccurateRip's list of drives, then an offset it found on two discs, then the user's own:
  // each key found goes before the ones above it.
  TIniFile(Settings).WriteString("AccurateRipOffsets", "TAVRUNE SIMDRIVE", "+30");
  EXPECT_TRUE(Rip(Start(2), End(2)).Bytes == Audio(Start(2), End(2), 30));
  EXPECT_EQ(Report().nReadOffset, 30);
  EXPECT_EQ(Report().nOffsetSource, CDRIP_OFFSET_ACCURATERIP);
  const struct {
    const char* Section;
    const char* Value;
    int32_t Offset, Source;
  } Keys[] = {{"DetectedOffsets", "+31", 31, CDRIP_OFFSET_DETECTED},
              {"ReadOffsets", "29", 29, CDRIP_OFFSET_SETTINGS},
              {"AccurateRipOffsets", "+40", 29, CDRIP_OFFSET_SETTINGS}};
  for (const auto& Key : Keys) {
    SCOPED_TRACE(Key.Section);
    TIniFile(Settings).WriteString(Key.Section, "TAVRUNE SIMDRIVE", Key.Value);
    ASSERT_EQ(CR_GetReadOffset(&Offset, &Source), CDRIP_OK);
    EXPECT_EQ(Offset, Key.Offset);
    EXPECT_EQ(Source, Key.Source);
  }
  EXPECT_EQ(Rip(Start(2), End(2)).LastResult, CDRIP_OK);
  EXPECT_EQ(Report().nReadOffset, 29);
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
          {"Scratch", std::to_string(Scratch) + "-" + std::to_string(Scratch + 4)},
          {"FailMs", "0"}});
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

// A burst reads each sector once, in order, at the drive's offset. A sector that fails is tried
// again, and only sectors that never read are suspicious: a scratch, or a flaky sector read
// wrong the first time, passes unseen, which is why a burst has to be proven by its checksums.
TEST_F(CDRipDriveTest, ABurstReadsEachSectorOnceAndReportsOnlySectorsThatNeverRead) {
  Init("[ReadOffsets]\nTAVRUNE SIMDRIVE=+667\n");
  Insert({{"Offset", "+667"}});
  ASSERT_EQ(CR_SetReadMode(CDRIP_READ_BURST), CDRIP_OK);
  int32_t Mode = -1;
  ASSERT_EQ(CR_GetReadMode(&Mode), CDRIP_OK);
  EXPECT_EQ(Mode, CDRIP_READ_BURST);
  for (int32_t Track = 1; Track <= 4; ++Track) {
    SCOPED_TRACE(Track);
    const TRip Result = Rip(Start(Track), End(Track));
    EXPECT_EQ(Result.LastResult, CDRIP_OK);
    EXPECT_TRUE(Result.Bytes == Audio(Start(Track), End(Track), 667));
    const CDRIPREPORT Done = Report();
    EXPECT_EQ(Done.nReadMode, CDRIP_READ_BURST);
    EXPECT_EQ(Done.nSuspicious, 0);
    EXPECT_EQ(Done.nSectorsDelivered, End(Track) - Start(Track));
    // The offset moves the range by part of a sector: at most one more is read.
    EXPECT_LE(Done.nSectorsRead, Done.nSectorsDelivered + 1);
  }

  Init();
  const int32_t Errors = Start(2) + 100, Flaky = Start(2) + 400, Scratch = Start(2) + 700;
  Insert({{"Errors", std::to_string(Errors) + "-" + std::to_string(Errors + 2)},
          {"Flaky", std::to_string(Flaky) + "-" + std::to_string(Flaky + 1) + ":3"},
          {"Scratch", std::to_string(Scratch) + "-" + std::to_string(Scratch + 4)},
          {"FailMs", "0"}});
  ASSERT_EQ(CR_SetReadMode(CDRIP_READ_BURST), CDRIP_OK) << "CR_Init forgets the mode";
  const TRip Result = Rip(Start(2), End(2));
  EXPECT_EQ(Result.LastResult, CDRIP_OK);
  ASSERT_EQ(Result.Bytes.size(), size_t(End(2) - Start(2)) * Sector);
  EXPECT_EQ(Suspicious(), (std::vector<int32_t>{Errors, Errors + 1, Errors + 2}));
  const std::vector<uint8_t> Truth = Audio(Start(2), End(2), 0);
  for (int32_t Lsn = Start(2); Lsn < End(2); ++Lsn) {
    const size_t At = size_t(Lsn - Start(2)) * Sector;
    const bool Same =
        std::equal(Truth.begin() + At, Truth.begin() + At + Sector, Result.Bytes.begin() + At);
    const bool Damaged = (Errors <= Lsn && Lsn <= Errors + 2) || Lsn == Flaky || Lsn == Flaky + 1 ||
                         (Scratch <= Lsn && Lsn <= Scratch + 4);
    EXPECT_EQ(Same, !Damaged) << Lsn;
  }
  // Once each, but for the 20 commands of each sector that fails: the one of 25 sectors that
  // failed (each command's sectors count), and 19 of it alone.
  const CDRIPREPORT Done = Report();
  EXPECT_EQ(Done.nSectorsRead, Done.nSectorsDelivered - 3 + 3 * 19 + (25 + 24 + 23));

  // The settings may force secure reading whatever is asked.
  TIniFile(Settings).WriteString("CD-ROM", "bSecureOnly", "1");
  ASSERT_EQ(CR_GetReadMode(&Mode), CDRIP_OK);
  EXPECT_EQ(Mode, CDRIP_READ_SECURE);
  EXPECT_TRUE(Rip(Start(1), End(1)).Bytes == Audio(Start(1), End(1), 0));
  EXPECT_EQ(Report().nReadMode, CDRIP_READ_SECURE);
  EXPECT_EQ(CR_SetReadMode(CDRIP_READ_DIRECT), CDRIP_ERR_RANGE);
}

// A slow drive, a sector that never reads, each command that fails taking a second (the
// drive's own retries), and a budget that would last for hours: an abort ends the chunk
// within the command under way.
TEST_F(CDRipDriveTest, AnAbortEndsTheChunkWithinTheCommandUnderWayWhileASectorIsReadAgain) {
  Init("[CD-ROM]\nnReadRetries=100000\n");
  Insert({{"Errors", std::to_string(Start(1) + 10)}, {"Speed", "4"}, {"FailMs", "1000"}});
  int32_t Abort = 0;
  std::atomic<bool> Done{false};
  TClock::time_point Aborted;
  std::thread Stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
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
  // A second for the command under way, and a generous one more.
  EXPECT_LT(Ended - Aborted, std::chrono::seconds(2));
  EXPECT_GT(Report().nSectorsRead, 10) << "the drive was being read";
}

// What the drive gave, and the report after every chunk, of tracks 2 to 4.
struct TSeen {
  std::vector<TRip> Rips;
  std::vector<std::tuple<int32_t, int32_t, int64_t, int64_t, int32_t>> Reports;
  std::vector<std::vector<int32_t>> Suspicious;
};

// Reading ahead changes nothing of what a rip gives or reports: on a damaged disc (its read
// errors, scratches and flaky sectors in tracks 2 and 3, an offset that reaches the lead-out
// in track 4) every track gives the same bytes, chunk by chunk, with the same reports, as when
// each chunk is read when asked. The ring of one chunk wraps at every chunk.
TEST_F(CDRipDriveTest, ReadingAheadGivesTheBytesAndReportsOfReadingWhenAsked) {
  const int32_t Errors = Start(2) + 100, Scratch = Start(2) + 700, Flaky = Start(3) + 50;
  const TKeys Damage = {{"Errors", std::to_string(Errors) + "-" + std::to_string(Errors + 4)},
                        {"Scratch", std::to_string(Scratch) + "-" + std::to_string(Scratch + 2)},
                        {"Flaky", std::to_string(Flaky) + "-" + std::to_string(Flaky + 2) + ":3"},
                        {"Offset", "+667"},
                        {"FailMs", "0"}};
  const auto RipAll = [&](const std::string& Chunking) {
    Init("[ReadOffsets]\nTAVRUNE SIMDRIVE=+667\n[CD-ROM]\n" + Chunking);
    // A drive of its own, so that its scratches and flaky sectors start afresh.
    Insert({});
    Insert(Damage);
    TSeen Seen;
    for (int32_t Track = 2; Track <= 4; ++Track) {
      Seen.Rips.push_back(Rip(Start(Track), End(Track), CDRIP_MAX_CHUNK_BYTES, [&](int) {
        const CDRIPREPORT Now = Report();
        Seen.Reports.emplace_back(Now.nReadMode, Now.nReadOffset, Now.nSectorsRead,
                                  Now.nSectorsDelivered, Now.nSuspicious);
      }));
      Seen.Suspicious.push_back(Suspicious());
    }
    return Seen;
  };
  for (const std::string Chunking : {"nReadSectors=75\n", "nReadSectors=13\n"}) {
    SCOPED_TRACE(Chunking);
    const TSeen WhenAsked = RipAll(Chunking + "nReadAhead=0\n");
    const TSeen Ahead =
        RipAll(Chunking + (Chunking == "nReadSectors=75\n" ? "" : "nReadAhead=31\n"));
    ASSERT_EQ(Ahead.Rips.size(), WhenAsked.Rips.size());
    for (size_t I = 0; I < Ahead.Rips.size(); ++I) {
      SCOPED_TRACE(I + 2);
      EXPECT_EQ(Ahead.Rips[I].LastResult, CDRIP_OK);
      EXPECT_EQ(Ahead.Rips[I].Chunks, WhenAsked.Rips[I].Chunks);
      EXPECT_TRUE(Ahead.Rips[I].Bytes == WhenAsked.Rips[I].Bytes);
    }
    EXPECT_EQ(Ahead.Reports, WhenAsked.Reports);
    EXPECT_EQ(Ahead.Suspicious, WhenAsked.Suspicious);
    // The damage was there to be read.
    EXPECT_GE(WhenAsked.Suspicious[0].size(), 8u);
    EXPECT_GT(std::get<2>(WhenAsked.Reports.back()), std::get<3>(WhenAsked.Reports.back()));
  }
}

// A failure reaches the caller at the chunk where it happened: the chunks read before it come
// first, whole, and every chunk after it fails the same.
TEST_F(CDRipDriveTest, AFailureReadAheadComesAtItsChunk) {
  Init();
  Insert({{"Speed", "8"}});
  int32_t Size = CDRIP_MAX_CHUNK_BYTES, Bytes = 0, Abort = 0;
  ASSERT_EQ(CR_OpenRipper(&Size, Start(1), End(1)), CDRIP_OK);
  std::vector<uint8_t> Buffer(CDRIP_MAX_CHUNK_BYTES), Got;
  ASSERT_EQ(CR_RipChunk(Buffer.data(), &Bytes, &Abort), CDRIP_OK);
  Got.insert(Got.end(), Buffer.begin(), Buffer.begin() + Bytes);
  // The drive reads on while the caller is away; then its disc is gone.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  WriteDrivesIni(Dir.Path(), {});
  int32_t Result;
  while ((Result = CR_RipChunk(Buffer.data(), &Bytes, &Abort)) == CDRIP_OK && Bytes > 0)
    Got.insert(Got.end(), Buffer.begin(), Buffer.begin() + Bytes);
  EXPECT_EQ(Result, CDRIP_ERR_MEDIUM_CHANGED);
  EXPECT_EQ(Bytes, 0);
  EXPECT_GT(Got.size(), size_t{75 * Sector}) << "chunks read before the change still came";
  EXPECT_LT(Got.size(), size_t(End(1) - Start(1)) * Sector);
  EXPECT_TRUE(Got == Audio(Start(1), Start(1) + static_cast<int32_t>(Got.size() / Sector), 0));
  EXPECT_EQ(CR_RipChunk(Buffer.data(), &Bytes, &Abort), CDRIP_ERR_MEDIUM_CHANGED);
  EXPECT_EQ(Report().nSectorsDelivered, static_cast<int64_t>(Got.size() / Sector));
  EXPECT_EQ(CR_CloseRipper(), CDRIP_OK);
}

// An abort while the caller encodes, the read thread stuck re-reading a sector that never
// reads (near the track's end: paranoia reads that far ahead of the sectors it hands out):
// the abort word or CR_CloseRipper ends the read within a second. The chunks read before it
// still come, then the abort.
TEST_F(CDRipDriveTest, AnAbortEndsTheReadAheadWithinASecondWhileTheCallerIsAway) {
  for (const auto& [Mode, ByClosing] : {std::pair{CDRIP_READ_SECURE, false},
                                        {CDRIP_READ_SECURE, true},
                                        {CDRIP_READ_BURST, false},
                                        {CDRIP_READ_BURST, true}}) {
    SCOPED_TRACE(ByClosing ? "closing" : "the abort word");
    SCOPED_TRACE(Mode == CDRIP_READ_BURST ? "a burst" : "secure");
    // Room for the whole track, so that the thread is reading when the abort comes.
    Init("[CD-ROM]\nnReadRetries=100000\nnReadAhead=4096\n");
    ASSERT_EQ(CR_SetReadMode(Mode), CDRIP_OK);
    Insert({{"Errors", std::to_string(Start(1) + 1400)}, {"Speed", "40"}, {"FailMs", "100"}});
    int32_t Size = CDRIP_MAX_CHUNK_BYTES, Bytes = 0, Abort = 0;
    ASSERT_EQ(CR_OpenRipper(&Size, Start(1), End(1)), CDRIP_OK);
    std::vector<uint8_t> Buffer(CDRIP_MAX_CHUNK_BYTES);
    ASSERT_EQ(CR_RipChunk(Buffer.data(), &Bytes, &Abort), CDRIP_OK);
    ASSERT_EQ(Bytes, 75 * Sector);
    // The read thread is at the bad sector by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (ByClosing) {
      const TClock::time_point Began = TClock::now();
      EXPECT_EQ(CR_CloseRipper(), CDRIP_OK);
      EXPECT_LT(TClock::now() - Began, std::chrono::seconds(1));
      continue;
    }
    __atomic_store_n(&Abort, 1, __ATOMIC_RELAXED);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Cleared again: a read still going would go on re-reading, and the chunk after those read
    // would wait for it until the watchdog aborts once more.
    __atomic_store_n(&Abort, 0, __ATOMIC_RELAXED);
    std::atomic<bool> Done{false};
    std::thread Watchdog([&] {
      for (int I = 0; I < 50 && !Done; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      __atomic_store_n(&Abort, 1, __ATOMIC_RELAXED);
    });
    const TClock::time_point Began = TClock::now();
    int32_t Result, Chunks = 1;
    while ((Result = CR_RipChunk(Buffer.data(), &Bytes, &Abort)) == CDRIP_OK && Bytes > 0)
      ++Chunks;
    const TClock::duration Took = TClock::now() - Began;
    Done = true;
    Watchdog.join();
    EXPECT_EQ(Result, CDRIP_ERR_ABORTED);
    EXPECT_LT(Took, std::chrono::seconds(1)) << "the read had ended before the word was cleared";
    EXPECT_EQ(CR_CloseRipper(), CDRIP_OK);
    EXPECT_EQ(Report().nSectorsDelivered, Chunks * 75) << "the chunks before the bad sector's";
    EXPECT_GT(Report().nSectorsRead, 1400) << "the drive was read up to the bad sector";
  }
}

// The window's timer asks for the table while a slow drive reads ahead, and while the caller
// waits for a chunk: its calls answer at once.
TEST_F(CDRipDriveTest, TheTableAnswersAtOnceWhileASlowDriveReads) {
  Init();
  Insert({{"Speed", "1"}});
  int32_t Abort = 0;
  std::thread Worker([&] { Rip(Start(1), End(1), CDRIP_MAX_CHUNK_BYTES, {}, &Abort); });
  // A chunk takes a second and more at 1 x.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int Round = 0; Round < 3; ++Round) {
    const TClock::time_point Began = TClock::now();
    EXPECT_EQ(CR_ReadToc(), CDRIP_OK);
    EXPECT_EQ(CR_GetNumTocEntries(), 4);
    EXPECT_EQ(CR_GetTocEntry(1).dwStartSector, static_cast<uint32_t>(Start(2)));
    EXPECT_EQ(CR_GetTrackEnd(3), End(4));
    int32_t State = -1;
    EXPECT_EQ(CR_IsMediaLoaded(&State), CDRIP_OK);
    EXPECT_EQ(State, 0);
    EXPECT_EQ(CR_IsAudioPlaying(), 0);
    EXPECT_LT(TClock::now() - Began, std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  __atomic_store_n(&Abort, 1, __ATOMIC_RELAXED);
  Worker.join();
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
