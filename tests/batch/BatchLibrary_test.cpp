// What a rip batch makes ready for a music library, ripping a disc image with TRipBatch and no
// window: the tags MusicBrainz gives the second disc of a set of various artists, read back with
// mutagen in every format; each track's ReplayGain against loudgain, and the album's only when
// the whole disc was ripped; the front cover from a stand-in of the Cover Art Archive in every
// file and beside them, or, when the archive gives none, no cover and the rest as ever; a cover
// that comes after the first tracks, added at the end. Once the batch says it has ended, every
// file holds all of it and still decodes, the lossless ones to the disc's bytes.
#include "batch/RipBatch.h"

#include "audio/cd/ACS_CDROM.h"
#include "audio/core/TapInput.h"
#include "disc/CoverArt.h"
#include "disc/DiscId.h"
#include "disc/MusicBrainz.h"
#include "tests/support/Command.h"
#include "tests/support/CoverArchive.h"
#include "tests/support/CoverImages.h"
#include "tests/support/DiscLayout.h"
#include "tests/support/HttpServer.h"
#include "tests/support/LoudnessReferee.h"
#include "tests/support/MusicBrainzAnswer.h"
#include "tests/support/Pump.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TagReadBack.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

constexpr int Tracks = 3;

// The disc in a virtual drive: three tracks of different loudness, each long enough to have
// one; and what loudgain says of them, one row a track, then the album's.
struct TDisc {
  TDisc() {
    setenv("XDG_CONFIG_HOME", Home.Path().c_str(), 1);
    setenv("TAVRUNE_DEMO_DISC", Home.File("no-demo.cue").c_str(), 1);
    unsetenv("TAVRUNE_LIBRARY_PATH");
    Layout = tools::WriteDiscImage(
        {{false, 150, 0, "chord 5"}, {false, 120, 0, "sine 330 0.15"}, {false, 135, 0, "noise 3"}},
        Home.File("disc.cue"));
    WriteDrivesIni(Home.Path(), {Layout.CueFile});
    std::vector<std::string> Waves;
    for (int Track = 1; Track <= Tracks; ++Track) {
      Waves.push_back(Home.File("track" + std::to_string(Track) + ".wav"));
      WriteWave(Waves.back(), TrackBytes(Track));
    }
    Referee = Loudgain(Waves, true);
  }

  std::vector<uint8_t> TrackBytes(int Track) const { return LayoutTrackBytes(Layout, Track); }

  disc::TToc Toc() const { return LayoutToc(Layout); }

  TTempDir Home;
  tools::TDiscLayout Layout;
  std::vector<TReferee> Referee;
};

// The set's second disc, of various artists, as MusicBrainz knows it.
const std::string ReleaseId = "f4a1b2c3-5555-4000-8000-00000000000a";
const std::string GroupId = "c6d7b7b2-8c0a-4a59-9a5a-3a8a2b1c0d0e";
const char* const Titles[Tracks] = {"Caf\xC3\xA9 del Mar", "Nocturne", "\xE6\x97\xA5\xE6\x9C\xAC"};
const char* const Artists[Tracks] = {"Ann Lee & Bob Sm\xC3\xADth", "C\xC3\xA9line Dupont",
                                     "Ann Lee"};
const char* const ArtistSorts[Tracks] = {"Lee, Ann & Sm\xC3\xADth, Bob", "Dupont, C\xC3\xA9line",
                                         "Lee, Ann"};

TAnswerRelease SetRelease() {
  std::vector<TAnswerTrack> Disc;
  for (int I = 0; I < Tracks; ++I)
    Disc.push_back(
        {Titles[I], Artists[I], "a1b2c3d4-0000-4000-8000-00000000000" + std::to_string(I), {}});
  TAnswerRelease Release{ReleaseId,
                         "Caf\xC3\xA9 Classics",
                         "Various Artists",
                         "2001-05-14",
                         "GB",
                         "5012345678900",
                         {{{"Prelude", "Ann Lee", "", {}}}, Disc},
                         1};
  Release.Labels = {{"Warp", "WARPCD 1"},
                    {"\xE3\x83\x93\xE3\x82\xAF\xE3\x82\xBF\xE3\x83\xBC", "VICP-1"}};
  Release.GroupId = GroupId;
  Release.SecondaryTypes = {"Compilation"};
  Release.FirstReleaseDate = "1969-09-26";
  return Release;
}

struct TRipped {
  std::string Folder;
  std::vector<std::string> Files; // the tracks', in the batch's order
  std::optional<disc::TReplayGain> AlbumGain;
  std::string CoverFile;
  std::vector<std::string> Failures;
};

// What mutagen must find in Kind's file of Track, but for ReplayGain: the tags of the disc and
// the track, and Cover when there is one, of Sides ("500|500|24": width, height, depth).
TFound Expected(const std::string& Kind, int Track, const std::string& Cover = "",
                const std::string& Sides = "") {
  const size_t I = static_cast<size_t>(Track - 1);
  std::string ArtistIds;
  for (const std::string Name : {"Ann Lee", "Bob Sm\xC3\xADth", "C\xC3\xA9line Dupont"})
    if (std::string(Artists[I]).find(Name) != std::string::npos)
      ArtistIds += (ArtistIds.empty() ? "" : "|") + AnswerArtistId(Name);
  TFound Found = {{"title", Titles[I]},
                  {"artist", Artists[I]},
                  {"albumartist", "Various Artists"},
                  {"label", "Warp|\xE3\x83\x93\xE3\x82\xAF\xE3\x82\xBF\xE3\x83\xBC"},
                  {"catalognumber", "WARPCD 1|VICP-1"},
                  {"releasecountry", "GB"},
                  {"releasetype", "album|compilation"},
                  {"releasestatus", "official"},
                  {"originaldate", Kind == "ape" ? "1969" : "1969-09-26"},
                  {"media", "CD"},
                  {"script", "Latn"},
                  {"artistsort", ArtistSorts[I]},
                  {"albumartistsort", "Various Artists"},
                  {"artistid", ArtistIds},
                  {"albumartistid", "89ad4ac3-39f7-470e-963a-56509c546377"},
                  {"releasegroupid", GroupId},
                  {"releasetrackid", AnswerTrackId(2, I + 1)},
                  {"disc", "2/2"}};
  if (!Cover.empty()) {
    const bool Png = Cover.substr(1, 3) == "PNG";
    char Start[9];
    std::snprintf(Start, sizeof Start, "%02x%02x%02x%02x", static_cast<uint8_t>(Cover[0]),
                  static_cast<uint8_t>(Cover[1]), static_cast<uint8_t>(Cover[2]),
                  static_cast<uint8_t>(Cover[3]));
    // mutagen gives an APEv2 cover's file name where the others have a MIME type.
    const std::string Mime = Kind == "ape"
                                 ? std::string("Cover Art (Front).") + (Png ? "png" : "jpg")
                             : Png ? "image/png"
                                   : "image/jpeg";
    Found["picture"] = Mime + "|3|" + std::to_string(Cover.size()) + "|" + Start;
    if (Kind == "flac" || Kind == "ogg")
      Found["picturesize"] = Sides;
  }
  return Found;
}

// The figure of a ReplayGain text: "-6.51 dB", "0.988525".
double Figure(const std::string& Text) {
  return Text.empty() ? 1000 : std::stod(Text);
}

class BatchLibraryTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Disc = new TDisc; }
  static void TearDownTestSuite() {
    delete Disc;
    Disc = nullptr;
  }

  // What is known of the disc, as MusicBrainz's answer gives it.
  static disc::TDiscMetadata Metadata() {
    const disc::TToc Toc = Disc->Toc();
    const std::string DiscId = disc::MusicBrainzId(Toc);
    const disc::TParsedReleases Parsed =
        disc::ParseReleases(DiscLookupAnswer(DiscId, {SetRelease()}), DiscId, Toc);
    EXPECT_EQ(Parsed.Releases.size(), 1u) << Parsed.Error;
    return disc::MetadataOfRelease(Parsed.Releases.at(0), DiscId, {}, Toc);
  }

  // The archive's cover of the release, with this time-out.
  static std::shared_ptr<const disc::TCoverImage>
  FetchCover(const std::string& Id, const std::string& Group,
             std::chrono::milliseconds Timeout = 10s) {
    disc::TCoverArt Cover = disc::LookUpCoverArt(Id, Group, false, nullptr, Timeout);
    if (!Cover.Image)
      return nullptr;
    return std::make_shared<const disc::TCoverImage>(std::move(*Cover.Image));
  }

  // Numbers ripped in Format, as the window's batch rips them, into a folder of their own. The
  // driver knows Cover from the start of track CoverFrom on, and so at the end.
  TRipped Rip(const std::string& Format, std::vector<int32_t> Numbers,
              std::shared_ptr<const disc::TCoverImage> Cover, int32_t CoverFrom = 1) {
    TComponent Owner(nullptr);
    TCDIn* Source = new TCDIn(&Owner);
    TTapInput* Tap = new TTapInput(&Owner);
    const batch::TWriterFamily Writers(&Owner);
    const disc::TDiscMetadata Known = Metadata();
    bool Ended = false, CoverKnown = false;
    batch::TRipBatch::THooks Hooks;
    Hooks.Title = [&](int32_t Track) { return disc::TrackMetadata(Known, Track).Title; };
    Hooks.KnownTitle = Hooks.Title;
    Hooks.Metadata = [&] { return Known; };
    Hooks.TrackCount = [] { return Tracks; };
    Hooks.Cover = [&] { return CoverKnown ? Cover : nullptr; };
    Hooks.Started = [&](int32_t Track) { CoverKnown = CoverKnown || Track >= CoverFrom; };
    Hooks.Done = [](int32_t, const batch::TTrackOutcome& Outcome) { EXPECT_EQ(Outcome.Error, ""); };
    Hooks.Ended = [&](const std::string&) { Ended = true; };
    batch::TRipBatch Batch(*Source, *Tap, Writers, Hooks);
    const std::string Folder = Work.File(Format + std::to_string(++Batches)) + "/";
    std::filesystem::create_directories(Folder);
    Batch.Start(*Writers.Find(Format), std::move(Numbers), Folder);
    EXPECT_TRUE(PumpUntil([&] { return Ended; }, 120000)) << Format;
    TRipped Ripped{Folder,
                   {},
                   Batch.Library()->AlbumGain(),
                   Batch.Library()->CoverFile(),
                   Batch.Library()->Failures()};
    for (const disc::TLogTrack& Track : Batch.Verification()->Log().Tracks)
      Ripped.Files.push_back(Track.File);
    return Ripped;
  }

  // The file's gain against loudgain's for Track, then without those fields.
  static TFound WithoutGains(TFound Found, int Track, bool Album) {
    const TReferee& Own = Disc->Referee[static_cast<size_t>(Track - 1)];
    EXPECT_NEAR(Figure(Found["trackgain"]), Own.Gain, 0.1) << Found["trackgain"];
    EXPECT_NEAR(Figure(Found["trackpeak"]), Own.Peak, 0.001) << Found["trackpeak"];
    EXPECT_EQ(Found.count("albumgain"), Album ? 1u : 0u);
    EXPECT_EQ(Found.count("albumpeak"), Album ? 1u : 0u);
    if (Album) {
      EXPECT_NEAR(Figure(Found["albumgain"]), Disc->Referee.back().Gain, 0.1);
      EXPECT_NEAR(Figure(Found["albumpeak"]), Disc->Referee.back().Peak, 0.001);
    }
    for (const char* Name : {"trackgain", "trackpeak", "albumgain", "albumpeak"})
      Found.erase(Name);
    return Found;
  }

  static void ExpectDecodes(const std::string& File, int Track, bool Lossless) {
    const TCommandResult Decoded =
        RunCommand("ffmpeg -v error -i " + ShellQuoted(File) + " -map 0:a -f s16le -");
    EXPECT_EQ(Decoded.Status, 0) << File;
    const std::vector<uint8_t> Bytes = Disc->TrackBytes(Track);
    if (Lossless)
      EXPECT_TRUE(std::string(Bytes.begin(), Bytes.end()) == Decoded.Output) << File;
    else
      EXPECT_GT(Decoded.Output.size(), Bytes.size() / 2) << File;
  }

  static inline TDisc* Disc = nullptr;
  TTempDir Work, Cache;
  THttpServer Archive;
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};
  const TScopedEnv ArchiveUrl{"TAVRUNE_COVERART_URL", Archive.BaseUrl().c_str()};
  int Batches = 0;
};

struct TFormatCase {
  const char* Format;
  const char* Kind; // as mutagen reads it
  bool Lossless;
};
const TFormatCase Formats[] = {{"mp3", "mp3", false}, {"wma", "wma", false},
                               {"wav", "wav", true},  {"ape", "ape", true},
                               {"ogg", "ogg", false}, {"flac", "flac", true}};

TEST_F(BatchLibraryTest, EveryFormatCarriesTheLibrarysTagsTheCoverAndReplayGain) {
  const std::string Image = MadeImage("jpg", 500, 500);
  ServeFront(Archive, "release", ReleaseId, {200, Image, "image/jpeg"});
  const auto Cover = FetchCover(ReleaseId, GroupId);
  ASSERT_TRUE(Cover);
  for (const TFormatCase& Case : Formats) {
    SCOPED_TRACE(Case.Format);
    const TRipped Ripped = Rip(Case.Format, {1, 2, 3}, Cover);
    ASSERT_EQ(Ripped.Files.size(), 3u);
    EXPECT_TRUE(Ripped.Failures.empty()) << Ripped.Failures.front();
    for (int Track = 1; Track <= Tracks; ++Track) {
      SCOPED_TRACE(Track);
      const std::string& File = Ripped.Files[static_cast<size_t>(Track - 1)];
      EXPECT_EQ(WithoutGains(MutagenRead(File, Case.Kind), Track, true),
                Expected(Case.Kind, Track, Image, "500|500|24"));
      // ffmpeg finds the cover as an attached picture.
      TFound Probed = FfprobeRead(File);
      EXPECT_EQ(Probed["streams.stream.1.codec_name"], "mjpeg");
      EXPECT_EQ(Probed["streams.stream.1.disposition.attached_pic"], "1");
      ExpectDecodes(File, Track, Case.Lossless);
    }
    ASSERT_TRUE(Ripped.AlbumGain);
    EXPECT_NEAR(Ripped.AlbumGain->Gain, Disc->Referee.back().Gain, 0.1);
    EXPECT_EQ(Ripped.CoverFile, Ripped.Folder + "cover.jpg");
    std::ifstream In(Ripped.CoverFile, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(In), {}) == Image);
  }
}

// Two tracks of three are no album: each has its gain, none the album's.
TEST_F(BatchLibraryTest, TheAlbumsGainOnlyWhenTheWholeDiscWasRipped) {
  const TRipped Ripped = Rip("flac", {1, 3}, nullptr);
  ASSERT_EQ(Ripped.Files.size(), 2u);
  EXPECT_FALSE(Ripped.AlbumGain);
  EXPECT_EQ(WithoutGains(MutagenRead(Ripped.Files[0], "flac"), 1, false), Expected("flac", 1, ""));
  EXPECT_EQ(WithoutGains(MutagenRead(Ripped.Files[1], "flac"), 3, false), Expected("flac", 3, ""));
  EXPECT_EQ(Ripped.CoverFile, "");
  EXPECT_FALSE(std::filesystem::exists(Ripped.Folder + "cover.jpg"));
}

// The cover comes while the third track is ripped: the two before get it at the end, with the
// album's gain, in place or through a copy; the audio stays as it was.
TEST_F(BatchLibraryTest, ACoverThatComesLateIsAddedToTheFilesWrittenBefore) {
  const std::string Image = MadeImage("png", 300, 300, "rgb24", true);
  const std::string Id = CoverMbid(1), Group = CoverMbid(2);
  ServeFront(Archive, "release", Id, {200, Image, "image/png"});
  const auto Cover = FetchCover(Id, Group);
  ASSERT_TRUE(Cover);
  for (const char* Kind : {"flac", "ogg", "mp3"}) {
    SCOPED_TRACE(Kind);
    const TRipped Ripped = Rip(Kind, {1, 2, 3}, Cover, 3);
    ASSERT_EQ(Ripped.Files.size(), 3u);
    for (int Track = 1; Track <= Tracks; ++Track) {
      const std::string& File = Ripped.Files[static_cast<size_t>(Track - 1)];
      EXPECT_EQ(WithoutGains(MutagenRead(File, Kind), Track, true),
                Expected(Kind, Track, Image, "300|300|24"))
          << Track;
      ExpectDecodes(File, Track, std::string(Kind) == "flac");
    }
    EXPECT_EQ(Ripped.CoverFile, Ripped.Folder + "cover.png");
    // An Ogg file written anew keeps its pages in sequence.
    if (std::string(Kind) == "ogg") {
      const TCommandResult Info = RunCommand("ogginfo " + ShellQuoted(Ripped.Files[0]) + " 2>&1");
      EXPECT_EQ(Info.Status, 0) << Info.Output;
    }
  }
}

// What the stand-in of the archive answers decides the cover; whatever it is, the rest of the
// file is as ever.
TEST_F(BatchLibraryTest, TheArchivesAnswerGivesTheCoverOrNone) {
  const std::string Jpeg = MadeImage("jpg", 500, 500), Png = MadeImage("png", 400, 300, "rgb24");
  THttpServer::TAnswer Stall;
  Stall.Hang = true;
  const struct {
    const char* Case;
    THttpServer::TAnswer Release, Group;
    std::string Cover; // the image the files carry; empty: none
    const char *Sides, *Codec, *File;
  } Cases[] = {
      {"a JPEG image",
       {200, Jpeg, "image/jpeg"},
       {404, ""},
       Jpeg,
       "500|500|24",
       "mjpeg",
       "cover.jpg"},
      {"a PNG image", {200, Png, "image/png"}, {404, ""}, Png, "400|300|24", "png", "cover.png"},
      {"none for the release, the release group's",
       {404, ""},
       {200, Png, "image/png"},
       Png,
       "400|300|24",
       "png",
       "cover.png"},
      {"a huge file",
       {200, Jpeg + std::string(disc::MaxCoverBytes, '\0'), "image/jpeg"},
       {404, ""},
       "",
       "",
       "",
       ""},
      {"a file that is not an image",
       {200, "<html>Sorry</html>", "image/jpeg"},
       {404, ""},
       "",
       "",
       "",
       ""},
      {"a server that stalls", Stall, Stall, "", "", "", ""},
  };
  int Number = 10;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Case);
    const std::string Id = CoverMbid(Number++), Group = CoverMbid(Number++);
    ServeFront(Archive, "release", Id, Case.Release);
    ServeFront(Archive, "release-group", Group, Case.Group);
    const auto Start = std::chrono::steady_clock::now();
    const auto Cover = FetchCover(Id, Group, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
    const TRipped Ripped = Rip("flac", {2}, Cover);
    ASSERT_EQ(Ripped.Files.size(), 1u);
    EXPECT_EQ(WithoutGains(MutagenRead(Ripped.Files[0], "flac"), 2, false),
              Expected("flac", 2, Case.Cover, Case.Sides));
    TFound Probed = FfprobeRead(Ripped.Files[0]);
    EXPECT_EQ(Probed["streams.stream.1.codec_name"], Case.Codec);
    EXPECT_EQ(Ripped.CoverFile, *Case.File ? Ripped.Folder + Case.File : "");
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Ripped.Folder))
      Names.push_back(Entry.path().filename().string());
    EXPECT_EQ(Names.size(), *Case.File ? 4u : 3u); // the track, the log, the cue sheet, the cover
    ExpectDecodes(Ripped.Files[0], 2, true);
  }
}

} // namespace
