// The command line run as a user runs it: a process, its output and its exit code, on disc images
// and a simulated drive, with AccurateRip and MusicBrainz played by servers of the test's own on
// 127.0.0.1.
#include "disc/AccurateRip.h"
#include "disc/DiscId.h"
#include "tests/support/Command.h"
#include "tests/support/CoverArchive.h"
#include "tests/support/CoverImages.h"
#include "tests/support/CueReadBack.h"
#include "tests/support/HttpServer.h"
#include "tests/support/LayoutDisc.h"
#include "tests/support/MusicBrainzAnswer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Three tracks of a disc that says what it is; the first long enough for AccurateRip to count.
std::vector<tools::TTrackSpec> DiscTracks() {
  return {{false, 400, 0, "pattern 31"}, {false, 150, 0, "pattern 32"}, {false, 200, 0, "chord 3"}};
}

tools::TCueText DiscText() {
  tools::TCueText Text;
  Text.Album = {"Own Album", "Own Artist", "", ""};
  Text.Tracks = {{"First", "", "", ""}, {"Second", "", "", ""}};
  return Text;
}

class CliTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Folder = new TTempDir;
    Disc = new tools::TDiscLayout(
        tools::WriteDiscImage(DiscTracks(), Folder->File("disc.cue"), DiscText()));
  }
  static void TearDownTestSuite() {
    delete Disc;
    delete Folder;
  }

  void SetUp() override { WriteDrivesIni(Config.Path(), {Disc->CueFile}); }

  // The command line with Arguments: its exit code, and its standard output and error.
  struct TRun {
    int Exit = -1;
    std::string Out, Err;
  };
  // Before, the command that starts it, as timeout.
  TRun Run(const std::string& Arguments, const std::string& Before = "") {
    const std::string Err = Config.File("stderr");
    const TCommandResult Result =
        RunCommand(Before + TAVRUNE_CLI + " " + Arguments + " 2>" + ShellQuoted(Err));
    std::ifstream In(Err);
    return {WIFEXITED(Result.Status) ? WEXITSTATUS(Result.Status) : -1, Result.Output,
            std::string(std::istreambuf_iterator<char>(In), {})};
  }

  // Of the suite's disc, or of Other.
  static disc::TToc Toc(const tools::TDiscLayout* Other = nullptr) {
    const tools::TDiscLayout& Of = Other ? *Other : *Disc;
    disc::TToc Toc;
    for (size_t I = 0; I < Of.Starts.size(); ++I)
      Toc.Tracks.push_back({static_cast<uint8_t>(I + 1), static_cast<int32_t>(Of.Starts[I])});
    Toc.LeadOut = static_cast<int32_t>(Of.LeadOut);
    return Toc;
  }
  static std::vector<uint8_t> TrackBytes(size_t I, const tools::TDiscLayout* Other = nullptr) {
    const tools::TDiscLayout& Of = Other ? *Other : *Disc;
    const uint32_t End = I + 1 < Of.Starts.size() ? Of.Starts[I + 1] : Of.LeadOut;
    return BinSectors(Of.BinFile, Of.Starts[I], End);
  }

  // AccurateRip knows the disc (Other, else the suite's): one pressing of every track's v1 CRC,
  // Wrong changing one.
  void ServeAccurateRip(int Wrong = 0, const tools::TDiscLayout* Other = nullptr) {
    const tools::TDiscLayout& Of = Other ? *Other : *Disc;
    std::vector<disc::TArEntry> Entries;
    for (size_t I = 0; I < Of.Starts.size(); ++I) {
      const std::vector<uint8_t> Bytes = TrackBytes(I, &Of);
      disc::TTrackChecksummer Summer(Bytes.size() / 4, I == 0, I + 1 == Of.Starts.size());
      Summer.Add(Bytes);
      Entries.push_back(
          {5, Summer.Result().ArV1 ^ (Wrong == static_cast<int>(I + 1) ? 1u : 0u), 0});
    }
    const disc::TAccurateRipId Id = disc::AccurateRipId(Toc(&Of));
    Server.SetAnswer("/accuraterip/" + Id.DatabasePath(),
                     {200, disc::DatabaseFileBytes({{Id, Entries}})});
  }

  // MusicBrainz knows the disc as these releases.
  void ServeMusicBrainz(const std::vector<TAnswerRelease>& Releases) {
    const std::string Id = disc::MusicBrainzId(Toc());
    Server.SetAnswer("/ws/2/discid/" + Id + "?" + MusicBrainzIncludes,
                     {200, DiscLookupAnswer(Id, Releases)});
  }
  static TAnswerRelease Release(const std::string& Id, const std::string& Title) {
    return {Id,
            Title,
            "Ann",
            "2001-05-14",
            "GB",
            "",
            {{{"One", "Ann", "", {}}, {"Two", "Ann", "", {}}, {"Three", "Ann", "", {}}}},
            0};
  }

  // The raw samples of a FLAC file, as the flac tool decodes them.
  static std::vector<uint8_t> Decoded(const std::string& File) {
    const std::string Raw = CheckedOutput(FlacToRawCommand(File));
    return {Raw.begin(), Raw.end()};
  }

  static TTempDir* Folder;
  static tools::TDiscLayout* Disc;
  TTempDir Config, Cache, Output;
  THttpServer Server;
  const std::string ArBase = Server.BaseUrl() + "/accuraterip";
  const std::string MbBase = Server.BaseUrl() + "/ws/2";
  const TScopedEnv ConfigHome{"XDG_CONFIG_HOME", Config.Path().c_str()};
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};
  const TScopedEnv ArUrl{"TAVRUNE_ACCURATERIP_URL", ArBase.c_str()};
  const TScopedEnv MbUrl{"TAVRUNE_MUSICBRAINZ_URL", MbBase.c_str()};
  const TScopedEnv NoDemo{"TAVRUNE_DEMO_DISC", "/nonexistent/demo.cue"};
  const TScopedEnv NoLibraries{"TAVRUNE_LIBRARY_PATH", nullptr};
};

TTempDir* CliTest::Folder = nullptr;
tools::TDiscLayout* CliTest::Disc = nullptr;

TEST_F(CliTest, EveryCommandHasHelp) {
  for (const char* Command : {"", "drives", "info", "rip"}) {
    const TRun Help = Run(std::string(Command) + " --help");
    EXPECT_EQ(Help.Exit, 0) << Command;
    EXPECT_THAT(Help.Out, HasSubstr("Exit codes:\n  0  ")) << Command;
  }
}

TEST_F(CliTest, TheDrivesAndTheDiscAsJson) {
  WriteDrivesIni(Config.Path(), {Disc->CueFile, Folder->File("gone.cue")});
  const TRun Drives = Run("drives --json");
  ASSERT_EQ(Drives.Exit, 0) << Drives.Err;
  const json List = json::parse(Drives.Out);
  ASSERT_EQ(List["drives"].size(), 2u);
  EXPECT_EQ(List["drives"][0]["letter"], "D");
  EXPECT_EQ(List["drives"][0]["kind"], "image");
  EXPECT_EQ(List["drives"][0]["disc"], true);
  EXPECT_EQ(List["drives"][0]["offset_source"], "unknown");
  EXPECT_EQ(List["drives"][1]["letter"], "E");
  EXPECT_EQ(List["drives"][1]["disc"], false);

  ServeAccurateRip();
  ServeMusicBrainz({Release("r-1", "Album"), Release("r-2", "Album (remaster)")});
  const TRun Info = Run("info -d D --json");
  ASSERT_EQ(Info.Exit, 0) << Info.Err;
  const json Disc = json::parse(Info.Out);
  EXPECT_EQ(Disc["ids"]["musicbrainz"], disc::MusicBrainzId(Toc()));
  EXPECT_EQ(Disc["ids"]["accuraterip"], disc::AccurateRipId(Toc()).Text());
  ASSERT_EQ(Disc["toc"]["tracks"].size(), 3u);
  EXPECT_EQ(Disc["toc"]["tracks"][1]["start"], 400);
  EXPECT_EQ(Disc["text"]["album"]["title"], "Own Album");
  EXPECT_EQ(Disc["text"]["tracks"][0]["title"], "First");
  EXPECT_EQ(Disc["accuraterip"]["status"], "found");
  ASSERT_EQ(Disc["musicbrainz"]["releases"].size(), 2u);
  EXPECT_EQ(Disc["musicbrainz"]["releases"][1]["id"], "r-2");
  // The same, for a person.
  const TRun Text = Run("info");
  EXPECT_EQ(Text.Exit, 0);
  EXPECT_THAT(Text.Out, HasSubstr("MusicBrainz release r-2: Ann - Album (remaster)"));
  EXPECT_THAT(Text.Out, HasSubstr("AccurateRip database: 1 pressings"));
}

// A disc both services know: every file exact where the template puts it, one line per track on
// a pipe, the log and the cue sheet beside them, and exit 0 since every track is proven.
TEST_F(CliTest, ARipOfAKnownDiscIsProvenAndNamedByTheTemplate) {
  ServeAccurateRip();
  ServeMusicBrainz({Release("r-1", "Album")});
  const TRun Rip = Run("rip -o " + Output.Path());
  EXPECT_EQ(Rip.Exit, 0) << Rip.Out << Rip.Err;
  const std::string Album = Output.File("Ann/Album/");
  const char* Files[] = {"01 One.flac", "02 Two.flac", "03 Three.flac"};
  for (size_t I = 0; I < 3; ++I)
    EXPECT_TRUE(Decoded(Album + Files[I]) == TrackBytes(I)) << Files[I];
  EXPECT_TRUE(std::filesystem::exists(Album + "rip.log"));
  EXPECT_TRUE(std::filesystem::exists(Album + "rip.cue"));
  EXPECT_THAT(Rip.Out, HasSubstr(" 1/3  01 One"));
  EXPECT_THAT(Rip.Out, HasSubstr("completed"));
  EXPECT_THAT(Rip.Out, HasSubstr("Accurately ripped (confidence 5 of 5, AccurateRip v1)"));
  EXPECT_THAT(Rip.Out,
              HasSubstr("Summary: 3 of 3 tracks ripped; AccurateRip: 3 of 3 tracks verified"));
  // No bar is drawn where nobody watches.
  EXPECT_EQ(Rip.Out.find('\r'), std::string::npos);
}

TEST_F(CliTest, JsonOfARipAndTheReleaseAndNamesAskedFor) {
  ServeMusicBrainz({Release("r-1", "Album"), Release("r-2", "Other")});
  const TRun Rip =
      Run("rip --json -f wav -t 2-3 --release r-2 --template '%d/%n %t' -o " + Output.Path());
  ASSERT_EQ(Rip.Exit, 0) << Rip.Err;
  const json Result = json::parse(Rip.Out);
  EXPECT_EQ(Result["exit"], 0);
  EXPECT_EQ(Result["folder"], Output.File("Other/"));
  ASSERT_EQ(Result["tracks"].size(), 2u);
  EXPECT_EQ(Result["tracks"][0]["number"], 2);
  EXPECT_EQ(Result["tracks"][0]["file"], Output.File("Other/02 Two.wav"));
  EXPECT_EQ(Result["tracks"][0]["status"], "completed");
  EXPECT_EQ(Result["tracks"][1]["accuraterip"]["verdict"], "not present");

  // A disc MusicBrainz does not know, named from the command line over its own text.
  std::filesystem::remove_all(Cache.File("tavrune"));
  Server.SetAnswer("/ws/2/discid/" + disc::MusicBrainzId(Toc()) + "?" + MusicBrainzIncludes,
                   {404, "{}"});
  const TRun Named =
      Run("rip --json -t 1,2 --artist Bob --album Named --title '2=Deux' -o " + Output.Path());
  ASSERT_EQ(Named.Exit, 0) << Named.Err;
  const json Files = json::parse(Named.Out)["tracks"];
  EXPECT_EQ(Files[0]["file"], Output.File("Bob/Named/01 First.flac"));
  EXPECT_EQ(Files[1]["file"], Output.File("Bob/Named/02 Deux.flac"));
}

// The release's front cover, from a stand-in of the Cover Art Archive, in every file and beside
// them; each track's ReplayGain in its file and the JSON document, and the album's when the
// whole disc was ripped.
TEST_F(CliTest, ARipCarriesTheCoverAndReplayGain) {
  const TScopedEnv CoverUrl{"TAVRUNE_COVERART_URL", Server.BaseUrl().c_str()};
  const std::string Id = CoverMbid(300);
  const std::string Image = MadeImage("png", 200, 200, "rgb24");
  ServeFront(Server, "release", Id, {200, Image, "image/png"});
  ServeMusicBrainz({Release(Id, "Album")});
  const TRun Whole = Run("rip --json -o " + Output.Path());
  ASSERT_EQ(Whole.Exit, 0) << Whole.Err;
  const json Result = json::parse(Whole.Out);
  const std::string Album = Output.File("Ann/Album/");
  EXPECT_EQ(Result["cover"], Album + "cover.png");
  EXPECT_EQ(Result["cover_reason"], "");
  std::ifstream Cover(Album + "cover.png", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(Cover), {}) == Image);
  const auto Tag = [](const std::string& File, const std::string& Name) {
    return CheckedOutput("metaflac --show-tag=" + Name + " " + ShellQuoted(File));
  };
  const auto Text = [](const json& Figure, const char* Format) {
    char Formatted[32];
    std::snprintf(Formatted, sizeof Formatted, Format, Figure.get<double>());
    return std::string(Formatted);
  };
  ASSERT_TRUE(Result["album_replaygain"].is_object());
  for (const json& Track : Result["tracks"]) {
    const std::string File = Track["file"];
    SCOPED_TRACE(File);
    ASSERT_TRUE(Track["replaygain"].is_object());
    EXPECT_EQ(Tag(File, "REPLAYGAIN_TRACK_GAIN"),
              "replaygain_track_gain=" + Text(Track["replaygain"]["gain_db"], "%.2f dB\n"));
    EXPECT_EQ(Tag(File, "REPLAYGAIN_TRACK_PEAK"),
              "replaygain_track_peak=" + Text(Track["replaygain"]["peak"], "%.6f\n"));
    EXPECT_EQ(Tag(File, "REPLAYGAIN_ALBUM_GAIN"),
              "replaygain_album_gain=" + Text(Result["album_replaygain"]["gain_db"], "%.2f dB\n"));
    EXPECT_THAT(CheckedOutput("metaflac --list --block-type=PICTURE " + ShellQuoted(File)),
                HasSubstr("MIME type: image/png"));
  }

  // Two tracks of three are no album; the cover comes from the cache.
  const TRun Part = Run("rip -t 2-3 --template '%n' -o " + Output.File("part"));
  ASSERT_EQ(Part.Exit, 0) << Part.Err;
  EXPECT_THAT(Part.Out, HasSubstr("; track gain "));
  EXPECT_THAT(Part.Out, ::testing::Not(HasSubstr("Album gain")));
  EXPECT_THAT(Part.Out, HasSubstr("Cover: " + Output.File("part/cover.png")));
  EXPECT_EQ(Tag(Output.File("part/02.flac"), "REPLAYGAIN_ALBUM_GAIN"), "");
}

TEST_F(CliTest, EveryExitCode) {
  WriteDrivesIni(Config.Path(), {Disc->CueFile, Folder->File("gone.cue")});
  ServeAccurateRip(2);
  ServeMusicBrainz({Release("r-1", "Album")});
  const std::string Out = " -o " + Output.Path();
  // A folder where the album's folder should be: the tracks cannot be written.
  std::ofstream(Output.File("Blocked")) << "a file";
  const struct {
    const char* Case;
    std::string Arguments;
    int Exit;
    const char* Says;
  } Cases[] = {
      {"AccurateRip knows the disc, and track 2 differs", "rip" + Out, 4, "Not accurately ripped"},
      {"a track that cannot be written", "rip --artist Blocked" + Out, 1, "failed: "},
      {"no disc in the drive", "rip -d E" + Out, 3, "There is no disc in E:"},
      {"an unknown drive letter", "rip -d Q" + Out, 2, "No drive has the letter Q"},
      {"a track out of range", "rip -t 2-7" + Out, 2, "Track 4 is not on the disc"},
      {"a track list that is none", "rip -t x" + Out, 2, "\"x\" names no tracks"},
      {"a format that does not exist", "rip -f aac" + Out, 2, "There is no format aac"},
      {"a template with an unknown field", "rip --template '%A/%q'" + Out, 2,
       "has an unknown field %q"},
      {"a folder that cannot be made", "rip -o " + Output.File("Blocked/x"), 2, "cannot be made"},
      {"a release the disc has not", "rip --release nope" + Out, 2,
       "MusicBrainz has no release nope"},
      {"a title without its track", "rip --title Deux" + Out, 2, "is no title"},
      {"an unknown option", "rip --speed 4", 2, "--speed"},
      {"no command", "", 2, "A subcommand is required"},
  };
  for (const auto& C : Cases) {
    const TRun Result = Run(C.Arguments);
    EXPECT_EQ(Result.Exit, C.Exit) << C.Case << "\n" << Result.Out << Result.Err;
    EXPECT_THAT(Result.Out + Result.Err, HasSubstr(C.Says)) << C.Case;
  }
}

// A finished rip checked again: as ripped it matches its log and AccurateRip; one sample changed
// in one file is caught, and the track named.
TEST_F(CliTest, VerifyCatchesOneChangedSample) {
  ServeAccurateRip();
  ASSERT_EQ(Run("rip -f wav --template '%n' -o " + Output.Path()).Exit, 0);
  const TRun Clean = Run("verify --json " + Output.Path());
  EXPECT_EQ(Clean.Exit, 0) << Clean.Out << Clean.Err;
  const json Checked = json::parse(Clean.Out);
  EXPECT_EQ(Checked["every_track_matches"], true);
  EXPECT_EQ(Checked["accurate_tracks"], 3);
  EXPECT_EQ(Checked["exit"], 0);
  {
    // The second sample of the second second of track 2.
    std::fstream File(Output.File("02.wav"), std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(44 + 176400 + 4);
    File.put('\x55');
  }
  const TRun Changed = Run("verify " + Output.Path());
  EXPECT_EQ(Changed.Exit, 1) << Changed.Out;
  EXPECT_THAT(Changed.Out, HasSubstr("Track  2"));
  EXPECT_THAT(Changed.Out, HasSubstr("differs"));
  EXPECT_EQ(Run("verify " + Output.File("nothing-here")).Exit, 2);
}

// A simulated drive, read as a physical one, securely when asked even though the database could
// prove a single pass.
TEST_F(CliTest, ASimulatedDriveIsReadSecurelyWhenAsked) {
  WriteDrivesIni(Config.Path(), {}, {{Disc->CueFile, {{"Offset", "+6"}}}});
  std::ofstream(Config.File("tavrune/cdr.ini")) << "[ReadOffsets]\nTAVRUNE SIMDRIVE=+6\n";
  ServeAccurateRip();
  const TRun Rip = Run("rip --secure -t 2 --template '%t' -o " + Output.Path());
  EXPECT_EQ(Rip.Exit, 0) << Rip.Out << Rip.Err;
  EXPECT_TRUE(Decoded(Output.File("Second.flac")) == TrackBytes(1));
  std::ifstream Log(Output.File("rip.log"));
  const std::string Text(std::istreambuf_iterator<char>(Log), {});
  EXPECT_THAT(Text, HasSubstr("Read mode: secure, through paranoia, as asked\n"));
  EXPECT_THAT(Text, HasSubstr("Read offset: 6 samples (the settings)\n"));
}

// Ctrl-C during a slow drive's rip stops it as closing the window does: the part read so far is
// a whole file, and the command says what is on disk.
TEST_F(CliTest, CtrlCStopsTheRipAndSaysWhatIsLeft) {
  WriteDrivesIni(Config.Path(), {}, {{Disc->CueFile, {{"Speed", "1"}, {"Offset", "0"}}}});
  const TRun Rip =
      Run("rip -f flac --template '%t' -o " + Output.Path(), "timeout --preserve-status -s INT 2 ");
  EXPECT_EQ(Rip.Exit, 130) << Rip.Out << Rip.Err;
  EXPECT_THAT(Rip.Out, HasSubstr("Stopped. 0 of 3 tracks ripped into " + Output.Path()));
  EXPECT_THAT(Rip.Out,
              HasSubstr("the part of track 1 read so far is in " + Output.File("First.flac")));
  EXPECT_EQ(RunCommand("flac -t -s " + ShellQuoted(Output.File("First.flac"))).Status, 0);
}

// A disc as collectors keep it: track 1 after a 32-sector silent pregap, a 2-second pregap and
// index points 02 and 03, a track mastered with pre-emphasis (a high tone, which de-emphasis
// lowers by about 7 dB), and an odd pregap before index points a sector apart.
class ArchiveTest : public CliTest {
protected:
  static void SetUpTestSuite() {
    Folder = new TTempDir;
    Kept = new tools::TDiscLayout(tools::WriteDiscImage(Tracks(), Folder->File("kept.cue")));
  }
  static void TearDownTestSuite() {
    delete Kept;
    delete Folder;
  }
  void SetUp() override { WriteDrivesIni(Config.Path(), {Kept->CueFile}); }
  static std::vector<tools::TTrackSpec> Tracks() {
    return {{false, 400, 32, "chord 11"},
            {false, 300, 150, "chord 12", "silence", {100, 250}, false, true},
            {false, 300, 0, "sine 8000 0.5", "silence", {}, true, true},
            {false, 150, 33, "chord 14", "silence", {1, 2}, false, false}};
  }
  // The disc as a burner writes it back: what the cue sheet must give.
  static TBurntDisc Burnt() {
    TBurntDisc Disc;
    const std::vector<tools::TTrackSpec> Specs = Tracks();
    for (size_t I = 0; I < Specs.size(); ++I) {
      TBurntTrack Track;
      Track.Number = static_cast<uint8_t>(I + 1);
      Track.Index1 = static_cast<int32_t>(Kept->Starts[I]);
      if (Specs[I].Pregap > 0)
        Track.Index0 = Track.Index1 - static_cast<int32_t>(Specs[I].Pregap);
      for (const uint32_t After : Specs[I].Indexes)
        Track.Indexes.push_back(Track.Index1 + static_cast<int32_t>(After));
      Track.PreEmphasis = Specs[I].PreEmphasis;
      Track.CopyPermitted = Specs[I].CopyPermitted;
      Disc.Tracks.push_back(Track);
    }
    Disc.LeadOut = static_cast<int32_t>(Kept->LeadOut);
    return Disc;
  }
  static int32_t TrackEnd(size_t I) {
    return static_cast<int32_t>(I + 1 < Kept->Starts.size() ? Kept->Starts[I + 1] : Kept->LeadOut);
  }
  std::string LogText() const {
    std::ifstream Log(Output.File("rip.log"));
    return {std::istreambuf_iterator<char>(Log), {}};
  }

  static tools::TDiscLayout* Kept;
};

tools::TDiscLayout* ArchiveTest::Kept = nullptr;

// From an image's cue sheet and from a simulated drive's subchannel alike: the cue sheet burns
// the same disc (pregaps, index points, flags, the IDs), and the log says what was found.
TEST_F(ArchiveTest, TheCueSheetAndTheLogKeepEveryPregapIndexPointAndFlag) {
  const struct {
    const char* Case;
    bool Drive;
  } Cases[] = {{"image", false}, {"simulated drive", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const TTempDir Out;
    if (C.Drive)
      WriteDrivesIni(Config.Path(), {}, {{Kept->CueFile, {{"Speed", "0"}, {"Offset", "0"}}}});
    else
      WriteDrivesIni(Config.Path(), {Kept->CueFile});
    const TRun Rip = Run("rip -f flac --secure --template '%n' -o " + Out.Path());
    EXPECT_EQ(Rip.Exit, 0) << Rip.Out << Rip.Err;
    std::vector<std::pair<std::string, int32_t>> Files;
    for (size_t I = 0; I < Kept->Starts.size(); ++I) {
      const std::string Name = "0" + std::to_string(I + 1) + ".flac";
      ASSERT_TRUE(Decoded(Out.File(Name)) ==
                  BinSectors(Kept->BinFile, Kept->Starts[I], static_cast<uint32_t>(TrackEnd(I))))
          << Name;
      Files.emplace_back(Name, TrackEnd(I) - static_cast<int32_t>(Kept->Starts[I]));
    }
    EXPECT_EQ(BurnCueSheet(Out.File("rip.cue"), Files), Burnt());
    EXPECT_EQ(CheckedOutput("cueprint -d '%N\\n' " + Out.File("rip.cue") + " 2>/dev/null"),
              "4\n");

    std::ifstream In(Out.File("rip.log"));
    const std::string Log(std::istreambuf_iterator<char>(In), {});
    EXPECT_THAT(Log, HasSubstr("Format: flac\n"));
    EXPECT_THAT(Log, HasSubstr("Encoder settings: libFLAC"));
    EXPECT_THAT(Log, HasSubstr("Pregap: 00:00.32 (sectors 0 to 31)\n"));
    EXPECT_THAT(Log, HasSubstr("Index points: 02 at 00:01.25 (sector " +
                               std::to_string(Kept->Starts[1] + 100) + "), 03 at 00:03.25"));
    EXPECT_THAT(Log, HasSubstr("Pre-emphasis: yes, the file holds the audio as read, tagged with "
                               "the flag\n"));
    if (C.Drive) {
      EXPECT_THAT(Log, HasSubstr("Firmware revision: "));
      EXPECT_THAT(Log, HasSubstr("Libraries: libcdio "));
      EXPECT_THAT(Log, ::testing::ContainsRegex("Pregaps and index points: the drive's Q "
                                                "subchannel, [0-9]+ sectors read\n"));
    } else {
      EXPECT_THAT(Log, HasSubstr("Pregaps and index points: the image's cue sheet\n"));
    }
    // The lossless file keeps the audio exact and says it was mastered with pre-emphasis (a
    // Vorbis comment's name in any case).
    EXPECT_THAT(CheckedOutput("metaflac --show-tag=PRE_EMPHASIS " + Out.File("03.flac")),
                ::testing::MatchesRegex("(PRE_EMPHASIS|pre_emphasis)=1\n"));
    EXPECT_EQ(CheckedOutput("metaflac --show-tag=PRE_EMPHASIS " + Out.File("02.flac")), "");
  }
}

// A lossy file of a track with pre-emphasis holds the audio de-emphasised as sox's deemph does,
// within the codec's loss; [Files] Deemphasis=0 keeps it as read, and tagged.
TEST_F(ArchiveTest, ALossyFileIsDeemphasisedUnlessTheSettingsKeepItAsRead) {
  const std::string Wav = Output.File("track3.wav");
  const std::vector<uint8_t> Read = BinSectors(Kept->BinFile, Kept->Starts[2], Kept->Starts[3]);
  {
    std::ofstream Raw(Output.File("track3.raw"), std::ios::binary);
    Raw.write(reinterpret_cast<const char*>(Read.data()), static_cast<std::streamsize>(Read.size()));
  }
  CheckedOutput("sox -t raw -r 44100 -e signed -b 16 -c 2 -L " + Output.File("track3.raw") +
                " -t raw " + Output.File("sox.raw") + " deemph");
  const auto Samples = [](const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    const std::string Bytes(std::istreambuf_iterator<char>(In), {});
    std::vector<double> Values(Bytes.size() / 2);
    for (size_t I = 0; I < Values.size(); ++I)
      Values[I] = static_cast<int16_t>(static_cast<uint8_t>(Bytes[2 * I]) |
                                       static_cast<uint8_t>(Bytes[2 * I + 1]) << 8);
    return Values;
  };
  // The error of a decoded file against a reference, in dB below the reference; the ends, where
  // a codec's window and the filter's start differ, are left out.
  const auto SignalToError = [](const std::vector<double>& File, const std::vector<double>& Ref) {
    double Signal = 0, Error = 0;
    for (size_t I = 8820; I + 8820 < std::min(File.size(), Ref.size()); ++I) {
      Signal += Ref[I] * Ref[I];
      Error += (File[I] - Ref[I]) * (File[I] - Ref[I]);
    }
    return 10 * std::log10(Signal / std::max(Error, 1.0));
  };
  const std::vector<double> Deemphasised = Samples(Output.File("sox.raw"));
  const std::vector<double> AsRead = Samples(Output.File("track3.raw"));

  for (const bool Keep : {false, true}) {
    SCOPED_TRACE(Keep ? "kept as read" : "de-emphasised");
    const TTempDir Out;
    if (Keep)
      std::ofstream(Config.File("tavrune/tavrune.ini")) << "[Files]\nDeemphasis=0\n";
    const TRun Rip = Run("rip -f ogg -t 3 --template '%n' -o " + Out.Path());
    EXPECT_EQ(Rip.Exit, 0) << Rip.Out << Rip.Err;
    const std::string Ogg = Out.File("03.ogg");
    CheckedOutput("ffmpeg -v error -i " + Ogg + " -f s16le -ac 2 -ar 44100 " + Out.File("d.raw"));
    const std::vector<double> Decoded = Samples(Out.File("d.raw"));
    const double ToDeemphasised = SignalToError(Decoded, Deemphasised);
    const double ToRead = SignalToError(Decoded, AsRead);
    RecordProperty(Keep ? "kept_db" : "deemphasised_db", std::to_string(ToDeemphasised) + " / " +
                                                             std::to_string(ToRead));
    if (Keep) {
      EXPECT_GT(ToRead, 20) << ToDeemphasised;
      EXPECT_LT(ToDeemphasised, 10);
    } else {
      EXPECT_GT(ToDeemphasised, 20) << ToRead;
      EXPECT_LT(ToRead, 10);
    }
    const json Tags = json::parse(
        CheckedOutput("ffprobe -v error -show_entries stream_tags -of json " + Ogg))["streams"][0]
                          .value("tags", json::object());
    EXPECT_EQ(Tags.value("pre_emphasis", Tags.value("PRE_EMPHASIS", "")), Keep ? "1" : "");
    std::ifstream In(Out.File("rip.log"));
    const std::string Log(std::istreambuf_iterator<char>(In), {});
    EXPECT_THAT(Log, HasSubstr(Keep ? "Pre-emphasis: yes, the file holds the audio as read"
                                    : "Pre-emphasis: yes, the file holds the audio de-emphasised"));
  }
}

// Two seconds before track 1 that hold a hidden track, near-silence or digital silence, in an
// image and (the hidden track) in a simulated drive: the hidden track is ripped first into a file
// of its own, exactly the disc's sectors before track 1, tagged track 0 and checked by its CRC
// alone; the cue sheet burns the same disc from it; silence of either kind is the cue sheet's
// PREGAP and no file.
class HiddenTrackTest : public CliTest {
protected:
  static constexpr uint32_t Before = 150;
  static tools::TDiscLayout Write(const std::string& Kind) {
    return tools::WriteDiscImage(
        {{false, 300, Before, "chord 21", Kind}, {false, 200, 0, "chord 22"}},
        Folder->File(Kind.substr(0, Kind.find(' ')) + ".cue"));
  }
  static disc::TToc TocOf(const TBurntDisc& Burnt) {
    disc::TToc Toc;
    for (const TBurntTrack& Track : Burnt.Tracks)
      Toc.Tracks.push_back({Track.Number, Track.Index1});
    Toc.LeadOut = Burnt.LeadOut;
    return Toc;
  }
};

TEST_F(HiddenTrackTest, AHiddenTrackIsRippedAndSilenceIsAPregap) {
  const struct {
    const char* Source;
    const char* Found;
    bool Drive;
  } Cases[] = {{"noise 5", "a hidden track, ripped as track 0", false},
               {"quiet 3", "near-silence", false},
               {"silence", "digital silence", false},
               {"noise 5", "a hidden track, ripped as track 0", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Source) + (C.Drive ? ", simulated drive" : ", image"));
    const bool Hidden = std::string(C.Found).starts_with("a hidden");
    const tools::TDiscLayout Disc = Write(C.Source);
    if (C.Drive)
      WriteDrivesIni(Config.Path(), {}, {{Disc.CueFile, {{"Speed", "0"}, {"Offset", "0"}}}});
    else
      WriteDrivesIni(Config.Path(), {Disc.CueFile});
    const TRun Info = Run("info");
    EXPECT_THAT(Info.Out, HasSubstr("Before track 1: 00:02.00 (sectors 0 to 149), " +
                                    std::string(C.Found) + "\n"));
    const TRun InfoJson = Run("info --json");
    EXPECT_EQ(json::parse(InfoJson.Out)["before_track_1"]["kind"], Hidden ? "audio"
                                                                   : C.Source[0] == 'q'
                                                                       ? "near-silence"
                                                                       : "silence");

    const TTempDir Out;
    const TRun Rip = Run("rip -f flac --template '%n %t' -o " + Out.Path());
    EXPECT_EQ(Rip.Exit, 0) << Rip.Out << Rip.Err;
    std::vector<std::pair<std::string, int32_t>> Files;
    if (Hidden) {
      ASSERT_TRUE(Decoded(Out.File("00 Hidden track.flac")) == BinSectors(Disc.BinFile, 0, Before));
      for (const char* Tag : {"tracknumber=0", "title=Hidden track"})
        EXPECT_THAT(CheckedOutput("metaflac --export-tags-to=- " +
                                  ShellQuoted(Out.File("00 Hidden track.flac"))),
                    HasSubstr(std::string(Tag) + "\n"));
      Files.emplace_back("00 Hidden track.flac", static_cast<int32_t>(Before));
    } else {
      EXPECT_FALSE(std::filesystem::exists(Out.File("00 Hidden track.flac")));
    }
    Files.emplace_back("01 Track01.flac", static_cast<int32_t>(Disc.Starts[1] - Disc.Starts[0]));
    Files.emplace_back("02 Track02.flac", static_cast<int32_t>(Disc.LeadOut - Disc.Starts[1]));
    EXPECT_TRUE(Decoded(Out.File("01 Track01.flac")) ==
                BinSectors(Disc.BinFile, Disc.Starts[0], Disc.Starts[1]));
    const TBurntDisc Burnt = BurnCueSheet(Out.File("rip.cue"), Files);
    EXPECT_EQ(Burnt, BurntFromSectorZero(Disc));
    disc::TToc Toc;
    Toc.Tracks = {{1, static_cast<int32_t>(Disc.Starts[0])},
                  {2, static_cast<int32_t>(Disc.Starts[1])}};
    Toc.LeadOut = static_cast<int32_t>(Disc.LeadOut);
    EXPECT_EQ(disc::MusicBrainzId(TocOf(Burnt)), disc::MusicBrainzId(Toc));
    EXPECT_EQ(disc::AccurateRipId(TocOf(Burnt)).Text(), disc::AccurateRipId(Toc).Text());
    EXPECT_EQ(
        CheckedOutput("cueprint -d '%N\\n' " + ShellQuoted(Out.File("rip.cue")) + " 2>/dev/null"),
        "2\n");
    std::ifstream SheetIn(Out.File("rip.cue"));
    const std::string Sheet(std::istreambuf_iterator<char>(SheetIn), {});
    EXPECT_EQ(Sheet.find("PREGAP") == std::string::npos, Hidden) << Sheet;

    std::ifstream In(Out.File("rip.log"));
    const std::string Log(std::istreambuf_iterator<char>(In), {});
    EXPECT_EQ(Log.find("\nTrack  0\n") != std::string::npos, Hidden) << Log;
    if (Hidden) {
      // Ripped first, checked by its CRC alone.
      EXPECT_LT(Log.find("\nTrack  0\n"), Log.find("\nTrack  1\n"));
      EXPECT_THAT(Log, HasSubstr("AccurateRip has no slot for the audio before track 1"));
      // Checked again, the file matches its log, and AccurateRip still has no slot for it.
      const TRun Verify = Run("verify " + Out.Path());
      EXPECT_EQ(Verify.Exit, 0) << Verify.Out << Verify.Err;
      const std::string Track0 = Verify.Out.substr(Verify.Out.find("Track  0"));
      EXPECT_THAT(Track0.substr(0, Track0.find("\n\n")),
                  HasSubstr("Matches the log\n  AccurateRip: The AccurateRip check could not be "
                            "made: AccurateRip has no slot for the audio before track 1"));
    }
  }
}

// "-t 0" rips the audio before track 1 alone, whatever it holds; a disc whose track 1 begins it
// has no track 0.
TEST_F(HiddenTrackTest, TrackZeroIsAskedFor) {
  const tools::TDiscLayout Disc = Write("noise 7");
  WriteDrivesIni(Config.Path(), {Disc.CueFile});
  const TRun Rip =
      Run("rip -f flac -t 0 --title '0=Before' --template '%n %t' -o " + Output.Path());
  EXPECT_EQ(Rip.Exit, 0) << Rip.Out << Rip.Err;
  EXPECT_TRUE(Decoded(Output.File("00 Before.flac")) == BinSectors(Disc.BinFile, 0, Before));
  EXPECT_FALSE(std::filesystem::exists(Output.File("01 Track01.flac")));

  WriteDrivesIni(Config.Path(), {CliTest::Disc->CueFile});
  const TRun None = Run("rip -t 0 -o " + Output.Path());
  EXPECT_EQ(None.Exit, 2);
  EXPECT_THAT(None.Err, HasSubstr("Track 0, the audio before track 1, is not on the disc"));
  EXPECT_THAT(Run("info").Out, ::testing::Not(HasSubstr("Before track 1")));
}

// A disc with a hidden track as one image: the file holds the disc from sector 0, and the cue
// sheet makes the hidden audio track 1's INDEX 00 inside it.
TEST_F(HiddenTrackTest, AnImageBeginsWithTheHiddenTrack) {
  const tools::TDiscLayout Disc = Write("noise 9");
  WriteDrivesIni(Config.Path(), {Disc.CueFile});
  const TRun Rip = Run("rip -f flac --image --album Kept -o " + Output.Path());
  EXPECT_EQ(Rip.Exit, 0) << Rip.Out << Rip.Err;
  const std::string Folder = Output.File("Unknown Artist/Kept/");
  EXPECT_TRUE(Decoded(Folder + "Kept.flac") == BinSectors(Disc.BinFile, 0, Disc.LeadOut));
  EXPECT_EQ(BurnCueSheet(Folder + "rip.cue", {{"Kept.flac", static_cast<int32_t>(Disc.LeadOut)}}),
            BurntFromSectorZero(Disc));
  const std::string Block =
      CheckedOutput("metaflac --export-cuesheet-to=- " + ShellQuoted(Folder + "Kept.flac"));
  EXPECT_THAT(Block, HasSubstr("  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"));
  EXPECT_THAT(Block, HasSubstr("REM FLAC__lead-in 88200\n"));
}

// The disc as one file of each lossless format: exactly the disc's audio from track 1 on, each
// track still proven by AccurateRip, the cue sheet burning the same disc, and a FLAC image's own
// CUESHEET block and comment giving the tracks and index points back.
TEST_F(ArchiveTest, TheDiscAsOneImageOfEachLosslessFormat) {
  ServeAccurateRip(0, Kept);
  std::vector<uint8_t> Audio;
  for (size_t I = 0; I < Kept->Starts.size(); ++I) {
    const std::vector<uint8_t> Bytes = TrackBytes(I, Kept);
    Audio.insert(Audio.end(), Bytes.begin(), Bytes.end());
  }
  const int32_t Length = static_cast<int32_t>(Kept->LeadOut - Kept->Starts[0]);
  for (const std::string Format : {"flac", "wav", "ape"}) {
    SCOPED_TRACE(Format);
    const TTempDir Out;
    const TRun Rip =
        Run("rip --image -f " + Format + " --album Kept --artist Ann -o " + Out.Path());
    EXPECT_EQ(Rip.Exit, 0) << Rip.Out << Rip.Err;
    EXPECT_THAT(Rip.Out, HasSubstr(" 1/1  01 the disc as one image"));
    EXPECT_THAT(Rip.Out,
                HasSubstr("Summary: 4 of 4 tracks ripped; AccurateRip: 4 of 4 tracks verified"));
    const std::string Folder = Out.File("Ann/Kept/");
    const std::string Image = "Ann - Kept." + Format;
    const std::string Raw = CheckedOutput("ffmpeg -v error -i " + ShellQuoted(Folder + Image) +
                                          " -f s16le -ac 2 -ar 44100 -");
    EXPECT_TRUE(std::vector<uint8_t>(Raw.begin(), Raw.end()) == Audio);
    EXPECT_EQ(BurnCueSheet(Folder + "rip.cue", {{Image, Length}}), Burnt());
    EXPECT_EQ(CheckedOutput("cueprint -d '%N\\n' " + ShellQuoted(Folder + "rip.cue") +
                            " 2>/dev/null"),
              "4\n");
    // Checked again, each track's part of the image matches its log entry.
    const TRun Verify = Run("verify " + ShellQuoted(Folder));
    EXPECT_EQ(Verify.Exit, 0) << Verify.Out << Verify.Err;
    EXPECT_THAT(Verify.Out, HasSubstr("Summary: 4 of 4 tracks match the log; AccurateRip: 4 of 4 "
                                      "tracks verified"));
    if (Format != "flac")
      continue;
    // metaflac's sheet counts from the file's start; the lead-in holds the 32 sectors before.
    const std::string Block =
        CheckedOutput("metaflac --export-cuesheet-to=- " + ShellQuoted(Folder + Image));
    EXPECT_THAT(Block, HasSubstr("  TRACK 02 AUDIO\n    INDEX 00 00:05:25\n    INDEX 01 00:07:25\n"
                                 "    INDEX 02 00:08:50\n    INDEX 03 00:10:50\n"));
    EXPECT_THAT(Block, HasSubstr("  TRACK 03 AUDIO\n    FLAGS PRE\n    INDEX 01 00:11:25\n"));
    EXPECT_THAT(Block, HasSubstr("REM FLAC__lead-in " + std::to_string((150 + 32) * 588)));
    std::ofstream(Out.File("block.cue")) << Block;
    EXPECT_EQ(BurnCueSheet(Out.File("block.cue"), {{Folder + Image, Length}}).Tracks.size(), 4u);
    EXPECT_THAT(CheckedOutput("metaflac --show-tag=CUESHEET " + ShellQuoted(Folder + Image)),
                ::testing::ContainsRegex("(cuesheet|CUESHEET)=REM DISCID"));
  }
}

} // namespace
