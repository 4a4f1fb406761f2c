/*
 * Tests the MusicBrainz disc lookup against a local HTTP server, and the answer parser on its own.
 * The fixture empties the cache folder, starts a THttpServer and points the service URL at it
 * through an environment variable, so LookUpDisc asks the test server. Each lookup test registers
 * answers by request target, then checks both the parsed releases and the requests the server
 * recorded, including when they arrived. The MusicBrainzAnswerTest cases skip the network: they
 * give ParseReleases JSON built by DiscLookupAnswer or written by hand, with the disc ID and TOC
 * it must match.
 */
#include "disc/MusicBrainz.h"

#include "disc/Cache.h"
#include "disc/DiscId.h"
#include "tests/support/HttpServer.h"
#include "tests/support/MusicBrainzAnswer.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Two requests' arrivals at the server, which are a second apart as they leave.
constexpr auto MinimumGap = 750ms;

// Three tracks of a disc that MusicBrainz knows in the tests' answers.
disc::TToc ThreeTracks() {
  // Each entry is track number, start sector and whether it is audio, followed by the lead-out.
  // Tracks start at 0, 15000 and 30000 and the lead-out is at 45000, so each track is 15000
  // sectors, or 200 s at 75 sectors a second.
  return {{{1, 0, true}, {2, 15000, true}, {3, 30000, true}}, 45000};
}

// Shared by both releases. The first track has two ISRCs and a credit of two artists, and two
// titles are written as escaped byte sequences, so the parser's handling of multi-byte text is
// checked too.
const std::vector<TAnswerTrack> Tracks = {
    {"Caf\xC3\xA9 \xE2\x98\x83",
     "Ann & Bob",
     "a1b2c3d4-0000-4000-8000-000000000001",
     {"USRC17607839", "GBAYE0000001"}},
    {"Two", "Ann", "a1b2c3d4-0000-4000-8000-000000000002", {}},
    {"\xE6\x97\xA5\xE6\x9C\xAC", "Ann", "a1b2c3d4-0000-4000-8000-000000000003", {}},
};

// Two releases of the disc: an album, and the second disc of a set that has it too.
std::vector<TAnswerRelease> TwoReleases() {
  // The last field is 0 here and 1 for the set, whose disc is its second medium; this matches the
  // DiscNumber of 1 and 2 expected below.
  TAnswerRelease Album{"f4a1b2c3-0000-4000-8000-00000000000a",
                       "Album",
                       "Ann",
                       "2001-05-14",
                       "GB",
                       "0724384260729",
                       {Tracks},
                       0};
  // Two labels, one of them known by its catalogue number alone, and the first listed twice.
  Album.Labels = {{"Warp", "WARPCD 1"}, {"", "VICP-1"}, {"Warp", "WARPCD 1"}};
  Album.SecondaryTypes = {"Compilation", "Live"};
  // A copy of the shared tracks with the second one retitled and credited differently, so the
  // set's medium can be told apart from the album's.
  std::vector<TAnswerTrack> Other = Tracks;
  Other[1].Title = "Two (remaster)";
  Other[1].Artist = "Ann Lee";
  // The set has no barcode, labels or secondary types. Its first medium holds a single unrelated
  // track, so only its second medium matches the disc's three tracks.
  TAnswerRelease Set{
      "f4a1b2c3-0000-4000-8000-00000000000b", "The Set", "Various Artists", "2010", "US", "",
      {{{"Bonus", "X", "", {}}}, Other},      1};
  return {Album, Set};
}

// Each test starts with an empty cache folder. The lookup keeps answers there, and an answer left
// by an earlier test would be returned without any request, which would break the request counts.
class MusicBrainzTest : public testing::Test {
protected:
  void SetUp() override {
    std::error_code Ignored;
    std::filesystem::remove_all(disc::CacheFolder(), Ignored);
  }

  // The target of a lookup by disc ID, as the service is asked.
  static std::string DiscIdTarget(const disc::TToc& Toc) {
    return "/ws/2/discid/" + disc::MusicBrainzId(Toc) + "?" + MusicBrainzIncludes;
  }

  // Looks up the three-track disc with no cancel flag. Refresh set to true makes the lookup ask
  // the service even when an answer is kept.
  disc::TMusicBrainzAnswer LookUp(bool Refresh = false) {
    return disc::LookUpDisc(ThreeTracks(), Refresh, nullptr);
  }

  // The order matters: members are built in declaration order, so Base reads the URL of a server
  // that already exists, and Url then points the lookup at Base.
  THttpServer Server;
  const std::string Base = Server.BaseUrl() + "/ws/2";
  const TScopedEnv Url{"TAVRUNE_MUSICBRAINZ_URL", Base.c_str()};
};

TEST_F(MusicBrainzTest, TheReleasesOfADiscWithTheirTracks) {
  const std::string Id = disc::MusicBrainzId(ThreeTracks());
  // A 200 answer carrying the JSON that DiscLookupAnswer builds for this disc ID and both
  // releases.
  Server.SetAnswer(DiscIdTarget(ThreeTracks()), {200, DiscLookupAnswer(Id, TwoReleases())});
  const disc::TMusicBrainzAnswer Answer = LookUp();
  EXPECT_EQ(Answer.Reason, "");
  EXPECT_EQ(Answer.DiscId, Id);
  ASSERT_EQ(Answer.Releases.size(), 2u);
  const disc::TRelease& Album = Answer.Releases[0];
  EXPECT_EQ(Album.Id, "f4a1b2c3-0000-4000-8000-00000000000a");
  EXPECT_EQ(Album.Title, "Album");
  EXPECT_EQ(Album.Artist, "Ann");
  EXPECT_EQ(Album.Date, "2001-05-14");
  EXPECT_EQ(Album.Country, "GB");
  EXPECT_EQ(Album.Barcode, "0724384260729");
  // The album has one medium, so the disc is disc 1 of 1.
  EXPECT_EQ(Album.DiscNumber, 1);
  EXPECT_EQ(Album.DiscCount, 1);
  ASSERT_EQ(Album.Tracks.size(), 3u);
  EXPECT_EQ(Album.Tracks[0].Title, "Caf\xC3\xA9 \xE2\x98\x83");
  EXPECT_EQ(Album.Tracks[0].Artist, "Ann & Bob");
  EXPECT_EQ(Album.Tracks[0].RecordingId, "a1b2c3d4-0000-4000-8000-000000000001");
  EXPECT_EQ(Album.Tracks[0].Isrcs, (std::vector<std::string>{"USRC17607839", "GBAYE0000001"}));
  EXPECT_EQ(Album.Tracks[2].Title, "\xE6\x97\xA5\xE6\x9C\xAC");
  // What a music library sorts by.
  EXPECT_EQ(Album.Labels, std::vector<std::string>{"Warp"});
  // Labels drop the repeated entry and the one with no name. Catalogue numbers keep the nameless
  // label's number and drop only the duplicate, so three label entries give one label and two
  // numbers.
  EXPECT_EQ(Album.CatalogNumbers, (std::vector<std::string>{"WARPCD 1", "VICP-1"}));
  EXPECT_EQ(Album.Status, "Official");
  EXPECT_EQ(Album.Script, "Latn");
  EXPECT_EQ(Album.Media, "CD");
  // Neither the release group nor the original date is set in TwoReleases, so these values come
  // from the answer DiscLookupAnswer builds.
  EXPECT_EQ(Album.ReleaseGroupId, "c6d7b7b2-8c0a-4a59-9a5a-3a8a2b1c0d0e");
  // The primary type comes first, then the secondary types in the order they were listed.
  EXPECT_EQ(Album.Types, (std::vector<std::string>{"Album", "Compilation", "Live"}));
  EXPECT_EQ(Album.OriginalDate, "1999-03-01");
  EXPECT_EQ(Album.ArtistSort, "Ann");
  EXPECT_EQ(Album.ArtistIds, std::vector<std::string>{AnswerArtistId("Ann")});
  // AnswerTrackId takes the medium and track positions, counted from 1: the album's first track is
  // (1, 1), and the set's second track on its second medium is (2, 2) below.
  EXPECT_EQ(Album.Tracks[0].Id, AnswerTrackId(1, 1));
  EXPECT_EQ(Album.Tracks[0].ArtistSort, "Ann & Bob");
  EXPECT_EQ(Album.Tracks[0].ArtistIds,
            (std::vector<std::string>{AnswerArtistId("Ann"), AnswerArtistId("Bob")}));
  // The set's medium of this disc is its second.
  const disc::TRelease& Set = Answer.Releases[1];
  EXPECT_EQ(Set.DiscNumber, 2);
  EXPECT_EQ(Set.DiscCount, 2);
  ASSERT_EQ(Set.Tracks.size(), 3u);
  EXPECT_EQ(Set.Tracks[1].Title, "Two (remaster)");
  EXPECT_EQ(Set.Tracks[1].Id, AnswerTrackId(2, 2));
  // Unlike the album's, this sort name differs from the credited artist, so a parser that copied
  // the credit would fail here.
  EXPECT_EQ(Set.Tracks[1].ArtistSort, "Lee, Ann");
  // The set's credit yields this literal ID, not one from AnswerArtistId.
  EXPECT_EQ(Set.ArtistIds, std::vector<std::string>{"89ad4ac3-39f7-470e-963a-56509c546377"});
  EXPECT_TRUE(Set.Labels.empty());
  EXPECT_TRUE(Set.CatalogNumbers.empty());
  EXPECT_EQ(Set.Types, std::vector<std::string>{"Album"});

  const std::vector<THttpServer::TRequest> Requests = Server.Requests();
  // A single request: the disc ID was known, so no lookup by TOC followed.
  ASSERT_EQ(Requests.size(), 1u);
  // The user agent must begin with the program's name, its version and an opening parenthesis, and
  // end with a closing one; on failure the whole string is printed.
  EXPECT_EQ(Requests[0].UserAgent.rfind("Tavrune/2.1 ( ", 0), 0u) << Requests[0].UserAgent;
  EXPECT_EQ(Requests[0].UserAgent.back(), ')');
}

TEST_F(MusicBrainzTest, ADiscSeenBeforeNeedsNoRequestUnlessLookedUpAgain) {
  const std::string Id = disc::MusicBrainzId(ThreeTracks());
  Server.SetAnswer(DiscIdTarget(ThreeTracks()), {200, DiscLookupAnswer(Id, TwoReleases())});
  // The first lookup asks the server and keeps the answer for later lookups of the same disc.
  ASSERT_EQ(LookUp().Releases.size(), 2u);
  // The service is gone, but the answer is kept.
  Server.SetAnswer(DiscIdTarget(ThreeTracks()), {503, "busy"});
  // Without Refresh the kept answer is returned and the 503 is never seen, as the unchanged
  // request count shows.
  EXPECT_EQ(LookUp().Releases.size(), 2u);
  EXPECT_EQ(Server.Requests().size(), 1u);
  // Refresh asks again. Its failure gives no releases and a reason, and the kept answer is not
  // returned in its place.
  const disc::TMusicBrainzAnswer Again = LookUp(true);
  EXPECT_TRUE(Again.Releases.empty());
  EXPECT_EQ(Again.Reason, "MusicBrainz answered with status 503");
  EXPECT_EQ(Server.Requests().size(), 2u);
  // At most one request a second, whoever asks: they leave a second apart, and reach the
  // server with what delay a busy machine adds; without the wait they would come at once.
  const auto Requests = Server.Requests();
  EXPECT_GE(Requests[1].Time - Requests[0].Time, MinimumGap);
}

TEST_F(MusicBrainzTest, AnUnknownDiscIdIsLookedUpByItsToc) {
  // The disc-ID target is left unregistered, so the lookup falls back to the TOC query. It sends
  // "-" in place of an ID, first track 1, last track 3, then the lead-out and the track starts,
  // each plus 150 sectors: 45000 becomes 45150 and 0 becomes 150.
  Server.SetAnswer(std::string("/ws/2/discid/-?toc=1+3+45150+150+15150+30150&") +
                       MusicBrainzIncludes,
                   {200, DiscLookupAnswer("", {TwoReleases()[0]})});
  const disc::TMusicBrainzAnswer Answer = LookUp();
  ASSERT_EQ(Answer.Releases.size(), 1u) << Answer.Reason;
  EXPECT_EQ(Answer.Releases[0].Tracks[1].Title, "Two");
  const auto Requests = Server.Requests();
  // One request by disc ID and one by TOC, spaced like any two requests.
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0].Target, DiscIdTarget(ThreeTracks()));
  EXPECT_GE(Requests[1].Time - Requests[0].Time, MinimumGap);
}

TEST_F(MusicBrainzTest, WhatIsNoAnswerSaysWhy) {
  // In the 404 case the disc-ID answer is a 404 and no TOC target is registered. The 20 MB body is
  // 20 << 20 = 20971520 bytes, beyond the 4194304-byte (4 << 20) limit the reason names. The
  // release for disc ID "other" has one single-track medium, which matches neither the disc ID nor
  // the three tracks.
  const struct {
    const char* Case;
    THttpServer::TAnswer Answer;
    const char* Reason;
  } Cases[] = {
      {"unknown everywhere", {404, "{}"}, "MusicBrainz does not know this disc"},
      {"unavailable", {503, "busy"}, "MusicBrainz answered with status 503"},
      {"garbage",
       {200, "<html>garbage"},
       "MusicBrainz's answer could not be read: it is not a JSON object"},
      {"no releases",
       {200, R"({"id":"x","releases":"none"})"},
       "MusicBrainz's answer could not be read: it lists no releases"},
      {"no medium of the disc",
       {200, DiscLookupAnswer("other", {{"r", "R", "A", "", "", "", {{Tracks[0]}}, 0}})},
       "MusicBrainz knows no release of this disc"},
      {"20 MB",
       {200, std::string(20 << 20, ' ')},
       "MusicBrainz could not be asked: the answer is longer than 4194304 bytes"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    Server.SetAnswer(DiscIdTarget(ThreeTracks()), C.Answer);
    // Refresh makes each case ask the server, so no case can be answered from an earlier one.
    const disc::TMusicBrainzAnswer Answer = LookUp(true);
    EXPECT_TRUE(Answer.Releases.empty());
    EXPECT_EQ(Answer.Reason, C.Reason);
  }
}

TEST_F(MusicBrainzTest, ALookupThatHangsEndsSoonAfterItIsCancelled) {
  THttpServer::TAnswer Hanging;
  Hanging.Hang = true;
  // A hanging answer keeps the request open, so only the cancel flag can end the lookup.
  Server.SetAnswer(DiscIdTarget(ThreeTracks()), Hanging);
  std::atomic<bool> Cancel{false};
  disc::TMusicBrainzAnswer Answer;
  std::thread Lookup([&] { Answer = disc::LookUpDisc(ThreeTracks(), true, &Cancel); });
  // Cancel only after the request has reached the server, so the cancel falls during the wait for
  // the answer.
  while (Server.Requests().empty())
    std::this_thread::sleep_for(10ms);
  const auto Cancelled = std::chrono::steady_clock::now();
  Cancel = true;
  // The thread writes Answer, and it is read only after join, which orders the write before the
  // reads.
  Lookup.join();
  // The lookup must notice the flag within a second of it being set.
  EXPECT_LT(std::chrono::steady_clock::now() - Cancelled, 1s);
  EXPECT_TRUE(Answer.Releases.empty());
  EXPECT_EQ(Answer.Reason, "MusicBrainz could not be asked: cancelled");
}

// A mixed-mode disc: its data track first, then the three audio tracks.
disc::TToc MixedMode() {
  // Track 1 is data, marked false, and tracks 2 to 4 are audio; the lead-out is at 60000.
  return {{{1, 0, false}, {2, 15000, true}, {3, 30000, true}, {4, 45000, true}}, 60000};
}

// MusicBrainz lists a mixed-mode disc's data track as the medium's first track, as its disc ID
// counts it; a lookup by TOC finds such a medium by the same count.
TEST(MusicBrainzAnswerTest, AMixedModeDiscsDataTrackIsTheMediumsFirst) {
  // The medium lists a placeholder for the data track, then the three audio tracks: four in all,
  // as many as the disc's TOC entries.
  std::vector<TAnswerTrack> Listed = {{"[data track]", "Ann", "", {}}};
  Listed.insert(Listed.end(), Tracks.begin(), Tracks.end());
  // Once with a disc ID matching the parser's "D", and once with none, as a TOC answer has.
  for (const char* DiscId : {"D", ""}) {
    SCOPED_TRACE(*DiscId ? "by disc ID" : "by TOC");
    const disc::TParsedReleases Parsed = disc::ParseReleases(
        DiscLookupAnswer(DiscId, {{"r", "R", "Ann", "", "", "", {Listed}, 0}}), "D", MixedMode());
    ASSERT_EQ(Parsed.Releases.size(), 1u);
    ASSERT_EQ(Parsed.Releases[0].Tracks.size(), 4u);
    // The data track is kept as the release's track 0, so the disc's first audio track is
    // Tracks[1].
    EXPECT_EQ(Parsed.Releases[0].Tracks[1].Title, Tracks[0].Title);
  }
  const struct {
    size_t MediumTracks;
    std::vector<size_t> Indexes;
  } Counts[] = {{4, {0, 1, 2, 3}}, {3, {1, 2, 3}}, {2, {}}, {5, {}}};
  for (const auto& C : Counts)
    EXPECT_EQ(disc::MediumTrackIndexes(MixedMode(), C.MediumTracks), C.Indexes) << C.MediumTracks;
  // An Enhanced CD's data track, last, is no track of its medium.
  const disc::TToc Enhanced = {{{1, 0, true}, {2, 15000, true}, {3, 50000, false}}, 60000};
  // Here the data track is at index 2, so a medium of 2 tracks maps to indexes 0 and 1.
  EXPECT_EQ(disc::MediumTrackIndexes(Enhanced, 2), (std::vector<size_t>{0, 1}));
}

// A lookup by TOC names no disc: of a set's media with as many tracks as the disc, the one whose
// lengths are nearest the disc's is taken (the disc's tracks last 200 s each), and none when no
// medium comes near.
TEST(MusicBrainzAnswerTest, ALookupByTocTakesTheMediumOfTheNearestLengths) {
  // A medium of three identical tracks, each of the given length in milliseconds; a length of 0
  // gives a medium without lengths.
  const auto Medium = [](const char* Title, int64_t Length) {
    return std::vector<TAnswerTrack>(3, {Title, "Ann", "", {}, Length});
  };
  // The disc's tracks are 200000 ms each. 200400 is 0.4 s off and is taken. Of 202500 and 199500,
  // the second, 0.5 s off, beats 2.5 s. 150000 and 240000 are 50 s and 40 s off, so neither is
  // taken. A lone medium without lengths is taken, but two such media cannot be told apart and
  // neither is.
  const struct {
    const char* Case;
    std::vector<std::vector<TAnswerTrack>> Media;
    int DiscNumber; // 0: no release
    const char* Title;
  } Cases[] = {
      {"the second disc of a set", {Medium("One", 150000), Medium("Two", 200400)}, 2, "Two"},
      {"the nearer of two that come close",
       {Medium("One", 202500), Medium("Two", 199500)},
       2,
       "Two"},
      {"the first disc of a set", {Medium("One", 199000), Medium("Two", 260000)}, 1, "One"},
      {"no medium near", {Medium("One", 150000), Medium("Two", 240000)}, 0, ""},
      {"a single medium without lengths", {Medium("One", 0)}, 1, "One"},
      {"two media without lengths", {Medium("One", 0), Medium("Two", 0)}, 0, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const disc::TParsedReleases Parsed = disc::ParseReleases(
        DiscLookupAnswer("", {{"r", "R", "Ann", "", "", "", C.Media, 0}}), "D", ThreeTracks());
    ASSERT_EQ(Parsed.Releases.size(), C.DiscNumber ? 1u : 0u);
    if (C.DiscNumber == 0)
      continue;
    EXPECT_EQ(Parsed.Releases[0].DiscNumber, C.DiscNumber);
    EXPECT_EQ(Parsed.Releases[0].Tracks[0].Title, C.Title);
  }
}

TEST(MusicBrainzAnswerTest, ShapesThatAreNotTheServicesGiveNoReleases) {
  // Broken JSON and a top-level array give an error, and 100 nested brackets exceed the depth
  // limit. Releases or media of the wrong JSON types are skipped without an error and give no
  // release. In the last case, fields of the wrong type are passed over while the entries holding
  // them are kept, so the release survives.
  const struct {
    const char* Case;
    std::string Json;
    const char* Error;
    size_t Releases;
  } Cases[] = {
      {"not JSON", "{\"releases\": [", "it is not a JSON object", 0},
      {"an array", "[]", "it is not a JSON object", 0},
      {"nested deeper than any answer", std::string(100, '[') + std::string(100, ']'),
       "its JSON is nested too deep", 0},
      {"a release that is no object", R"({"releases": [1, "x", null]})", "", 0},
      {"media of the wrong kinds",
       R"({"releases": [{"id": 5, "title": ["x"], "media": {"a": 1}},
                        {"media": [5, {"track-count": "3", "tracks": 7}]}]})",
       "", 0},
      {"a medium of the disc with tracks of every kind",
       R"({"releases": [{"title": "T", "artist-credit": [{"name": null}, 3, {"artist": {"name": "N"}}],
          "media": [{"position": 99999, "discs": [{"id": "D"}], "tracks": [1, {"title": 2,
          "recording": {"title": "R", "isrcs": [1, "I"]}}]}]}]})",
       "", 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const disc::TParsedReleases Parsed = disc::ParseReleases(C.Json, "D", ThreeTracks());
    EXPECT_EQ(Parsed.Error, C.Error);
    EXPECT_EQ(Parsed.Releases.size(), C.Releases);
  }
  // Cases[5], the last case, is parsed again to see what survives. The artist comes from the one
  // credit with an artist name, and position 99999 still gives disc number 1. The non-object track
  // is still counted, the second track takes its title from its recording because its own title is
  // a number, and only string ISRCs are kept.
  const disc::TParsedReleases Parsed = disc::ParseReleases(Cases[5].Json, "D", ThreeTracks());
  ASSERT_EQ(Parsed.Releases.size(), 1u);
  EXPECT_EQ(Parsed.Releases[0].Artist, "N");
  EXPECT_EQ(Parsed.Releases[0].DiscNumber, 1);
  ASSERT_EQ(Parsed.Releases[0].Tracks.size(), 2u);
  EXPECT_EQ(Parsed.Releases[0].Tracks[1].Title, "R");
  EXPECT_EQ(Parsed.Releases[0].Tracks[1].Isrcs, std::vector<std::string>{"I"});
}

} // namespace
