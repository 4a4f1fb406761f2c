// The front cover from a stand-in of the Cover Art Archive on 127.0.0.1, which answers as the
// archive does: 307 to the image's address, or 404 when the release has no front cover.
#include "disc/CoverArt.h"

#include "disc/Http.h"
#include "tests/support/CoverArchive.h"
#include "tests/support/CoverImages.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Fixture: each test gets its own local server, and Env points the cover-art lookup at that
// server's base address for as long as the test runs.
class CoverArtTest : public ::testing::Test {
protected:
  // Collects the target of every request the server recorded, in the order given, so a test can
  // compare the whole sequence of asked paths in one check.
  std::vector<std::string> Targets() const {
    std::vector<std::string> Result;
    for (const auto& Request : Server.Requests())
      Result.push_back(Request.Target);
    return Result;
  }

  THttpServer Server;
  // Members initialise in declaration order, so Server must stay declared above Env; reversed,
  // BaseUrl() would run on a server not yet constructed.
  TScopedEnv Env{"TAVRUNE_COVERART_URL", Server.BaseUrl().c_str()};
};

TEST_F(CoverArtTest, AReleasesFrontCoverComesThroughTheRedirectionAndIsKept) {
  const struct {
    const char* Name;
    std::string Image;
    const char* MimeType;
  } Cases[] = {
      {"JPEG", MadeImage("jpg", 500, 500), "image/jpeg"},
      {"PNG", MadeImage("png", 500, 400, "rgb24"), "image/png"},
  };
  // Number gives each case its own release ID (1, then 2), so the second case never meets the
  // first one's cached cover or served answers.
  int Number = 1;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Id = CoverMbid(Number++);
    // Request counts below are taken relative to Before, because the server's log keeps growing
    // across loop iterations.
    const size_t Before = Server.Requests().size();
    ServeFront(Server, "release", Id, {200, Case.Image, Case.MimeType});
    // The group ID CoverMbid(99) is never served; the release's own front cover is found, so the
    // group is not asked.
    const disc::TCoverArt Cover = disc::LookUpCoverArt(Id, CoverMbid(99), false, nullptr, 5s);
    ASSERT_TRUE(Cover.Image) << Cover.Reason;
    EXPECT_EQ(Cover.Image->Bytes, Case.Image);
    EXPECT_EQ(Cover.Image->MimeType, Case.MimeType);
    EXPECT_FALSE(Cover.FromCache);
    const auto Requests = Server.Requests();
    // Two requests: the front-cover target, which the server answers with a redirection, and then
    // the image address it redirected to.
    ASSERT_EQ(Requests.size(), Before + 2);
    EXPECT_EQ(Requests[Before].Target, FrontTarget("release", Id));
    EXPECT_EQ(Requests[Before].UserAgent, disc::ServiceUserAgent());
    // Asked again, it comes from the cache, without a request.
    const disc::TCoverArt Again = disc::LookUpCoverArt(Id, "", false, nullptr, 5s);
    ASSERT_TRUE(Again.Image);
    EXPECT_TRUE(Again.FromCache);
    EXPECT_EQ(Again.Image->Bytes, Case.Image);
    EXPECT_EQ(Server.Requests().size(), Before + 2);
    // Unless asked afresh.
    EXPECT_FALSE(disc::LookUpCoverArt(Id, "", true, nullptr, 5s).FromCache);
    EXPECT_EQ(Server.Requests().size(), Before + 4);
  }
}

TEST_F(CoverArtTest, AReleaseWithoutAFrontCoverTakesItsReleaseGroups) {
  const std::string Id = CoverMbid(10), Group = CoverMbid(11);
  const std::string Image = MadeImage("jpg", 300, 300);
  ServeFront(Server, "release-group", Group, {200, Image, "image/jpeg"});
  const disc::TCoverArt Cover = disc::LookUpCoverArt(Id, Group, false, nullptr, 5s);
  ASSERT_TRUE(Cover.Image) << Cover.Reason;
  EXPECT_EQ(Cover.Image->Bytes, Image);
  // The release's front is not served here, so the release is asked first and refused; then the
  // group is asked, and its redirection leads to the third request, the image path.
  EXPECT_EQ(Targets(), (std::vector<std::string>{FrontTarget("release", Id),
                                                 FrontTarget("release-group", Group),
                                                 "/images/" + Group + ".img"}));
}

// No cover, and a reason: the rest of the rip goes on without one.
TEST_F(CoverArtTest, WhatIsNoUsableImageIsNoCover) {
  const struct {
    const char* Name;
    THttpServer::TAnswer Image;
    const char* Reason;
  } Cases[] = {
      {"neither has one", {404, "Not Found"}, "has no front cover"},
      {"not an image", {200, "<html>Sorry</html>", "image/jpeg"}, "not a JPEG or PNG"},
      {"a huge file",
       {200, std::string(disc::MaxCoverBytes + 1, '\xFF'), "image/jpeg"},
       "could not be asked"},
      {"an image too large",
       {200, MadeImage("png", 10001, 2, "gray"), "image/png"},
       "not a JPEG or PNG"},
      {"unavailable", {503, "Busy"}, "status 503"},
  };
  // Each of the five cases takes two IDs, 20 and 21 for the first case, through 28 and 29 for the
  // last.
  int Number = 20;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each declarator's initialiser is sequenced in turn, so Id takes the lower number and Group
    // the next one.
    const std::string Id = CoverMbid(Number++), Group = CoverMbid(Number++);
    ServeFront(Server, "release", Id, Case.Image);
    // The release and the group give the same answer, so whichever of them is asked fails the same
    // way.
    ServeFront(Server, "release-group", Group, Case.Image);
    const disc::TCoverArt Cover = disc::LookUpCoverArt(Id, Group, false, nullptr, 5s);
    EXPECT_FALSE(Cover.Image);
    EXPECT_NE(Cover.Reason.find(Case.Reason), std::string::npos) << Cover.Reason;
    // Nothing was kept: asked again, the archive is asked again.
    const size_t Asked = Server.Requests().size();
    disc::LookUpCoverArt(Id, Group, false, nullptr, 5s);
    // Any new request proves the failed lookup left no cache entry to answer from.
    EXPECT_GT(Server.Requests().size(), Asked);
  }
}

// A stalling archive, at the release or at its group, ends the lookup at the time-out; a
// cancel ends it at once.
TEST_F(CoverArtTest, NothingWaitsPastTheTimeOut) {
  THttpServer::TAnswer Stall;
  // Hang makes the server never answer this target, so only the time-out can end the lookup.
  Stall.Hang = true;
  const std::string Id = CoverMbid(40), Group = CoverMbid(41);
  Server.SetAnswer(FrontTarget("release", Id), Stall);
  auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(disc::LookUpCoverArt(Id, Group, false, nullptr, 400ms).Image);
  // The 1500 ms bound leaves room for scheduling, but is far below a wait with no limit.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 1500ms);

  // Slow to say there is none for the release, then stalling at the group: one time-out for both.
  THttpServer::TAnswer Slow(404, "Not Found");
  // The 300 ms delay is spent out of the same 600 ms budget that the group request then waits on.
  Slow.Delay = 300ms;
  const std::string Other = CoverMbid(42), OtherGroup = CoverMbid(43);
  Server.SetAnswer(FrontTarget("release", Other), Slow);
  Server.SetAnswer(FrontTarget("release-group", OtherGroup), Stall);
  Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(disc::LookUpCoverArt(Other, OtherGroup, false, nullptr, 600ms).Image);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 1500ms);

  std::atomic<bool> Cancel{false};
  std::thread Canceller([&] {
    std::this_thread::sleep_for(200ms);
    Cancel = true;
  });
  Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(disc::LookUpCoverArt(Id, Group, false, &Cancel, 60s).Image);
  // The lookup has 60 s to run, so ending within 1 s shows that the cancel flag, set at 200 ms,
  // stopped it.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 1s);
  // The lambda captures Cancel by reference, so the thread must be joined before Cancel goes out
  // of scope.
  Canceller.join();
}

TEST_F(CoverArtTest, OnlyMusicBrainzIdsAreAskedFor) {
  // Refused forms: empty, path-like, too short, a valid ID with a suffix, and an upper-case ID;
  // each gives a non-empty reason.
  for (const std::string& Id :
       std::vector<std::string>{"", "../../etc/passwd", "0123", CoverMbid(50) + "/x",
                                "ABCDEF01-1111-4222-8333-000000000001"}) {
    SCOPED_TRACE(Id);
    const disc::TCoverArt Cover = disc::LookUpCoverArt(Id, CoverMbid(51), false, nullptr, 5s);
    EXPECT_FALSE(Cover.Image);
    EXPECT_NE(Cover.Reason, "");
  }
  // A group ID that is none is not asked for either.
  const std::string Id = CoverMbid(52);
  disc::LookUpCoverArt(Id, "../release/x", false, nullptr, 5s);
  // Only the release's front is asked; the malformed group ID produces no request at all.
  EXPECT_EQ(Targets(), std::vector<std::string>{FrontTarget("release", Id)});
}

TEST(CoverArtBaseTest, TheArchiveIsAskedWhereTheEnvironmentSays) {
  {
    const TScopedEnv Unset("TAVRUNE_COVERART_URL", nullptr);
    EXPECT_EQ(disc::CoverArtBase(), "https://coverartarchive.org");
  }
  EXPECT_EQ(disc::CoverArtBase().rfind("http://127.0.0.1:", 0), 0u);
}

} // namespace
