/*
 * Runs HttpGet against local test servers: a whole binary body with its status and user agent,
 * error statuses, truncated and oversized bodies, redirects followed across servers or refused
 * when they leave http and https, loop or lead to too much, an unreachable host, a time-out and
 * cancellation from another thread. ServiceBase's reading of a base address from the environment
 * and the loopback setting of the service variables are checked too.
 */
#include "disc/Http.h"

#include "tests/support/HttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Every request carries this user agent, which tests check on the server side, and a 5-second
// time-out.
disc::THttpRequest Request(const THttpServer& Server, const std::string& Target) {
  disc::THttpRequest Request;
  Request.Url = Server.BaseUrl() + Target;
  Request.UserAgent = "Tavrune-test/1.0 ( test@127.0.0.1 )";
  Request.Timeout = 5s;
  return Request;
}

TEST(HttpTest, AnAnswerComesWholeWithItsStatus) {
  THttpServer Server;
  std::string Binary(100000, '\0');
  for (size_t I = 0; I < Binary.size(); ++I)
    Binary[I] = static_cast<char>(I * 7);
  Server.SetAnswer("/a/dBAR.bin", {200, Binary});
  const disc::THttpAnswer Answer = disc::HttpGet(Request(Server, "/a/dBAR.bin"));
  EXPECT_TRUE(Answer.Ok()) << Answer.Error;
  EXPECT_EQ(Answer.Body, Binary);
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].UserAgent, "Tavrune-test/1.0 ( test@127.0.0.1 )");
}

THttpServer::TAnswer Truncated() {
  THttpServer::TAnswer Answer(200, "12345");
  // The server declares 100 bytes but sends 5: status 200, yet the answer is incomplete.
  Answer.DeclaredLength = 100;
  return Answer;
}

struct TFailureCase {
  const char* Name;
  THttpServer::TAnswer Answer;
  long Status;
};

TEST(HttpTest, WhatIsNotAWholeAnswerIsNotOk) {
  const TFailureCase Cases[] = {
      {"unknown", {404, "not here"}, 404},
      {"unavailable", {503, "busy"}, 503},
      {"truncated", Truncated(), 200},
      {"longer than allowed", {200, std::string(2000, 'x')}, 200},
  };
  for (const TFailureCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    THttpServer Server;
    Server.SetAnswer("/x", Case.Answer);
    disc::THttpRequest Asked = Request(Server, "/x");
    // The 1000-byte cap makes the last case's 2000-byte body too long.
    Asked.MaxBytes = 1000;
    const disc::THttpAnswer Answer = disc::HttpGet(Asked);
    EXPECT_FALSE(Answer.Ok());
    EXPECT_EQ(Answer.Status, Case.Status);
    // For a 200 the failure lies in the body, so an error is set and the partial body dropped; the
    // 404 and 503 cases are judged by status alone.
    if (Case.Status == 200) {
      EXPECT_NE(Answer.Error, "");
      EXPECT_EQ(Answer.Body, "");
    }
  }
}

THttpServer::TAnswer Redirect(int Status, std::string Location) {
  THttpServer::TAnswer Answer(Status, "moved");
  Answer.Location = std::move(Location);
  return Answer;
}

// The Cover Art Archive answers 307 with the image's address on its storage, which redirects
// once more.
TEST(HttpTest, RedirectionsAreFollowedToTheAnswerOnAnotherServer) {
  THttpServer Archive, Storage;
  // An absolute 307 to the second server, then a relative 302 there that must be resolved against
  // that server's address.
  Archive.SetAnswer("/release/x/front-500", Redirect(307, Storage.BaseUrl() + "/download/x"));
  Storage.SetAnswer("/download/x", Redirect(302, "/items/x.jpg"));
  Storage.SetAnswer("/items/x.jpg", {200, "JPEG bytes"});
  const disc::THttpAnswer Answer = disc::HttpGet(Request(Archive, "/release/x/front-500"));
  EXPECT_TRUE(Answer.Ok()) << Answer.Error;
  EXPECT_EQ(Answer.Body, "JPEG bytes");
  ASSERT_EQ(Storage.Requests().size(), 2u);
  EXPECT_EQ(Storage.Requests()[1].UserAgent, "Tavrune-test/1.0 ( test@127.0.0.1 )");
}

// A redirection leads to http or https only, not too often, and the size limit holds at its end.
TEST(HttpTest, RedirectionsElsewhereOrEndlessOrToTooMuchAreRefused) {
  const TTempDir Folder;
  std::FILE* Secret = std::fopen(Folder.File("secret").c_str(), "w");
  ASSERT_NE(Secret, nullptr);
  std::fputs("secret", Secret);
  std::fclose(Secret);
  THttpServer Server;
  Server.SetAnswer("/file", Redirect(307, "file://" + Folder.File("secret")));
  Server.SetAnswer("/ftp", Redirect(307, "ftp://127.0.0.1:1/x"));
  Server.SetAnswer("/loop", Redirect(302, "/loop"));
  Server.SetAnswer("/big", Redirect(307, "/big.jpg"));
  Server.SetAnswer("/big.jpg", {200, std::string(2000, 'x')});
  for (const char* Target : {"/file", "/ftp", "/loop", "/big"}) {
    SCOPED_TRACE(Target);
    disc::THttpRequest Asked = Request(Server, Target);
    Asked.MaxBytes = 1000;
    const disc::THttpAnswer Answer = disc::HttpGet(Asked);
    EXPECT_FALSE(Answer.Ok());
    EXPECT_NE(Answer.Error, "");
    EXPECT_EQ(Answer.Body, "");
  }
  // At most 11 requests: one each for /file and /ftp, two for /big and its target, leaving seven
  // for /loop, so the loop must be given up after a few hops.
  EXPECT_LE(Server.Requests().size(), 3u + 6u + 2u);
}

TEST(HttpTest, NoServerIsAnError) {
  disc::THttpRequest Asked;
  Asked.Url = "http://127.0.0.1:1/nothing";
  const disc::THttpAnswer Answer = disc::HttpGet(Asked);
  EXPECT_FALSE(Answer.Ok());
  // Nothing is expected to answer on port 1, so no HTTP status arrives and Status stays 0.
  EXPECT_EQ(Answer.Status, 0);
  EXPECT_NE(Answer.Error, "");
}

TEST(HttpTest, AServerThatNeverAnswersEndsAtTheTimeOutOrWhenCancelled) {
  THttpServer Server;
  THttpServer::TAnswer Hang;
  Hang.Hang = true;
  Server.SetAnswer("/hang", Hang);
  disc::THttpRequest Asked = Request(Server, "/hang");
  Asked.Timeout = 300ms;
  auto Start = std::chrono::steady_clock::now();
  EXPECT_NE(disc::HttpGet(Asked).Error, "");
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);

  std::atomic<bool> Cancel{false};
  // The 60 s time-out cannot end this call within 1 s; only the flag set after 200 ms can, with
  // the exact error text cancelled.
  Asked.Timeout = 60s;
  // Cancel points at a local that must outlive the call; the thread is joined before it goes out
  // of scope.
  Asked.Cancel = &Cancel;
  std::thread Canceller([&] {
    std::this_thread::sleep_for(200ms);
    Cancel = true;
  });
  Start = std::chrono::steady_clock::now();
  EXPECT_EQ(disc::HttpGet(Asked).Error, "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 1s);
  Canceller.join();
}

TEST(HttpTest, AServicesBaseComesFromTheEnvironmentWithoutATrailingSlash) {
  struct TCase {
    const char* Value;
    const char* Base;
  } Cases[] = {{nullptr, "https://default.invalid/ws"},
               {"", "https://default.invalid/ws"},
               {"http://127.0.0.1:8080/ws/2/", "http://127.0.0.1:8080/ws/2"},
               {"http://127.0.0.1:8080", "http://127.0.0.1:8080"}};
  for (const TCase& Case : Cases) {
    // An unset or empty variable gives the default, and a trailing slash is dropped.
    const TScopedEnv Env("TAVRUNE_TEST_SERVICE", Case.Value);
    EXPECT_EQ(disc::ServiceBase("TAVRUNE_TEST_SERVICE", "https://default.invalid/ws"), Case.Base);
  }
}

TEST(HttpTest, EveryTestLooksForTheServicesOnTheLoopbackOnly) {
  for (const char* Variable :
       {"TAVRUNE_ACCURATERIP_URL", "TAVRUNE_MUSICBRAINZ_URL", "TAVRUNE_COVERART_URL"}) {
    const char* Value = std::getenv(Variable);
    ASSERT_NE(Value, nullptr) << Variable;
    EXPECT_EQ(std::string(Value).rfind("http://127.0.0.1:", 0), 0u) << Value;
  }
}

} // namespace
