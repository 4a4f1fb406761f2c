// How a batch reads a track, pass after pass: what each plan reads next, and what the log keeps.
#include "batch/TrackPasses.h"

#include <gtest/gtest.h>

namespace {

using TPlan = TTrackPasses::TPlan;

// A pass of a burst: its copy CRC, its sectors read, whether AccurateRip proves it.
struct TBurst {
  uint32_t Crc;
  int64_t Read;
  bool Proven;
};

TEST(TrackPassesTest, EachPlanReadsAgainOnlyWhereItsPassesDoNotAgree) {
  const struct {
    const char* Name;
    TPlan Plan;
    std::vector<TBurst> Bursts;
    TReadMode Last; // the mode of the pass that ends the track
    std::optional<uint32_t> Test;
    int64_t Earlier;
    const char* Read;
  } Cases[] = {
      {"secure", TPlan::Secure, {}, rmSecure, std::nullopt, 0, "securely, through paranoia"},
      {"proven", TPlan::Proven, {{7, 100, true}}, rmBurst, std::nullopt, 0, "once at full speed"},
      {"not proven",
       TPlan::Proven,
       {{7, 100, false}},
       rmSecure,
       7,
       100,
       "securely, through paranoia, after a single pass AccurateRip did not prove"},
      {"test and copy alike",
       TPlan::TestAndCopy,
       {{7, 100, false}, {7, 101, false}},
       rmBurst,
       7,
       100,
       "twice at full speed, a test and a copy"},
      {"test and copy differ",
       TPlan::TestAndCopy,
       {{7, 100, false}, {8, 101, false}},
       rmSecure,
       7,
       201,
       "securely, through paranoia, after a test and a copy at full speed that differed"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTrackPasses Passes;
    // What a track before left is forgotten.
    Passes.Start(TPlan::TestAndCopy);
    Passes.Passed(1, 50, false);
    Passes.Start(Case.Plan);
    for (size_t I = 0; I < Case.Bursts.size(); ++I) {
      ASSERT_EQ(Passes.Mode(), rmBurst) << I;
      // A pass asks for another unless it is the case's last burst and the plan ends in a burst.
      // In "test and copy differ" both bursts return true because a secure pass still follows.
      const bool Again = I + 1 < Case.Bursts.size() || Case.Last == rmSecure;
      EXPECT_EQ(Passes.Passed(Case.Bursts[I].Crc, Case.Bursts[I].Read, Case.Bursts[I].Proven),
                Again)
          << I;
    }
    EXPECT_EQ(Passes.Mode(), Case.Last == rmSecure ? rmSecure : rmBurst);
    EXPECT_EQ(Passes.TestCrc(), Case.Test);
    // Counts the sectors of the passes before the one that ends the track. In "test and copy
    // differ" that is 100 + 101 = 201. In "test and copy alike" the copy ends the track, which
    // leaves only the test's 100.
    EXPECT_EQ(Passes.EarlierSectorsRead(), Case.Earlier);
    EXPECT_EQ(Passes.ReadText(Case.Last), Case.Read);
    // A disc image read directly gets no read-mode text under any plan.
    EXPECT_EQ(Passes.ReadText(rmDirect), "") << "a disc image";
  }
}

TEST(TrackPassesTest, TheRowSaysWhichPassFollows) {
  TTrackPasses Passes;
  Passes.Start(TPlan::TestAndCopy);
  Passes.Passed(7, 100, false);
  EXPECT_EQ(Passes.AgainHint(), "Test read: reading the copy");
  Passes.Passed(8, 100, false);
  EXPECT_EQ(Passes.AgainHint(), "The test and the copy differ: reading again securely");
  // After a test and a copy that differ, the next pass is secure, and Passed returns false since
  // no pass follows it.
  EXPECT_FALSE(Passes.Passed(9, 100, false)) << "a secure pass is the last";
  // Start on the same object switches to a single proven pass; the hint comes from the new plan
  // alone.
  Passes.Start(TPlan::Proven);
  Passes.Passed(7, 100, false);
  EXPECT_EQ(Passes.AgainHint(), "AccurateRip did not prove the single pass: reading again");
}

} // namespace
