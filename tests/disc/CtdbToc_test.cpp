#include "disc/CtdbToc.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A TOC from MusicBrainz's form in hex: the count of audio tracks, each track's LBA, the
// lead-out; an Enhanced CD's data track (LastIsData) is one more offset, not counted.
disc::TToc FromHex(const std::string& Text, bool LastIsData = false) {
  std::vector<int32_t> Values;
  std::stringstream Items(Text);
  for (std::string Item; std::getline(Items, Item, '+');)
    Values.push_back(static_cast<int32_t>(std::stol(Item, nullptr, 16)));
  disc::TToc Toc;
  const size_t Tracks = Values.size() - 2;
  for (size_t I = 1; I <= Tracks; ++I)
    Toc.Tracks.push_back({static_cast<uint8_t>(I), Values[I] - 150, !(LastIsData && I == Tracks)});
  Toc.LeadOut = Values.back() - 150;
  return Toc;
}

disc::TToc Toc(std::vector<disc::TTrack> Tracks, int32_t LeadOut) {
  return {std::move(Tracks), LeadOut};
}

TEST(CtdbTocTest, TocStringsAndIdsAreTheDatabases) {
  struct TCase {
    const char* Name;
    disc::TToc Disc;
    const char* String;
    const char* Id;
  } Cases[] = {
      {"published", FromHex("4+96+2D2B+6256+B327+D84A"), "0:11413:25024:45713:55220",
       "VukMWWItblELRM.CEFpXxw0FlME-"},
      {"published Enhanced CD",
       FromHex("D+96+3B5D+78E3+B441+EC83+134F4+17225+1A801+1EA5C+23B5B+27CEF+2B58B+2F974+35D56+"
               "514C8",
               true),
       nullptr, "gmEsiU5wvQFA1Nq9YE_posiwgK8-"},
      {"disc A", Toc({{1, 0}, {2, 3000}, {3, 7000}}, 12003), "0:3000:7000:12003",
       "y9uLxOW_U4JQX6tC.MeRSmKKVN0-"},
      // The audio ends 11400 sectors before the data session: the same audio, the same ID.
      {"disc A as an Enhanced CD", Toc({{1, 0}, {2, 3000}, {3, 7000}, {4, 23403, false}}, 30000),
       "0:3000:7000:-23403:30000", "y9uLxOW_U4JQX6tC.MeRSmKKVN0-"},
      {"disc A with a pregap before track 1", Toc({{1, 32}, {2, 3000}, {3, 7000}}, 12003),
       "32:3000:7000:12003", "XFEjL3e94iWC_7.Z2tv6jNUzCwo-"},
      // A leading data track is left out: the audio is that of disc A with a pregap.
      {"mixed mode", Toc({{1, 0, false}, {2, 32}, {3, 3000}, {4, 7000}}, 12003),
       "-0:32:3000:7000:12003", "XFEjL3e94iWC_7.Z2tv6jNUzCwo-"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.String) {
      EXPECT_EQ(disc::CtdbTocString(Case.Disc), Case.String);
    }
    EXPECT_EQ(disc::CtdbTocId(Case.Disc), Case.Id);
  }
  EXPECT_EQ(disc::CtdbTocId(Toc({{1, 0, false}}, 1000)), "");
}

TEST(CtdbTocTest, TheStreamIsTheAudioTracksFromTheFirstIndex01) {
  const disc::TCtdbLayout Enhanced =
      disc::CtdbLayout(Toc({{1, 0}, {2, 3000}, {3, 7000}, {4, 23403, false}}, 30000));
  const disc::TCtdbLayout Mixed =
      disc::CtdbLayout(Toc({{1, 0, false}, {2, 32}, {3, 3000}, {4, 7000}}, 12003));
  EXPECT_EQ(Enhanced.Numbers, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Enhanced.Starts, (std::vector<int64_t>{0, 3000 * 588, 7000 * 588}));
  EXPECT_EQ(Enhanced.Samples, 12003 * 588);
  EXPECT_EQ(Mixed.Numbers, (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_EQ(Mixed.Samples, (12003 - 32) * 588);
  // 12003 sectors: 1200 whole rows and 3 sectors, so 1198 protected rows.
  EXPECT_EQ(Enhanced.Rows(), 1198);
  EXPECT_EQ(Enhanced.ProtectedEnd(), 1199 * 5880);
  EXPECT_EQ(Enhanced.CrcStart(0), 5880);
  EXPECT_EQ(Enhanced.CrcEnd(1), 7000 * 588);
  EXPECT_EQ(Enhanced.CrcEnd(2), 1199 * 5880);
  EXPECT_EQ(Enhanced.TrackOf(3000 * 588 - 1), 0u);
  EXPECT_EQ(Enhanced.TrackOf(3000 * 588), 1u);
}

TEST(CtdbTocTest, TimesAreMinutesSecondsAndSectors) {
  EXPECT_EQ(disc::CtdbTime(0), "0:00.00");
  EXPECT_EQ(disc::CtdbTime(4000 * 588 + 587), "0:53.25");
  EXPECT_EQ(disc::CtdbTime(int64_t(9100) * 588), "2:01.25");
}

} // namespace
