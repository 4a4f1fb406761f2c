/*
 * Tests the database client at three levels. disc::ParseCtdbAnswer reads the XML answer into
 * entries, disc::CtdbEntryApplies matches an entry to a disc's layout, and disc::LookupCtdb and
 * disc::FetchCtdbRecovery talk over HTTP to a local server, with a cache folder for each test. The
 * parse tests take answers built by CtdbAnswerXml from EntryA and check both what is read and that
 * any malformed answer is refused as a whole. The HTTP tests check what is cached, when the server
 * is asked again, time-outs and cancelling, and how a recovery file is requested by range and
 * checked against its entry.
 */
#include "disc/Ctdb.h"

#include "tests/support/CtdbDisc.h"
#include "tests/support/CtdbStandIn.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const disc::TToc DiscA = {{{1, 0}, {2, 3000}, {3, 7000}}, 12003};

// Disc A's entry of confidence 5 and npar 16. The argument lets tests give a relative or
// local-server recovery address.
disc::TCtdbEntry EntryA(std::string Url = "http://p.cuetools.net/123") {
  disc::TCtdbEntry Entry;
  Entry.Id = "123";
  Entry.Crc = 0x2ee2c29e;
  Entry.Confidence = 5;
  Entry.Npar = 16;
  Entry.Toc = "0:3000:7000:12003";
  Entry.TrackCrcs = {0x96df5ef3, 0x43ac6c1b, 0x35a05d2b};
  Entry.Syndromes = Words16(Base64Bytes("KCx9axRC7D8WziKuLyUnFUV61jZ3OYbvJlNIozXXQxo="));
  Entry.RecoveryUrl = std::move(Url);
  return Entry;
}

TEST(CtdbTest, AnAnswerShapedAsTheDatabasesIsRead) {
  disc::TCtdbEntry Relative = EntryA("/parity/124");
  Relative.Id = "124";
  Relative.Npar = 8;
  Relative.Syndromes.resize(8);
  const disc::TCtdbAnswer Answer =
      disc::ParseCtdbAnswer(CtdbAnswerXml({EntryA(), Relative}), "http://127.0.0.1:9/ctdb");
  ASSERT_EQ(Answer.Error, "");
  ASSERT_EQ(Answer.Entries.size(), 2u);
  EXPECT_EQ(Answer.Entries[0], EntryA());
  Relative.RecoveryUrl = "http://127.0.0.1:9/ctdb/parity/124";
  EXPECT_EQ(Answer.Entries[1], Relative);

  // The legacy parity gives column 0's syndromes for npar 8.
  disc::TCtdbEntry Legacy = EntryA();
  Legacy.Npar = 8;
  const disc::TCtdbAnswer Old =
      disc::ParseCtdbAnswer(CtdbAnswerXml({Legacy}, "rdLN9iufopX6GYQwmi8lBA=="), "");
  ASSERT_EQ(Old.Error, "");
  // Only the first 8 words are expected, since the entry is npar 8.
  Legacy.Syndromes.resize(8);
  EXPECT_EQ(Old.Entries[0], Legacy);

  // No entry: an answer, of a disc the database does not know.
  const disc::TCtdbAnswer None =
      disc::ParseCtdbAnswer("<ctdb xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\"></ctdb>", "");
  // An empty root is a valid answer with no error and no entries, which the lookup reports as
  // Unknown rather than Failed.
  EXPECT_EQ(None.Error, "");
  EXPECT_TRUE(None.Entries.empty());
}

TEST(CtdbTest, WhatIsNotTheDatabasesAnswerIsNoAnswer) {
  const std::string Good = CtdbAnswerXml({EntryA()});
  // Each case changes one piece of the good answer, so a failure points at the single check that
  // let it through.
  const auto With = [&Good](const std::string& From, const std::string& To) {
    std::string Text = Good;
    Text.replace(Text.find(From), From.size(), To);
    return Text;
  };
  const std::pair<const char*, std::string> Cases[] = {
      {"empty", ""},
      {"cut", Good.substr(0, Good.size() / 2)},
      {"cut before the root ends", Good.substr(0, Good.rfind("</ctdb>"))},
      {"garbage", "<html><body>Server error</body></html>"},
      {"no namespace", With(" xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\"", "")},
      {"another root", With("<ctdb ", "<ctdbx ")},
      {"a document type", "<!DOCTYPE ctdb [<!ENTITY a \"b\">]>" + Good},
      {"a CRC of 7 digits", With("crc32=\"2ee2c29e\"", "crc32=\"2ee2c29\"")},
      {"no CRC", With("crc32=\"2ee2c29e\"", "")},
      {"a confidence that is no number", With("confidence=\"5\"", "confidence=\"-5\"")},
      {"an odd npar", With("npar=\"16\"", "npar=\"7\"")},
      {"another stride", With("stride=\"5880\"", "stride=\"4096\"")},
      {"fewer track CRCs than tracks", With("96df5ef3 ", "")},
      {"a track CRC too many", With("96df5ef3 ", "96df5ef3 96df5ef3 ")},
      {"syndromes of another npar", With("npar=\"16\"", "npar=\"8\"")},
      {"syndromes that are not base64", With("KCx9", "KC!9")},
      {"a TOC out of order", With("0:3000:7000:12003", "0:7000:3000:12003")},
      {"a recovery address of another scheme",
       With("http://p.cuetools.net/123", "file:///etc/passwd")},
      {"an unclosed entry", With("\"/>", "\">")},
  };
  // Every bad answer must give an error and no entries at all, not the entries read before the
  // fault.
  for (const auto& [Name, Xml] : Cases) {
    const disc::TCtdbAnswer Answer = disc::ParseCtdbAnswer(Xml, "http://db");
    EXPECT_NE(Answer.Error, "") << Name;
    EXPECT_TRUE(Answer.Entries.empty()) << Name;
  }
}

TEST(CtdbTest, AnEntryAppliesToADiscOfItsAudioLength) {
  const disc::TCtdbLayout Layout = disc::CtdbLayout(DiscA);
  disc::TCtdbEntry Entry = EntryA();
  EXPECT_TRUE(disc::CtdbEntryApplies(Entry, Layout));
  Entry.Toc = "0:3000:7000:-23403:30000";
  EXPECT_TRUE(disc::CtdbEntryApplies(Entry, Layout));
  Entry.Toc = "32:3032:7032:12035";
  // A shift of 32 keeps every track length, so the entry applies. A lead-out of 12004 changes the
  // audio length by one, and the entry does not apply.
  EXPECT_TRUE(disc::CtdbEntryApplies(Entry, Layout));
  Entry.Toc = "0:3000:7000:12004";
  EXPECT_FALSE(disc::CtdbEntryApplies(Entry, Layout));
}

// The lookup and the recovery fetch against a stand-in of the database on 127.0.0.1.
class CtdbLookupTest : public testing::Test {
protected:
  TCtdbStandIn Ctdb;
  // Bound to the server owned by Ctdb, which is declared above it, so the reference stays valid
  // for the fixture's life.
  THttpServer& Server = Ctdb.Server();
  TTempDir Cache;
  const std::string Base = Ctdb.Base();
  // Declared after Cache so its folder exists first. Each test caches lookups in its own empty
  // folder.
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};
  // As the database's service is asked.
  const std::string Target =
      "/ctdb/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=none&toc=0:3000:7000:12003";

  // nullptr means no cancel flag.
  disc::TCtdbLookup Lookup(std::chrono::milliseconds Timeout = 5s) {
    return disc::LookupCtdb(DiscA, nullptr, Timeout);
  }
};

TEST_F(CtdbLookupTest, AKnownDiscIsFetchedOnceAndKept) {
  Server.SetAnswer(Target, {200, CtdbAnswerXml({EntryA("/parity/123")}), "text/xml"});
  const disc::TCtdbLookup First = Lookup();
  ASSERT_EQ(First.Status, disc::TCtdbLookupStatus::Found) << First.Reason;
  ASSERT_EQ(First.Entries.size(), 1u);
  EXPECT_EQ(First.Entries[0].RecoveryUrl, Base + "/parity/123");
  EXPECT_FALSE(First.FromCache);
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].UserAgent, "Tavrune/2.1");

  const disc::TCtdbLookup Second = Lookup();
  EXPECT_EQ(Second.Status, disc::TCtdbLookupStatus::Found);
  EXPECT_EQ(Second.Entries, First.Entries);
  EXPECT_TRUE(Second.FromCache);
  // Still one request: the second result came from the cache.
  EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(CtdbLookupTest, AnUnknownDiscOrAFailureIsAskedAgainNextTime) {
  // With no answer set for Target, the lookup yields Unknown.
  const disc::TCtdbLookup NotFound = Lookup();
  EXPECT_EQ(NotFound.Status, disc::TCtdbLookupStatus::Unknown);
  THttpServer::TAnswer Cut(200, CtdbAnswerXml({EntryA()}));
  // Declares 100 bytes more than the body holds, so the client sees the answer cut short.
  Cut.DeclaredLength = Cut.Body.size() + 100;
  const std::pair<const char*, THttpServer::TAnswer> Cases[] = {
      {"no entries", {200, "<ctdb xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\"/>"}},
      {"garbage", {200, "<html>busy</html>"}},
      {"a cut answer", Cut},
      {"a server in trouble", {503, "busy"}},
  };
  for (const auto& [Name, Answer] : Cases) {
    SCOPED_TRACE(Name);
    Server.SetAnswer(Target, Answer);
    const disc::TCtdbLookup Result = Lookup();
    EXPECT_EQ(Result.Status, std::string(Name) == "no entries" ? disc::TCtdbLookupStatus::Unknown
                                                               : disc::TCtdbLookupStatus::Failed);
    EXPECT_TRUE(Result.Entries.empty());
  }
  // One request for the first lookup and one for each case: none of these results was kept.
  EXPECT_EQ(Server.Requests().size(), 5u);
  Server.SetAnswer(Target, {200, CtdbAnswerXml({EntryA()})});
  // Not from the cache even though the answer is now good, since nothing before it was kept.
  EXPECT_FALSE(Lookup().FromCache);
}

TEST_F(CtdbLookupTest, AServerThatNeverAnswersFailsAtTheTimeOut) {
  THttpServer::TAnswer Hang;
  Hang.Hang = true;
  Server.SetAnswer(Target, Hang);
  disc::TCtdbEntry Entry = EntryA(Base + "/parity/123");
  Server.SetAnswer("/ctdb/parity/123", Hang);
  const auto Start = std::chrono::steady_clock::now();
  // Both the lookup and the fetch hang and must give up at about 300 ms each. The 3 s bound leaves
  // room to spare.
  const disc::TCtdbLookup Result = Lookup(300ms);
  EXPECT_EQ(Result.Status, disc::TCtdbLookupStatus::Failed);
  const disc::TCtdbRecoveryFetch Fetch = disc::FetchCtdbRecovery(Entry, nullptr, 300ms);
  EXPECT_FALSE(Fetch.Data);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
  // A cancel ends a fetch at once, whatever its time-out.
  const std::atomic<bool> Cancel{true};
  const auto Cancelled = std::chrono::steady_clock::now();
  EXPECT_FALSE(disc::FetchCtdbRecovery(Entry, &Cancel, 60s).Data);
  EXPECT_LT(std::chrono::steady_clock::now() - Cancelled, 1s);
}

TEST_F(CtdbLookupTest, TheRecoveryFileIsAskedForItsNparAndCheckedAgainstTheEntry) {
  // A file of npar 16 whose column 0 is disc A's; the rest is of no matter here.
  std::string File(16 * 23520, '\x11');
  const std::vector<uint16_t> Column0 = EntryA().Syndromes;
  for (size_t I = 0; I < 16; ++I) {
    File[I * 23520] = static_cast<char>(Column0[I]);
    File[I * 23520 + 1] = static_cast<char>(Column0[I] >> 8);
  }
  disc::TCtdbEntry Entry = EntryA(Base + "/parity/123");
  // As npar 8, the entry needs only the first 8 rows, 8 × 23520 = 188160 bytes, hence the range
  // bytes=0-188159 in every case.
  Entry.Npar = 8;
  Entry.Syndromes.resize(8);
  THttpServer::TAnswer Ranged(200, File);
  Ranged.Ranges = true;
  THttpServer::TAnswer Cut(200, File);
  Cut.DeclaredLength = File.size() + 1;
  std::string Other = File;
  // Flipping one bit of row 0's first syndrome makes column 0 disagree with the entry, so the file
  // must be refused.
  Other[0] ^= 1;
  struct TCase {
    const char* Name;
    THttpServer::TAnswer Answer;
    // Whether the fetch must succeed. A file two bytes short of 8 rows, a declared length one byte
    // over the body, a changed syndrome and a 404 must all fail.
    bool Fetched;
  } Cases[] = {
      {"a server that takes ranges", Ranged, true},
      {"a server that sends the whole file", {200, File}, true},
      {"a file shorter than npar 8's", {200, File.substr(0, 8 * 23520 - 2)}, false},
      {"a cut answer", Cut, false},
      {"another entry's file", {200, Other}, false},
      {"no file", {404, "not found"}, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Server.SetAnswer("/ctdb/parity/123", Case.Answer);
    const disc::TCtdbRecoveryFetch Fetch = disc::FetchCtdbRecovery(Entry, nullptr, 5s);
    ASSERT_EQ(Fetch.Data.has_value(), Case.Fetched) << Fetch.Reason;
    EXPECT_EQ(Server.Requests().back().Range, "bytes=0-188159");
    if (Fetch.Data) {
      EXPECT_EQ(Fetch.Data->Npar, 8u);
      // 8 rows of 23520 bytes read as 16-bit words give 8 × 11760 syndromes.
      EXPECT_EQ(Fetch.Data->Syndromes.size(), 8 * 11760u);
      // Row 7, column 0 holds the word written into the file above.
      EXPECT_EQ(Fetch.Data->At(7, 0), Column0[7]);
    }
  }
  // An entry without a recovery address cannot be fetched, and the fetch says why.
  Entry.RecoveryUrl.clear();
  EXPECT_EQ(disc::FetchCtdbRecovery(Entry, nullptr, 5s).Reason,
            "the database has no recovery data for the disc");
}

} // namespace
