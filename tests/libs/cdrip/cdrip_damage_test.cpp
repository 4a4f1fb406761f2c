// A damaged disc in a simulated drive that answers as a physical drive does: a command of
// several sectors delivers all of them or fails as a whole, after the time the drive's own
// retries take. One bad sector silences only itself and costs its budget of commands, a
// clean track costs the same beside a damaged one, a disc of short tracks is read about twice,
// and a drive's cache does not hide a scratch.
#include "tests/libs/cdrip/DriveTest.h"

#include "libs/cdrip/DriveReader.h"

#include <atomic>
#include <thread>

namespace {

class CDRipDamageTest : public CDRipDriveTest {
protected:
  // The sectors of a rip of [First, End) that differ from the disc, and those that are silent.
  struct TDamage {
    std::vector<int32_t> Wrong, Silent;
  };
  TDamage DamageOf(const TRip& Rip, int32_t First, int32_t End) const {
    TDamage Damage;
    const std::vector<uint8_t> Truth = Audio(First, End, 0);
    EXPECT_EQ(Rip.Bytes.size(), Truth.size());
    for (int32_t Lsn = First; Lsn < End && size_t(Lsn - First + 1) * Sector <= Rip.Bytes.size();
         ++Lsn) {
      const auto At = Rip.Bytes.begin() + (Lsn - First) * Sector;
      if (!std::equal(At, At + Sector, Truth.begin() + (Lsn - First) * Sector))
        Damage.Wrong.push_back(Lsn);
      if (std::all_of(At, At + Sector, [](uint8_t B) { return B == 0; }))
        Damage.Silent.push_back(Lsn);
    }
    return Damage;
  }
};

// The measure on a physical drive: LSN 700 read securely, 708 in a burst. Only the
// sector itself is silence; its budget of 20 commands is all it costs: the command of 25
// sectors it failed, then 19 of it alone. The sectors read before it in that command are read
// again alone, and those after it in one command.
TEST_F(CDRipDamageTest, OneUnreadableSectorSilencesOnlyItselfAndCostsItsBudgetOfCommands) {
  for (const auto& [Mode, Bad] : {std::pair{CDRIP_READ_SECURE, 700}, {CDRIP_READ_BURST, 708}}) {
    SCOPED_TRACE(Mode == CDRIP_READ_BURST ? "a burst" : "secure");
    Init();
    ASSERT_EQ(CR_SetReadMode(Mode), CDRIP_OK);
    Insert({});
    const TRip Clean = Rip(Start(1), End(1));
    const int64_t CleanRead = Report().nSectorsRead;
    Insert({{"Errors", std::to_string(Bad)}, {"FailMs", "0"}});
    const TRip Damaged = Rip(Start(1), End(1));
    EXPECT_EQ(Damaged.LastResult, CDRIP_OK);
    const TDamage Damage = DamageOf(Damaged, Start(1), End(1));
    EXPECT_EQ(Damage.Wrong, std::vector<int32_t>{Bad});
    EXPECT_EQ(Damage.Silent, std::vector<int32_t>{Bad});
    EXPECT_EQ(Suspicious(), std::vector<int32_t>{Bad});
    // The failed command's sectors and the 19 tries alone, less what the clean rip read of
    // the sector itself.
    const int64_t Extra = Report().nSectorsRead - CleanRead;
    if (Mode == CDRIP_READ_BURST)
      EXPECT_EQ(Extra, 25 + 19 - 1);
    else
      EXPECT_LE(Extra, 25 + 19 - 1);
    EXPECT_GE(Extra, 19);
    EXPECT_TRUE(Clean.Bytes == Audio(Start(1), End(1), 0));
  }
}

// A second of unreadable audio: exactly those 75 sectors are silence and suspicious, each at
// the cost of its own budget, and the rest of the track is exact.
TEST_F(CDRipDamageTest, ASecondOfUnreadableSectorsSilencesOnlyThem) {
  Init("[CD-ROM]\nnReadRetries=5\n");
  Insert({});
  Rip(Start(1), End(1));
  const int64_t CleanRead = Report().nSectorsRead;
  Insert({{"Errors", "700-774"}, {"FailMs", "0"}});
  const TRip Damaged = Rip(Start(1), End(1));
  EXPECT_EQ(Damaged.LastResult, CDRIP_OK);
  std::vector<int32_t> Bad;
  for (int32_t Lsn = 700; Lsn <= 774; ++Lsn)
    Bad.push_back(Lsn);
  const TDamage Damage = DamageOf(Damaged, Start(1), End(1));
  EXPECT_EQ(Damage.Wrong, Bad);
  EXPECT_EQ(Damage.Silent, Bad);
  EXPECT_EQ(Suspicious(), Bad);
  // Each: one failed command of 25 sectors at most, and 4 alone.
  EXPECT_LE(Report().nSectorsRead - CleanRead, 75 * (25 + 4));
}

// Track 2 has 10 sectors that fail after a second each: track 1 beside it reads the same
// sectors as on a clean disc, in well under one of those seconds.
TEST_F(CDRipDamageTest, ACleanTrackCostsTheSameBesideADamagedOne) {
  Init();
  Insert({});
  const TRip Clean = Rip(Start(1), End(1));
  const int64_t CleanRead = Report().nSectorsRead;
  Insert({{"Errors", std::to_string(Start(2) + 10) + "-" + std::to_string(Start(2) + 19)}});
  const TClock::time_point Began = TClock::now();
  const TRip Beside = Rip(Start(1), End(1));
  const TClock::duration Took = TClock::now() - Began;
  EXPECT_TRUE(Beside.Bytes == Clean.Bytes);
  EXPECT_TRUE(Beside.Bytes == Audio(Start(1), End(1), 0));
  EXPECT_EQ(Report().nSectorsRead, CleanRead);
  EXPECT_EQ(Report().nSuspicious, 0);
  // One failing command would take a second.
  EXPECT_LT(Took, std::chrono::seconds(1));
}

// A disc of 99 tracks of 4 s, each track read securely: paranoia reads each track about
// twice, not on into the tracks after it.
TEST_F(CDRipDamageTest, ADiscOf99ShortTracksIsReadAboutTwice) {
  std::vector<tools::TTrackSpec> Tracks;
  for (int I = 0; I < 99; ++I)
    Tracks.push_back({false, 300, 0, "pattern " + std::to_string(I + 20)});
  const tools::TDiscLayout Short = tools::WriteDiscImage(Tracks, Dir.File("short.cue"));
  Init();
  Insert({}, Short.CueFile);
  int64_t Read = 0, Delivered = 0;
  for (size_t Track = 0; Track < Tracks.size(); ++Track) {
    const int32_t First = static_cast<int32_t>(Short.Starts[Track]);
    const TRip Result = Rip(First, First + 300);
    ASSERT_TRUE(Result.Bytes == BinSectors(Short.BinFile, First, First + 300)) << Track + 1;
    Read += Report().nSectorsRead;
    Delivered += Report().nSectorsDelivered;
  }
  EXPECT_EQ(Delivered, 99 * 300);
  EXPECT_LE(static_cast<double>(Read) / static_cast<double>(Delivered), 2.1)
      << Read << " sectors read";
}

// A drive that keeps what it delivered in a cache whatever it reads next, until newer sectors
// push it out: a re-read from it would repeat a scratch's wrong bytes, and pass them as
// verified (paranoia's own reading outlasts no cache of 1 MiB near the scratch). The cache is
// found by its answers at once, and flushed before every re-read: one of 1 or 4 MiB is
// defeated; one of 8 MiB outlasts the flush, and the report says so. A drive without a cache
// reads what paranoia asks for and no more, as one too fast to be timed does.
TEST_F(CDRipDamageTest, ADriveCacheDoesNotHideAScratch) {
  const int32_t Scratch = Start(1) + 900;
  const std::vector<int32_t> Scratched = {Scratch, Scratch + 1, Scratch + 2};
  const TKeys Keys = {{"Scratch", std::to_string(Scratch) + "-" + std::to_string(Scratch + 2)}};
  // Few re-reads of the scratch, each after a flush.
  Init("[CD-ROM]\nnReadRetries=5\n");
  Insert(Keys);
  EXPECT_EQ(Rip(Start(1), End(1)).LastResult, CDRIP_OK);
  const int64_t Untimed = Report().nSectorsRead;
  EXPECT_EQ(Suspicious(), Scratched);
  const struct {
    const char* Cache;
    bool Defeated;
  } Cases[] = {{"0", true}, {"1024", true}, {"4096", true}, {"8192", false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Cache) + " KiB");
    TKeys Cached = Keys;
    Cached.insert(Cached.end(), {{"Cache", Case.Cache}, {"Speed", "600"}});
    Insert(Cached);
    const TRip Result = Rip(Start(1), End(1));
    EXPECT_EQ(Result.LastResult, CDRIP_OK);
    if (!Case.Defeated) {
      EXPECT_GT(Report().nCacheErrors, 0);
      continue;
    }
    // Paranoia's reads, and a flush before each re-read where there is a cache.
    const int64_t Read = Report().nSectorsRead;
    if (std::string(Case.Cache) == "0")
      EXPECT_LE(Read, Untimed + 1);
    else
      EXPECT_GE(Read, Untimed + cdrip::TDriveReader::FlushSectors);
    EXPECT_EQ(Report().nCacheErrors, 0);
    EXPECT_EQ(Suspicious(), Scratched);
    EXPECT_EQ(DamageOf(Result, Start(1), End(1)).Wrong, Scratched);
  }
}

} // namespace
