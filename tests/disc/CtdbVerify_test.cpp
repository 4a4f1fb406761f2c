/*
 * Checks how disc::VerifyCtdb turns a rip's checksums and a lookup answer into a verdict text for
 * the disc and for each track, and how disc::RepairFromCtdb fixes a damaged rip from an entry's
 * recovery data. The verify cases build their lookup answers directly with Entry and Found. The
 * repair cases ask a local HTTP server through disc::LookupCtdb, so lookup, offset search, ranged
 * fetch and repair run together. Checksums feeds each track through one TCtdbChecksummer, and
 * Texts lists the disc's verdict first and then the tracks' in order, the order every expected
 * list follows.
 */
#include "disc/CtdbVerify.h"

#include "tests/support/CtdbDisc.h"
#include "tests/support/CtdbStandIn.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using disc::TCtdbVerdict;

// Three tracks at sectors 0, 3000 and 7000 with the lead-out at 12003, the disc the TOC string
// "0:3000:7000:12003" of the entries below describes.
const disc::TToc DiscA = {{{1, 0}, {2, 3000}, {3, 7000}}, 12003};
const disc::TCtdbLayout LayoutA = disc::CtdbLayout(DiscA);

// Generated once and kept in a function-local static, so every test compares against the same
// bytes of disc A.
const std::vector<uint8_t>& PcmA() {
  static const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7);
  return Pcm;
}

// Each listed track is framed by StartTrack and EndTrack around a single Add of its bytes. Starts
// and Lengths count 4-byte units, so both are multiplied by 4 to cut the track out of the
// whole-disc buffer. Keep is called only for the listed tracks, which the partial-batch test
// relies on.
disc::TCtdbChecksums Checksums(const std::vector<uint8_t>& Pcm,
                               std::vector<size_t> Tracks = {0, 1, 2}) {
  disc::TCtdbChecksummer Summer(LayoutA);
  disc::TCtdbChecksums Sums(LayoutA);
  for (const size_t Track : Tracks) {
    Summer.StartTrack(Track);
    Summer.Add({Pcm.data() + LayoutA.Starts[Track] * 4, size_t(LayoutA.Lengths[Track]) * 4});
    Sums.Keep(Track, Summer.EndTrack());
  }
  return Sums;
}

// Every entry starts from disc A's disc CRC, track CRCs and npar 16 syndromes. Callers change
// Confidence, the TOC string or the CRCs to build entries that match only in part.
disc::TCtdbEntry Entry(uint32_t Confidence, std::string Toc = "0:3000:7000:12003") {
  disc::TCtdbEntry Entry;
  Entry.Id = "1";
  Entry.Crc = 0x2ee2c29e;
  Entry.Confidence = Confidence;
  Entry.Npar = 16;
  Entry.Toc = std::move(Toc);
  Entry.TrackCrcs = {0x96df5ef3, 0x43ac6c1b, 0x35a05d2b};
  Entry.Syndromes = Words16(Base64Bytes("KCx9axRC7D8WziKuLyUnFUV61jZ3OYbvJlNIozXXQxo="));
  return Entry;
}

// A Found answer with no reason text, not read from the cache.
disc::TCtdbLookup Found(std::vector<disc::TCtdbEntry> Entries) {
  return {disc::TCtdbLookupStatus::Found, std::move(Entries), "", false};
}

std::vector<std::string> Texts(const disc::TCtdbVerification& Result) {
  std::vector<std::string> Texts{Result.Disc.Text()};
  for (const disc::TCtdbResult& Track : Result.Tracks)
    Texts.push_back(Track.Text());
  return Texts;
}

TEST(CtdbVerifyTest, ConfidenceFollowsTheDatabasesRules) {
  // In the second case the disc counts only Entry(5), giving 5: Other has another TOC string and
  // Track2Only another disc CRC. Track 1 counts Entry(5) and Other, 5+2=7. Track 2 adds
  // Track2Only, whose second track CRC matches, 5+2+7=14. Track 3 is 7 again. Longer, whose
  // lead-out is one later, never counts.
  disc::TCtdbEntry Other = Entry(2, "0:3000:7000:-23403:30000"); // another TOC string
  disc::TCtdbEntry Track2Only = Entry(7);
  Track2Only.Crc = 0x12345678;
  Track2Only.TrackCrcs = {1, 0x43ac6c1b, 3};
  disc::TCtdbEntry Longer = Entry(50, "0:3000:7000:12004");
  const disc::TCtdbChecksums Whole = Checksums(PcmA());
  // Late is the same audio shifted, which only the offset search can match. Burst damages the
  // middle track alone, so tracks 1 and 3 still match in the damaged case.
  const disc::TCtdbChecksums Late = Checksums(CtdbTestPcm(12003, 7, "shift:30"));
  const disc::TCtdbChecksums Burst = Checksums(CtdbTestPcm(12003, 7, "burst:4000:30"));
  struct TCase {
    const char* Name;
    const disc::TCtdbChecksums& Sums;
    disc::TCtdbLookup Lookup;
    std::vector<std::string> Texts; // the disc's, then each track's
  } Cases[] = {
      {"one entry",
       Whole,
       Found({Entry(5)}),
       {"Accurately ripped (CTDB confidence 5)", "Accurately ripped (CTDB confidence 5)",
        "Accurately ripped (CTDB confidence 5)", "Accurately ripped (CTDB confidence 5)"}},
      // The disc counts entries of its own TOC string; tracks count them all, and those whose
      // track CRC matches; an entry of another length counts for nothing.
      {"entries of other TOCs",
       Whole,
       Found({Entry(5), Other, Track2Only, Longer}),
       {"Accurately ripped (CTDB confidence 5)", "Accurately ripped (CTDB confidence 7)",
        "Accurately ripped (CTDB confidence 14)", "Accurately ripped (CTDB confidence 7)"}},
      {"read late", Late, Found({Entry(5)}),
       std::vector<std::string>(4, "Accurately ripped (CTDB confidence 5)")},
      {"damaged",
       Burst,
       Found({Entry(5)}),
       {"Differs from the CUETools database", "Accurately ripped (CTDB confidence 5)",
        "Differs from the CUETools database", "Accurately ripped (CTDB confidence 5)"}},
      {"unknown",
       Whole,
       {disc::TCtdbLookupStatus::Unknown, {}, "", false},
       std::vector<std::string>(4, "Not present in the CUETools database")},
      {"only other lengths", Whole, Found({Longer}),
       std::vector<std::string>(4, "Not present in the CUETools database")},
      {"no answer",
       Whole,
       {disc::TCtdbLookupStatus::Failed, {}, "timed out", false},
       std::vector<std::string>(4, "The CUETools database check could not be made: timed out")},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(Texts(disc::VerifyCtdb(DiscA, Case.Sums, Case.Lookup)), Case.Texts) << Case.Name;
  // The shifted rip verifies through the offset search, whose offset is reported as -30.
  EXPECT_EQ(disc::VerifyCtdb(DiscA, Late, Found({Entry(5)})).Offset, -30);
}

TEST(CtdbVerifyTest, ABatchWithoutEveryTrackVerifiesByTrackCrcs) {
  // Track 2 (index 1) is left out. The disc check cannot be made and track 2 is reported as not
  // read whole, while tracks 1 and 3 still verify by their own track CRCs.
  const disc::TCtdbChecksums Partial = Checksums(PcmA(), {0, 2});
  EXPECT_EQ(Texts(disc::VerifyCtdb(DiscA, Partial, Found({Entry(5)}))),
            (std::vector<std::string>{"The CUETools database check could not be made: not every "
                                      "audio track was ripped",
                                      "Accurately ripped (CTDB confidence 5)",
                                      "The CUETools database check could not be made: the track "
                                      "was not read whole",
                                      "Accurately ripped (CTDB confidence 5)"}));
  // Repair needs every track, so the same partial batch is refused with its reason.
  const TMemoryRipAudio Source(PcmA());
  EXPECT_EQ(disc::RepairFromCtdb(Source, Partial, Found({Entry(5)}), nullptr, 1s).Reason,
            "repair needs every audio track of the disc");
}

// The whole repair against a stand-in of the database: lookup answer, offset search, the
// recovery file fetched by range, the repair and what the window and the log say of it.
class CtdbRepairTest : public testing::Test {
protected:
  TCtdbStandIn Ctdb;
  TTempDir Cache;
  // Declared after Cache, so the folder exists before XDG_CACHE_HOME points at it. Each test then
  // caches its lookups in its own empty folder.
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};

  // Every test starts with disc A known to the server through one entry of confidence 5 and npar
  // 16, built from the exact PCM.
  void SetUp() override { Ctdb.Answer(DiscA, {Ctdb.Entry(DiscA, PcmA(), 5, 16)}); }
};

TEST_F(CtdbRepairTest, ADamagedRipIsRepairedAndSaysWhere) {
  const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7, "burst:4000:30");
  const disc::TCtdbChecksums Sums = Checksums(Pcm);
  // nullptr means no cancel flag; the lookup reaches the local server.
  const disc::TCtdbLookup Lookup = disc::LookupCtdb(DiscA, nullptr, 5s);
  ASSERT_EQ(Lookup.Status, disc::TCtdbLookupStatus::Found) << Lookup.Reason;
  const TMemoryRipAudio Source(Pcm);
  disc::TCtdbRepairOutcome Outcome = disc::RepairFromCtdb(Source, Sums, Lookup, nullptr, 5s);
  ASSERT_TRUE(Outcome.Entry) << Outcome.Reason;
  // The fetch asked for 16 × 23520 = 376320 bytes, npar 16's part of the recovery file, so the
  // last byte asked for is 376319.
  EXPECT_EQ(Ctdb.Server().Requests().back().Range, "bytes=0-376319");
  const disc::TCtdbTrackChange* Change = Outcome.Repair.Change(1);
  ASSERT_NE(Change, nullptr);
  // Positions within track 2. Track 2 starts 3000 sectors, 40 seconds at 75 per second, into the
  // disc, so the disc's text below shows the same span as 0:53.25-0:53.54.
  const std::string Where = std::to_string(Change->Samples) + " samples in 0:13.25-0:13.54";

  // Before the files are written again the track differs, and where is known.
  EXPECT_EQ(disc::VerifyCtdb(DiscA, Sums, Lookup, &Outcome).Tracks[1].Text(),
            "Differs from the CUETools database: " + Where);
  // Until Applied is set, track 2 still differs, now with its span. Setting it turns the disc and
  // track 2 into Repaired.
  Outcome.Applied = true;
  const disc::TCtdbVerification After = disc::VerifyCtdb(DiscA, Sums, Lookup, &Outcome);
  EXPECT_EQ(Texts(After), (std::vector<std::string>{"Repaired from the CUETools database: " +
                                                        std::to_string(Change->Samples) +
                                                        " samples in 0:53.25-0:53.54",
                                                    "Accurately ripped (CTDB confidence 5)",
                                                    "Repaired from the CUETools database: " + Where,
                                                    "Accurately ripped (CTDB confidence 5)"}));
  // The repaired track takes the confidence of the entry it was repaired from.
  EXPECT_EQ(After.Tracks[1].Confidence, 5u);

  // The damaged track's repaired bytes are disc A's.
  std::vector<uint8_t> Track(size_t(LayoutA.Lengths[1]) * 4);
  // ReadRepaired reads the source from track 2's byte offset with the corrections laid over it.
  // The result must equal the undamaged PCM.
  ASSERT_TRUE(disc::ReadRepaired(Source, Outcome.Repair, LayoutA.Starts[1] * 4, Track));
  EXPECT_TRUE(std::equal(Track.begin(), Track.end(), PcmA().begin() + LayoutA.Starts[1] * 4));
}

TEST_F(CtdbRepairTest, AServerWithoutRangesSendsTheWholeFileAndItsFirstPartServes) {
  // Of two entries the more confident is tried first: npar 8, its file sent whole (npar 16's).
  disc::TCtdbEntry Whole = Ctdb.Entry(DiscA, PcmA(), 9, 16, false);
  // Whole has confidence 9 and a file sent without ranges, then is given npar 8 and its first 8
  // syndromes. So it is tried before the confidence-2 entry and reads only the first 8 rows of a
  // file made for npar 16.
  Whole.Npar = 8;
  Whole.Syndromes.resize(8);
  Ctdb.Answer(DiscA, {Ctdb.Entry(DiscA, PcmA(), 2, 16), Whole});
  const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7, "samples:5000:500");
  const TMemoryRipAudio Source(Pcm);
  const disc::TCtdbLookup Lookup = disc::LookupCtdb(DiscA, nullptr, 5s);
  const disc::TCtdbRepairOutcome Outcome =
      disc::RepairFromCtdb(Source, Checksums(Pcm), Lookup, nullptr, 5s);
  // Entry indexes the lookup's entries, so 1 means Whole, the second, was used.
  ASSERT_EQ(Outcome.Entry, 1u) << Outcome.Reason;
  EXPECT_EQ(Outcome.Repair.Corrections.size(), 496u);
  // 8 × 23520 = 188160 bytes are asked for, even from a server that ignores the range and sends
  // the whole file.
  EXPECT_EQ(Ctdb.Server().Requests().back().Range, "bytes=0-188159");
  EXPECT_EQ(Ctdb.Server().Requests().back().Target, Ctdb.RecoveryTarget(Whole.Id));
}

TEST_F(CtdbRepairTest, DamageBeyondTheRecoveryDataIsSaid) {
  const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7, "burst:4000:75");
  const TMemoryRipAudio Source(Pcm);
  const disc::TCtdbRepairOutcome Outcome = disc::RepairFromCtdb(
      Source, Checksums(Pcm), disc::LookupCtdb(DiscA, nullptr, 5s), nullptr, 5s);
  // A burst of 75 instead of 30 is more than npar 16 corrects, so no entry is chosen and the
  // reason names the npar.
  EXPECT_FALSE(Outcome.Entry);
  EXPECT_EQ(Outcome.Reason, "the damage is beyond the recovery data (npar 16)");
  // An exact rip needs none.
  const TMemoryRipAudio Exact(PcmA());
  EXPECT_EQ(disc::RepairFromCtdb(Exact, Checksums(PcmA()), disc::LookupCtdb(DiscA, nullptr, 5s),
                                 nullptr, 5s)
                .Reason,
            "nothing to repair: the rip is the database's");
}

} // namespace
