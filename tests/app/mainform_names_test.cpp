// Titles as real releases have them, on a mixed-mode disc (a data track first) that MusicBrainz,
// served by the test, lists as the service does: its data track is the medium's first track.
// Every audio track gets its own title; titles that repeat, begin with dots or hold double
// quotes still give one file per track, each holding its own track, and a cue sheet whose every
// FILE is there.
#include "tests/app/TrackChecks.h"

#include "app/DiscLookup.h"
#include "disc/DiscId.h"
#include "tests/support/HttpServer.h"
#include "tests/support/MusicBrainzAnswer.h"
#include "tests/support/ScopedEnv.h"

#include <sstream>

namespace {

[[maybe_unused]] const TRipEnvironment* const Registered = AddRipEnvironment(SixTracks());

disc::TToc DiscToc() {
  disc::TToc Toc;
  for (size_t I = 0; I < Environment->Disc.Starts.size(); ++I)
    Toc.Tracks.push_back(
        {static_cast<uint8_t>(I + 1), static_cast<int32_t>(Environment->Disc.Starts[I]), I > 0});
  Toc.LeadOut = static_cast<int32_t>(Environment->Disc.LeadOut);
  return Toc;
}

// The medium as MusicBrainz lists it: the data track, then the audio tracks.
const char* const Listed[] = {"[data track]", "Minuet",          "...And Justice for All",
                              "Minuet",       "The \"Best\" Of", "minuet"};

class NamesTest : public TRipWindowTest {
protected:
  NamesTest() : TRipWindowTest("flac") {}

  void SetUp() override {
    std::vector<TAnswerTrack> Tracks;
    for (const char* Title : Listed)
      Tracks.push_back({Title, "Ann", "", {}});
    const std::string Id = disc::MusicBrainzId(DiscToc());
    Server.SetAnswer(
        "/ws/2/discid/" + Id + "?" + MusicBrainzIncludes,
        {200, DiscLookupAnswer(Id, {{"r", "Piano School", "Ann", "", "", "", {Tracks}, 0}})});
    TRipWindowTest::SetUp();
    ASSERT_TRUE(PumpUntil([&] { return !Form1->DiscLookup().Busy(); }));
  }

  THttpServer Server;
  TTempDir Cache;
  const std::string Base = Server.BaseUrl() + "/ws/2";
  const TScopedEnv Url{"TAVRUNE_MUSICBRAINZ_URL", Base.c_str()};
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};
};

TEST_F(NamesTest, EveryTrackHasItsOwnTitleAndItsOwnFile) {
  for (int Row = 1; Row <= 6; ++Row)
    EXPECT_EQ(Grid().Cells(2, Row), Listed[Row - 1]) << Row;
  TickOnly({2, 3, 4, 5, 6});
  RipAndWait();
  const char* const Files[] = {"Minuet.flac", "_..And Justice for All.flac", "Minuet (4).flac",
                               "The 'Best' Of.flac", "minuet (6).flac"};
  std::vector<std::string> Expected(std::begin(Files), std::end(Files));
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(BatchFiles(), Expected);
  for (int Track = 2; Track <= 6; ++Track) {
    EXPECT_EQ(Grid().Cells(5, Track), "completed") << Track;
    ExpectFlacDecodesExactly(Form1->OutputFolder + Files[Track - 2], Track);
  }
  // Every file the cue sheet names is one of the batch's, each named once.
  std::istringstream Sheet(FileText(Form1->OutputFolder + CueSheetName));
  std::vector<std::string> Named;
  for (std::string Line; std::getline(Sheet, Line);)
    if (Line.rfind("FILE \"", 0) == 0)
      Named.push_back(Line.substr(6, Line.rfind('"') - 6));
  EXPECT_EQ(Named, std::vector<std::string>(std::begin(Files), std::end(Files)));
  const std::string Log = FileText(Form1->OutputFolder + RipLogName);
  EXPECT_NE(Log.find("\nSummary: 5 of 5 tracks ripped; "), std::string::npos) << Log;
  EXPECT_NE(Log.find("  Title: The \"Best\" Of\n  Artist: Ann\n  File: " + Form1->OutputFolder +
                     "The 'Best' Of.flac\n"),
            std::string::npos)
      << Log;
}

} // namespace
