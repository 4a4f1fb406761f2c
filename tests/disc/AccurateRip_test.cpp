#include "disc/AccurateRip.h"

#include "tests/support/HttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using disc::TArEntry;
using disc::TArPressing;
using disc::TArVerdict;

disc::TToc Toc(std::vector<disc::TTrack> Tracks, int32_t LeadOut) {
  return {std::move(Tracks), LeadOut};
}

const disc::TToc ThreeTracks = Toc({{1, 0, true}, {2, 1000, true}, {3, 2500, true}}, 4000);

TArPressing Pressing(const disc::TAccurateRipId& Id, std::vector<TArEntry> Entries) {
  return {Id, std::move(Entries)};
}

TEST(AccurateRipTest, ADatabaseFileReadsBackAsWritten) {
  const disc::TAccurateRipId Id = disc::AccurateRipId(ThreeTracks);
  const std::vector<TArPressing> Pressings = {
      Pressing(Id, {{3, 0x11111111, 0xA}, {200, 0xFFFFFFFF, 0}, {1, 0x80000000, 0x12345678}}),
      Pressing(Id, {{0, 0, 0}, {7, 1, 2}, {255, 3, 4}})};
  const std::string Bytes = disc::DatabaseFileBytes(Pressings);
  EXPECT_EQ(Bytes.size(), 2 * (13 + 3 * 9u));
  EXPECT_EQ(disc::ParseDatabaseFile(Bytes), Pressings);
  // The header as the published layout has it: count, then id1, id2, freedb, little-endian.
  EXPECT_EQ(static_cast<uint8_t>(Bytes[0]), 3);
  EXPECT_EQ(static_cast<uint8_t>(Bytes[1]), Id.Id1 & 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(Bytes[12]), Id.Freedb >> 24);
}

TEST(AccurateRipTest, WhatIsNotWholePressingsIsNoDatabaseFile) {
  const std::string Whole =
      disc::DatabaseFileBytes({Pressing(disc::AccurateRipId(ThreeTracks), {{1, 2, 3}, {4, 5, 6}})});
  const std::pair<const char*, std::string> Cases[] = {
      {"empty", ""},
      {"a header cut short", Whole.substr(0, 12)},
      {"an entry cut short", Whole.substr(0, Whole.size() - 1)},
      {"a byte after the last pressing", Whole + "x"},
      {"a pressing of no tracks", std::string(13, '\0')},
      {"text", "<html>not found</html>"},
  };
  for (const auto& [Name, Bytes] : Cases)
    EXPECT_EQ(disc::ParseDatabaseFile(Bytes), std::nullopt) << Name;
}

TEST(AccurateRipTest, SlotsFollowTheToc) {
  const disc::TToc Mixed = Toc({{1, 0, false}, {2, 1000, true}, {3, 2500, true}}, 4000);
  const disc::TToc Enhanced =
      Toc({{1, 0, true}, {2, 1000, true}, {3, 2500 + disc::SessionGap, false}}, 16000);
  struct TCase {
    const char* Name;
    const disc::TToc& Disc;
    std::vector<std::optional<size_t>> Slots;
  } Cases[] = {
      {"audio", ThreeTracks, {0, 1, 2}},
      // The data track's slot comes first; the last audio track has none.
      {"mixed mode", Mixed, {std::nullopt, 1, std::nullopt}},
      {"enhanced", Enhanced, {0, 1, std::nullopt}},
  };
  for (const TCase& Case : Cases)
    for (size_t I = 0; I < Case.Slots.size(); ++I)
      EXPECT_EQ(disc::DatabaseSlot(Case.Disc, I), Case.Slots[I]) << Case.Name << " " << I;
}

TEST(AccurateRipTest, ATracksVerdictComesFromEveryPressingOfItsSlot) {
  const disc::TAccurateRipId Id = disc::AccurateRipId(ThreeTracks);
  disc::TTrackChecksums Sums;
  Sums.Whole = true;
  Sums.ArV1 = 0x111;
  Sums.ArV2 = 0x222;
  disc::TTrackChecksums Short = Sums;
  Short.Whole = false;
  // Slot 1 is the track's; slots 0 and 2 hold what would match another track.
  const auto At1 = [&](TArEntry Entry) {
    return Pressing(Id, {{9, 0x111, 0}, Entry, {9, 0x222, 0}});
  };
  // The database's CRCs of the best match of each version, or of its most confident pressing
  // when nothing matches.
  struct TCrcs {
    std::optional<uint32_t> V1, V2, Top;
    uint32_t TopConfidence = 0;
  };
  struct TCase {
    const char* Name;
    std::vector<TArPressing> Pressings;
    std::optional<size_t> Slot;
    const disc::TTrackChecksums& Checksums;
    const char* Text;
    TCrcs Crcs;
  } Cases[] = {
      {"v1",
       {At1({3, 0x111, 0})},
       1,
       Sums,
       "Accurately ripped (confidence 3 of 3, AccurateRip v1)",
       {0x111, {}, {}, 0}},
      {"v2",
       {At1({5, 0x222, 0})},
       1,
       Sums,
       "Accurately ripped (confidence 5 of 5, AccurateRip v2)",
       {{}, 0x222, {}, 0}},
      {"v1 and v2, each with its own confidence",
       {At1({3, 0x111, 0}), At1({4, 0x222, 0}), At1({2, 0x999, 0})},
       1,
       Sums,
       "Accurately ripped (confidence 3 of 9, AccurateRip v1; confidence 4 of 9, AccurateRip v2)",
       {0x111, 0x222, {}, 0}},
      {"the best of two matching pressings, never their sum",
       {At1({12, 0x111, 0}), At1({5, 0x111, 0}), At1({2, 0x999, 0})},
       1,
       Sums,
       "Accurately ripped (confidence 12 of 19, AccurateRip v1)",
       {0x111, {}, {}, 0}},
      {"another CRC",
       {At1({3, 0x999, 0}), At1({8, 0x998, 0})},
       1,
       Sums,
       "Not accurately ripped",
       {{}, {}, 0x998, 8}},
      {"no submissions",
       {At1({0, 0x111, 0})},
       1,
       Sums,
       "Not present in the AccurateRip database",
       {}},
      {"no slot",
       {At1({3, 0x111, 0})},
       std::nullopt,
       Sums,
       "Not present in the AccurateRip database",
       {}},
      {"no pressing", {}, 1, Sums, "Not present in the AccurateRip database", {}},
      {"a track not read whole",
       {At1({3, 0x111, 0})},
       1,
       Short,
       "The AccurateRip check could not be made: the track was not read whole",
       {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const disc::TArResult Result = disc::VerifyTrack(Case.Pressings, Case.Slot, Case.Checksums);
    EXPECT_EQ(Result.Text(), Case.Text);
    EXPECT_EQ(Result.V1Crc, Case.Crcs.V1);
    EXPECT_EQ(Result.V2Crc, Case.Crcs.V2);
    EXPECT_EQ(Result.TopCrc, Case.Crcs.Top);
    EXPECT_EQ(Result.TopConfidence, Case.Crcs.TopConfidence);
  }
}

// A track that matches no pressing as read, but one as read 694 samples later: another pressing,
// said so, at the best confidence among those that match moved.
TEST(AccurateRipTest, ATrackOfAnotherPressingMatchesMoved) {
  const disc::TAccurateRipId Id = disc::AccurateRipId(ThreeTracks);
  // Three tracks of 6 sectors, with room around them for reading moved.
  std::vector<uint8_t> Disc(size_t{30} * 2352);
  uint32_t Noise = 1;
  for (uint8_t& Byte : Disc)
    Byte = static_cast<uint8_t>((Noise = Noise * 1664525 + 1013904223) >> 24);
  const auto Sums = [&](size_t I, int32_t Shift) {
    disc::TTrackChecksummer Summer(6 * 588, I == 0, I == 2);
    Summer.Add(std::span(Disc).subspan(I * 6 * 2352 + 2940 * 4 + Shift * 4, 6 * 2352));
    return Summer.Result();
  };
  const disc::TTrackChecksums Read[3] = {Sums(0, 0), Sums(1, 0), Sums(2, 0)};
  const disc::TShiftedCrcs Shifted(Read[1], &Read[0], &Read[2]);
  const uint32_t Moved = Sums(1, 694).ArV1;
  const auto At1 = [&](TArEntry Entry) { return Pressing(Id, {{9, 0, 0}, Entry, {9, 0, 0}}); };
  const std::vector<TArPressing> Pressings = {At1({3, Moved, 0}), At1({4, Moved, 0}),
                                              At1({2, 0x999, 0})};
  const disc::TArResult AsRead = disc::VerifyTrack(Pressings, 1, Read[1]);
  EXPECT_EQ(AsRead.Text(), "Not accurately ripped");
  EXPECT_EQ(AsRead.TopCrc, Moved);
  const disc::TArResult Other = disc::VerifyPressing(Pressings, 1, Shifted, AsRead);
  EXPECT_EQ(Other.Text(),
            "Accurately ripped (confidence 4 of 9, AccurateRip v1, pressing offset +694)");
  // The database's CRC is the pressing's, not the track's as read.
  EXPECT_EQ(Other.V1Crc, Moved);
  EXPECT_NE(Moved, Read[1].ArV1);
  EXPECT_EQ(Other.TopCrc, std::nullopt);
  // A track that matches as read, or that nothing matches moved, keeps its verdict.
  const std::vector<TArPressing> Exact = {At1({3, Read[1].ArV1, 0})};
  const disc::TArResult Accurate = disc::VerifyTrack(Exact, 1, Read[1]);
  EXPECT_EQ(disc::VerifyPressing(Exact, 1, Shifted, Accurate).Text(), Accurate.Text());
  const std::vector<TArPressing> Others = {At1({3, 0x999, 0})};
  EXPECT_EQ(disc::VerifyPressing(Others, 1, Shifted, disc::VerifyTrack(Others, 1, Read[1])).Text(),
            "Not accurately ripped");
}

// A lookup against a server of the test's own, with a cache of its own.
class AccurateRipLookupTest : public testing::Test {
protected:
  THttpServer Server;
  TTempDir Cache;
  const std::string Base = Server.BaseUrl() + "/accuraterip";
  const TScopedEnv Url{"TAVRUNE_ACCURATERIP_URL", Base.c_str()};
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};
  const disc::TAccurateRipId Id = disc::AccurateRipId(ThreeTracks);
  const std::string Target = "/accuraterip/" + Id.DatabasePath();

  disc::TArLookup Lookup(std::chrono::milliseconds Timeout = 5s) {
    return disc::LookupAccurateRip(Id, nullptr, Timeout);
  }
};

TEST_F(AccurateRipLookupTest, AKnownDiscIsFetchedOnceAndKept) {
  disc::TAccurateRipId Other = Id;
  Other.Id2 += 1;
  const std::vector<TArPressing> Ours = {Pressing(Id, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
                                         Pressing(Id, {{2, 2, 3}, {4, 5, 6}, {7, 8, 9}})};
  std::vector<TArPressing> Served = Ours;
  Served.insert(Served.begin() + 1, Pressing(Other, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}));
  Server.SetAnswer(Target, {200, disc::DatabaseFileBytes(Served)});

  const disc::TArLookup First = Lookup();
  EXPECT_EQ(First.Status, disc::TArLookupStatus::Found) << First.Reason;
  EXPECT_EQ(First.Pressings, Ours);
  EXPECT_FALSE(First.FromCache);
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].UserAgent, "Tavrune/2.1");

  const disc::TArLookup Second = Lookup();
  EXPECT_EQ(Second.Status, disc::TArLookupStatus::Found);
  EXPECT_EQ(Second.Pressings, Ours);
  EXPECT_TRUE(Second.FromCache);
  EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(AccurateRipLookupTest, AnUnknownDiscIsNotPresentAndAskedAgainNextTime) {
  const disc::TArLookup First = Lookup();
  EXPECT_EQ(First.Status, disc::TArLookupStatus::Unknown);
  EXPECT_EQ(disc::WithoutPressings(First).Text(), "Not present in the AccurateRip database");
  Lookup();
  EXPECT_EQ(Server.Requests().size(), 2u);
}

THttpServer::TAnswer Truncated(std::string Body) {
  THttpServer::TAnswer Answer(200, Body.substr(0, Body.size() / 2));
  Answer.DeclaredLength = Body.size();
  return Answer;
}

TEST_F(AccurateRipLookupTest, AnAnswerThatIsNoDatabaseFileOfTheDiscIsNoCheck) {
  disc::TAccurateRipId Other = Id;
  Other.Freedb += 1;
  const std::string Good =
      disc::DatabaseFileBytes({Pressing(Id, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})});
  const std::pair<const char*, THttpServer::TAnswer> Cases[] = {
      {"garbage", {200, "<html>Server error</html>"}},
      {"a cut answer", Truncated(Good)},
      {"a file cut short", {200, Good.substr(0, Good.size() - 4)}},
      {"another disc's file",
       {200, disc::DatabaseFileBytes({Pressing(Other, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})})}},
      {"a server in trouble", {503, "busy"}},
  };
  for (const auto& [Name, Answer] : Cases) {
    SCOPED_TRACE(Name);
    Server.SetAnswer(Target, Answer);
    const disc::TArLookup Result = Lookup();
    EXPECT_EQ(Result.Status, disc::TArLookupStatus::Failed);
    EXPECT_NE(Result.Reason, "");
    EXPECT_EQ(disc::WithoutPressings(Result).Verdict, TArVerdict::NotChecked);
  }
  // Nothing of it was kept.
  Server.SetAnswer(Target, {200, Good});
  EXPECT_FALSE(Lookup().FromCache);
}

TEST_F(AccurateRipLookupTest, AServerThatNeverAnswersFailsAtTheTimeOut) {
  THttpServer::TAnswer Hang;
  Hang.Hang = true;
  Server.SetAnswer(Target, Hang);
  const auto Start = std::chrono::steady_clock::now();
  const disc::TArLookup Result = Lookup(300ms);
  EXPECT_EQ(Result.Status, disc::TArLookupStatus::Failed);
  EXPECT_NE(disc::WithoutPressings(Result).Text().find("could not be made"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
}

} // namespace
