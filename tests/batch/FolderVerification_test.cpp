// A finished rip checked again. The batch rips a disc image into a folder of the test's own, as
// the window's "Rip" does; each test checks a copy of that folder elsewhere (files copied
// around), changed as its case says, with AccurateRip played by a server on 127.0.0.1 that
// answers with database files made from accuraterip-checksum's CRCs of the disc.
#include "batch/FolderVerification.h"

#include "audio/cd/ACS_CDROM.h"
#include "audio/core/TapInput.h"
#include "batch/RipBatch.h"
#include "disc/DiscId.h"
#include "tests/support/AccurateRipReferee.h"
#include "tests/support/Command.h"
#include "tests/support/DiscLayout.h"
#include "tests/support/HttpServer.h"
#include "tests/support/Pump.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

// Track numbers run from 1 to Tracks and index Titles as Track - 1; the second title holds a
// non-ASCII character, so file names, log lines and text output are checked with multi-byte UTF-8.
constexpr int Tracks = 3;
const char* const Titles[Tracks] = {"Intro", "Z\xC3\xBCrich", "Coda"};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string FileText(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

// Truncates first, so the new text replaces the file's old contents.
void WriteText(const std::string& Name, const std::string& Text) {
  std::ofstream(Name, std::ios::binary | std::ios::trunc) << Text;
}

// The disc in a virtual drive, its rips in each format, made once for the whole program, and
// what the referee says of its tracks.
struct TDisc {
  // The environment is set before any drive or rip is made: the config home points into Home,
  // where WriteDrivesIni puts the drive list, and the demo disc variable names a cue file that is
  // never written.
  TDisc() {
    setenv("XDG_CONFIG_HOME", Home.Path().c_str(), 1);
    setenv("TAVRUNE_DEMO_DISC", Home.File("no-demo.cue").c_str(), 1);
    unsetenv("TAVRUNE_LIBRARY_PATH");
    const std::vector<tools::TTrackSpec> Sources = {
        {false, 150, 0, "pattern 41"}, {false, 120, 0, "chord 5"}, {false, 180, 0, "pattern 43"}};
    // Three tracks of 150, 120 and 180 sectors; Layout keeps the cue and bin files, each track's
    // start sector and the lead-out.
    Layout = tools::WriteDiscImage(Sources, Home.File("disc.cue"));
    WriteDrivesIni(Home.Path(), {Layout.CueFile});
    // Crcs is filled in track order, so Crcs[Track - 1] belongs to Track.
    for (int Track = 1; Track <= Tracks; ++Track)
      Crcs.push_back(RefereeCrcs(TrackBytes(Track), Track, Tracks));
  }

  std::vector<uint8_t> TrackBytes(int Track) const { return LayoutTrackBytes(Layout, Track); }

  // A track as another pressing holds it: the disc's audio Shift samples later, silence past the
  // disc's ends.
  std::vector<uint8_t> ShiftedTrackBytes(int Track, int32_t Shift) const {
    // The whole disc from sector 0 to the lead-out, so a shifted window can reach into the
    // neighbouring tracks.
    const std::vector<uint8_t> Image = BinSectors(Layout.BinFile, 0, Layout.LeadOut);
    std::vector<uint8_t> Bytes(TrackBytes(Track).size());
    // A sector holds 2352 bytes and a stereo sample 4, so a track starting at sector 150 shifted
    // by 12 samples starts reading at byte 150 * 2352 + 48 = 352848; int64_t keeps a negative
    // shift from wrapping.
    const int64_t First = int64_t{Layout.Starts[static_cast<size_t>(Track - 1)]} * 2352 + Shift * 4;
    // Bytes whose source lies before the disc's start or past its lead-out keep their zero value,
    // which is silence.
    for (size_t At = 0; At < Bytes.size(); ++At)
      if (const int64_t From = First + static_cast<int64_t>(At);
          From >= 0 && From < static_cast<int64_t>(Image.size()))
        Bytes[At] = Image[static_cast<size_t>(From)];
    // The result always has the track's own length, whatever the shift.
    return Bytes;
  }

  disc::TToc Toc() const { return LayoutToc(Layout); }

  // The folder of the disc's rip in Format, ending in '/'.
  const std::string& Rip(const std::string& Format) {
    // operator[] adds an empty entry on first use, so each format is ripped once, on first
    // request, and every later test reuses that folder.
    std::unique_ptr<TTempDir>& Folder = Rips[Format];
    if (!Folder) {
      Folder = std::make_unique<TTempDir>();
      RipInto(Format, Folder->Path());
    }
    // The reference stays valid while Rips holds the entry, that is, until the suite's TDisc is
    // deleted.
    return Folder->Path();
  }

  TTempDir Home;
  tools::TDiscLayout Layout;
  std::vector<TRefereeCrcs> Crcs;
  // Keyed by format name; each value owns the temporary folder of one finished rip.
  std::map<std::string, std::unique_ptr<TTempDir>> Rips;

private:
  // Every track through the batch, as the window runs it.
  static void RipInto(const std::string& Format, const std::string& Folder) {
    // The rip asks nobody and keeps no answers: its log says so, whatever the test serves.
    const TScopedEnv Nobody("TAVRUNE_ACCURATERIP_URL", "http://127.0.0.1:1");
    // A fresh cache per rip, so no stored AccurateRip answer is left behind for the tests.
    const TTempDir Cache;
    const TScopedEnv CacheHome("XDG_CACHE_HOME", Cache.Path().c_str());
    TComponent Owner(nullptr);
    TCDIn* Source = new TCDIn(&Owner);
    TTapInput* Tap = new TTapInput(&Owner);
    const batch::TWriterFamily Writers(&Owner);
    bool Ended = false;
    batch::TRipBatch::THooks Hooks;
    // Track numbers arrive 1-based and pick their title from Titles.
    Hooks.Title = [](int32_t Track) { return std::string(Titles[Track - 1]); };
    Hooks.KnownTitle = Hooks.Title;
    Hooks.Metadata = [] { return disc::TDiscMetadata(); };
    Hooks.TrackCount = [] { return Tracks; };
    // Fails the test if any track's rip reports an error.
    Hooks.Done = [](int32_t, const batch::TTrackOutcome& Outcome) { EXPECT_EQ(Outcome.Error, ""); };
    // Set by the batch's end; PumpUntil below waits for it.
    Hooks.Ended = [&](const std::string&) { Ended = true; };
    batch::TRipBatch Batch(*Source, *Tap, Writers, Hooks);
    // Rips tracks 1 to 3 with the writer registered for Format; a Find that returns null would
    // crash here, so Format must name a known writer.
    Batch.Start(*Writers.Find(Format), {1, 2, 3}, Folder);
    // ASSERT_TRUE in a void function returns from it on failure, so a rip that never ends skips
    // the wait for the log below.
    ASSERT_TRUE(PumpUntil([&] { return Ended; })) << Format;
    // The log is written again once the lookup ends: here, that nobody answers on port 1.
    ASSERT_TRUE(PumpUntil([&] {
      // Ended comes before the log's final form, so the test pumps on until the text of the failed
      // lookup is in the file.
      return FileText(Folder + "rip.log").find("AccurateRip database: could not be asked") !=
             std::string::npos;
    })) << FileText(Folder + "rip.log");
  }
};

// The disc and its rips are shared by every test in the suite; the HTTP server, cache and work
// folder are new for each test.
class FolderVerificationTest : public ::testing::Test {
protected:
  // The disc image, drive list and CRCs are made once for the whole suite, not per test.
  static void SetUpTestSuite() { Disc = new TDisc; }
  static void TearDownTestSuite() {
    delete Disc;
    Disc = nullptr;
  }

  // A copy of the rip in Format in a folder of the test's own; the log still names the files
  // where the rip wrote them.
  std::string Copy(const std::string& Format) {
    // Copy's target lies in Work and has no trailing '/', unlike Rip's folder.
    const std::string Folder = Work.File(Format);
    // A directory copied with default options copies only the entries directly inside it; copying
    // onto a file that is already there throws, so a test that copies one format twice removes the
    // earlier copy first.
    std::filesystem::copy(Disc->Rip(Format), Folder);
    return Folder;
  }
  // Joins with '/' because Copy's folders end without one.
  static std::string TrackFile(const std::string& Folder, int Track, const std::string& Format) {
    return Folder + "/" + Titles[Track - 1] + "." + Format;
  }

  // Two pressings: the disc's v1 CRCs four times, its v2 CRCs twice.
  void ServeTheDisc() {
    // The ID is derived from the table of contents, and its database path is the URL the
    // verification asks for.
    const disc::TAccurateRipId Id = disc::AccurateRipId(Disc->Toc());
    disc::TArPressing V1{Id, {}}, V2{Id, {}};
    for (const TRefereeCrcs& Crcs : Disc->Crcs) {
      // Each pressing gets one entry per track, in track order; the v1 pressing is given
      // confidence 4 and the v2 pressing confidence 2.
      V1.Entries.push_back({4, Crcs.V1, 0});
      V2.Entries.push_back({2, Crcs.V2, 0});
    }
    // Both pressings go into one database answer, which is why the expected text reports 2
    // pressings.
    Server.SetAnswer("/accuraterip/" + Id.DatabasePath(), {200, disc::DatabaseFileBytes({V1, V2})});
  }

  static inline TDisc* Disc = nullptr;
  THttpServer Server;
  TTempDir Cache, Work;
  // Base reads Server's URL, so Server has to be declared above it.
  const std::string Base = Server.BaseUrl() + "/accuraterip";
  // Declared after Base and Cache so the strings passed to the environment already exist; they are
  // restored when the test ends.
  const TScopedEnv Url{"TAVRUNE_ACCURATERIP_URL", Base.c_str()};
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};
};

// The totals of 6 are the 4 + 2 confidences of the two pressings that ServeTheDisc serves.
constexpr const char* Accurate =
    "Accurately ripped (confidence 4 of 6, AccurateRip v1; confidence 2 of 6, AccurateRip v2)";

TEST_F(FolderVerificationTest, UntouchedRipsVerifyInEveryLosslessFormat) {
  ServeTheDisc();
  for (const std::string Format : {"flac", "wav", "ape"}) {
    const std::string Folder = Copy(Format);
    const batch::TFolderVerification Verification = batch::VerifyRipFolder(Folder);
    ASSERT_EQ(Verification.Error, "") << Format;
    EXPECT_TRUE(Verification.EveryTrackMatches()) << batch::VerificationText(Verification);
    // Every track of an untouched rip is proven by the database.
    EXPECT_EQ(Verification.AccurateTracks(), 3u) << Format;
    EXPECT_EQ(Verification.Toc, Disc->Toc());
    EXPECT_EQ(Verification.AccurateRipId, disc::AccurateRipId(Disc->Toc()).Text());
    // rfind at position 0 checks only the prefix of the database line.
    EXPECT_EQ(Verification.Database.rfind("found, 2 pressings", 0), 0u) << Verification.Database;
    ASSERT_EQ(Verification.Tracks.size(), 3u);
    for (int Track = 1; Track <= Tracks; ++Track) {
      const batch::TVerifiedTrack& Verified = Verification.Tracks[Track - 1];
      EXPECT_EQ(Verified.Number, Track);
      EXPECT_EQ(Verified.File, std::string(Titles[Track - 1]) + "." + Format);
      EXPECT_EQ(Verified.Copy, "Copy OK");
      EXPECT_EQ(Verified.Verdict, batch::TFileVerdict::Matches) << Verified.Reason;
      ASSERT_TRUE(Verified.Now) << Format << " " << Track;
      EXPECT_EQ(Verified.Now->ArV1, Disc->Crcs[Track - 1].V1) << Format << " " << Track;
      EXPECT_EQ(Verified.Now->ArV2, Disc->Crcs[Track - 1].V2) << Format << " " << Track;
      // The CRC worked out from the file now must equal the one the log wrote at rip time.
      EXPECT_EQ(Verified.Now->CopyCrc, Verified.Logged.CopyCrc);
      // A stereo 16-bit sample is 4 bytes, so the count is the track's bytes over 4.
      EXPECT_EQ(Verified.Now->Samples, Disc->TrackBytes(Track).size() / 4);
      EXPECT_EQ(Verified.AccurateRip.Text(), Accurate);
    }
    const std::string Text = batch::VerificationText(Verification);
    // Track numbers are printed right-aligned in two columns, followed by the file name on its own
    // line.
    EXPECT_NE(Text.find("\nTrack  2  Z\xC3\xBCrich." + Format + "\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\nSummary: 3 of 3 tracks match the log; AccurateRip: 3 of 3 tracks "
                        "verified\n"),
              std::string::npos)
        << Text;
    // Dumped and parsed again, so the checks run on the JSON text rather than on the in-memory
    // object.
    const nlohmann::json Json = nlohmann::json::parse(batch::VerificationJson(Verification).dump());
    EXPECT_EQ(Json["every_track_matches"], true);
    EXPECT_EQ(Json["accurate_tracks"], 3);
    EXPECT_EQ(Json["error"], nullptr);
    EXPECT_EQ(Json["tracks"][1]["verdict"], "matches");
    EXPECT_EQ(Json["tracks"][1]["accuraterip"]["verdict"], "accurate");
    EXPECT_EQ(Json["tracks"][1]["now"]["copy_crc"], Json["tracks"][1]["logged"]["copy_crc"]);
  }
}

// One sample of the second track, one step louder: in a WAV file's data chunk, or in a FLAC file
// encoded again by the flac tool.
void ChangeOneSample(const std::string& File, const std::string& Format, const TTempDir& Scratch) {
  // Counts 16-bit values, so the byte changed is 30000 * 2 = 60000 into the audio, which is the
  // left channel of sample 15000.
  constexpr size_t Sample = 30000;
  if (Format == "wav") {
    std::fstream Wav(File, std::ios::in | std::ios::out | std::ios::binary);
    // Takes the audio data as starting right after a 44-byte header.
    Wav.seekg(44 + Sample * 2);
    const int Low = Wav.get();
    Wav.seekp(44 + Sample * 2);
    // Adds one to the low byte of that sample value.
    Wav.put(static_cast<char>(Low + 1));
    return;
  }
  const std::string Raw = Scratch.File("track.raw");
  // -f lets the decode and the encode below overwrite files that already exist.
  const std::string Options = " -s -f --force-raw-format --endian=little --sign=signed ";
  // The FLAC file is decoded to raw little-endian signed samples so a single value can be changed.
  CheckedOutput("flac -d" + Options + "-o " + Raw + " " + ShellQuoted(File));
  {
    std::fstream Pcm(Raw, std::ios::in | std::ios::out | std::ios::binary);
    Pcm.seekg(Sample * 2);
    const int Low = Pcm.get();
    Pcm.seekp(Sample * 2);
    Pcm.put(static_cast<char>(Low + 1));
  }
  CheckedOutput("flac" + Options + "--channels=2 --bps=16 --sample-rate=44100 -o " +
                ShellQuoted(File) + " " + Raw);
}

TEST_F(FolderVerificationTest, OneChangedSampleIsCaughtAndTheTrackNamed) {
  ServeTheDisc();
  for (const std::string Format : {"flac", "wav"}) {
    const std::string Folder = Copy(Format);
    ChangeOneSample(TrackFile(Folder, 2, Format), Format, Work);
    const batch::TFolderVerification Verification = batch::VerifyRipFolder(Folder);
    ASSERT_EQ(Verification.Error, "") << Format;
    EXPECT_FALSE(Verification.EveryTrackMatches());
    // Only the changed track loses its AccurateRip proof.
    EXPECT_EQ(Verification.AccurateTracks(), 2u);
    ASSERT_EQ(Verification.Tracks.size(), 3u);
    const batch::TVerifiedTrack& Changed = Verification.Tracks[1];
    EXPECT_EQ(Changed.Number, 2);
    EXPECT_EQ(Changed.Verdict, batch::TFileVerdict::Differs);
    // The reason gives the file's copy CRC first, then the log's.
    EXPECT_EQ(Changed.Reason.rfind("its copy CRC is ", 0), 0u) << Changed.Reason;
    EXPECT_NE(Changed.Reason.find(", the log's "), std::string::npos) << Changed.Reason;
    EXPECT_EQ(Changed.AccurateRip.Text(), "Not accurately ripped");
    for (const size_t Other : {0, 2})
      EXPECT_EQ(Verification.Tracks[Other].Verdict, batch::TFileVerdict::Matches) << Other;
    const std::string Text = batch::VerificationText(Verification);
    EXPECT_NE(Text.find("\nTrack  2  Z\xC3\xBCrich." + Format + "\n  The log:  copy CRC "),
              std::string::npos)
        << Text;
    EXPECT_NE(Text.find("  Differs from the log: its copy CRC is "), std::string::npos) << Text;
    EXPECT_NE(Text.find("\nSummary: 2 of 3 tracks match the log, 1 differs; AccurateRip: 2 of 3 "
                        "tracks verified, 1 not accurately ripped\n"),
              std::string::npos)
        << Text;
    const nlohmann::json Json = batch::VerificationJson(Verification);
    EXPECT_EQ(Json["every_track_matches"], false);
    EXPECT_EQ(Json["tracks"][1]["number"], 2);
    EXPECT_EQ(Json["tracks"][1]["verdict"], "differs");
    EXPECT_NE(Json["tracks"][1]["now"]["copy_crc"], Json["tracks"][1]["logged"]["copy_crc"]);
  }
}

TEST_F(FolderVerificationTest, FilesThatCannotBeCheckedSayWhy) {
  const struct {
    const char* Name;
    const char* Format;
    std::function<void(const std::string& Folder)> Change;
    batch::TFileVerdict Verdict;
    const char* Reason; // how it begins
  } Cases[] = {
      {"a file missing", "flac",
       [](const std::string& Folder) { std::filesystem::remove(TrackFile(Folder, 2, "flac")); },
       batch::TFileVerdict::Unchecked, "the file is missing"},
      {"a file that is no audio", "flac",
       [](const std::string& Folder) { WriteText(TrackFile(Folder, 2, "flac"), "Notes\n"); },
       batch::TFileVerdict::Unchecked, "it is not an audio file"},
      {"a WAV file cut short", "wav",
       [](const std::string& Folder) {
         // 100000 audio bytes are 25000 samples, which at 44100 Hz and 75 frames a second prints
         // as 00:00.42; track 2's 120 sectors are 70560 samples, printed as 00:01.45.
         std::filesystem::resize_file(TrackFile(Folder, 2, "wav"), 44 + 100000);
       },
       batch::TFileVerdict::Differs,
       "the file holds 25000 samples (00:00.42), the log's range 70560 samples (00:01.45)"},
      {"a FLAC file cut short", "flac",
       [](const std::string& Folder) {
         const std::string File = TrackFile(Folder, 2, "flac");
         std::filesystem::resize_file(File, std::filesystem::file_size(File) / 2);
       },
       batch::TFileVerdict::Differs, ""},
      {"a track whose rip failed", "flac",
       [](const std::string& Folder) {
         std::string Log = FileText(Folder + "/rip.log");
         // The search for Copy OK starts at track 2's entry, so only that track's result changes;
         // 10 is the length of that line with its newline.
         const size_t Entry = Log.find("\nTrack  2\n");
         Log.replace(Log.find("  Copy OK\n", Entry), 10,
                     "  Copy failed: The disc could not be read\n");
         WriteText(Folder + "/rip.log", Log);
         std::filesystem::remove(TrackFile(Folder, 2, "flac"));
       },
       batch::TFileVerdict::Unchecked, "its rip failed"},
  };
  for (const auto& Case : Cases) {
    const std::string Folder = Copy(Case.Format);
    Case.Change(Folder);
    const batch::TFolderVerification Verification = batch::VerifyRipFolder(Folder);
    ASSERT_EQ(Verification.Error, "") << Case.Name;
    EXPECT_FALSE(Verification.EveryTrackMatches()) << Case.Name;
    const batch::TVerifiedTrack& Track = Verification.Tracks[1];
    EXPECT_EQ(Track.Verdict, Case.Verdict) << Case.Name;
    EXPECT_FALSE(Track.Reason.empty()) << Case.Name;
    EXPECT_EQ(Track.Reason.rfind(Case.Reason, 0), 0u) << Case.Name << ": " << Track.Reason;
    // A file that cannot be checked, or that differs, gets no AccurateRip verdict.
    EXPECT_EQ(Track.AccurateRip.Verdict, disc::TArVerdict::NotChecked) << Case.Name;
    for (const size_t Other : {0, 2})
      EXPECT_EQ(Verification.Tracks[Other].Verdict, batch::TFileVerdict::Matches) << Case.Name;
    // Removed so the next case can copy the same format again.
    std::filesystem::remove_all(Folder);
  }
}

TEST_F(FolderVerificationTest, LossyFilesCannotBeChecked) {
  // The first request for mp3 rips the disc in that format here.
  const batch::TFolderVerification Verification = batch::VerifyRipFolder(Copy("mp3"));
  ASSERT_EQ(Verification.Error, "");
  EXPECT_FALSE(Verification.EveryTrackMatches());
  for (const batch::TVerifiedTrack& Track : Verification.Tracks) {
    EXPECT_EQ(Track.Verdict, batch::TFileVerdict::Unchecked);
    EXPECT_EQ(Track.Reason, "it is mp3, a lossy format, whose samples are not the disc's");
    EXPECT_EQ(Track.AccurateRip.Verdict, disc::TArVerdict::NotChecked);
  }
  EXPECT_NE(batch::VerificationText(Verification)
                .find("  Cannot be checked: it is mp3, a lossy format, whose samples are not the "
                      "disc's\n"),
            std::string::npos);
}

TEST_F(FolderVerificationTest, AFolderWithoutALogOfOursCannotBeVerified) {
  // A whole log from the untouched rip, used below to make a truncated one.
  const std::string Log = FileText(Disc->Rip("flac") + "rip.log");
  const struct {
    const char* Name;
    std::function<void(const std::string& Folder)> Change;
    const char* Error; // after the log's name
  } Cases[] = {
      {"no log", [](const std::string& Folder) { std::filesystem::remove(Folder + "/rip.log"); },
       nullptr},
      {"another program's log",
       [](const std::string& Folder) {
         WriteText(Folder + "/rip.log", "Another ripper 0.9 extraction log\n\nTrack  1\n");
       },
       ": it is not a rip log of Tavrune"},
      {"a log cut short",
       [&Log](const std::string& Folder) { WriteText(Folder + "/rip.log", Log.substr(0, 900)); },
       ": the log is cut: its last line is not whole"},
      {"a folder for a log",
       [](const std::string& Folder) {
         std::filesystem::remove(Folder + "/rip.log");
         std::filesystem::create_directory(Folder + "/rip.log");
       },
       " cannot be read: Is a directory"},
  };
  for (const auto& Case : Cases) {
    const std::string Folder = Copy("flac");
    Case.Change(Folder);
    const batch::TFolderVerification Verification = batch::VerifyRipFolder(Folder);
    const std::string Error =
        Case.Error ? Folder + "/rip.log" + Case.Error : "the folder has no rip.log";
    EXPECT_EQ(Verification.Error, Error) << Case.Name;
    EXPECT_TRUE(Verification.Tracks.empty()) << Case.Name;
    EXPECT_FALSE(Verification.EveryTrackMatches()) << Case.Name;
    EXPECT_EQ(batch::VerificationText(Verification),
              "The rip in " + Folder + " cannot be verified: " + Error + "\n");
    const nlohmann::json Json = batch::VerificationJson(Verification);
    EXPECT_EQ(Json["error"], Error) << Case.Name;
    EXPECT_EQ(Json["every_track_matches"], false) << Case.Name;
    std::filesystem::remove_all(Folder);
  }
  // No case gets as far as asking the database.
  EXPECT_TRUE(Server.Requests().empty());
}

// Another pressing holds the same audio a few samples away: a drive whose offset was known read
// this one right, so its tracks are proven by the other's CRCs; at an unknown offset they are not.
TEST_F(FolderVerificationTest, AnotherPressingProvesTheTracksOfADriveWithAKnownOffset) {
  const disc::TAccurateRipId Id = disc::AccurateRipId(Disc->Toc());
  disc::TArPressing Other{Id, {}};
  for (int Track = 1; Track <= Tracks; ++Track)
    Other.Entries.push_back(
        {4, RefereeCrcs(Disc->ShiftedTrackBytes(Track, 12), Track, Tracks).V1, 0});
  // Only this pressing is served, so its confidence of 4 is also the total.
  Server.SetAnswer("/accuraterip/" + Id.DatabasePath(), {200, disc::DatabaseFileBytes({Other})});
  for (const bool Known : {true, false}) {
    const std::string Folder = Copy("flac");
    if (Known) {
      std::string Log = FileText(Folder + "/rip.log");
      const std::string Unknown = "Read offset: 0 samples (unknown)";
      // Only the Known pass rewrites the log's offset line, to 6 samples taken from the settings.
      Log.replace(Log.find(Unknown), Unknown.size(), "Read offset: 6 samples (the settings)");
      WriteText(Folder + "/rip.log", Log);
    }
    const batch::TFolderVerification Verification = batch::VerifyRipFolder(Folder);
    // The files still match their log in both passes; only the AccurateRip verdict depends on the
    // offset.
    EXPECT_TRUE(Verification.EveryTrackMatches());
    EXPECT_EQ(Verification.AccurateTracks(), Known ? 3u : 0u);
    for (const batch::TVerifiedTrack& Track : Verification.Tracks)
      EXPECT_EQ(Track.AccurateRip.Text(),
                Known ? "Accurately ripped (confidence 4 of 4, AccurateRip v1, pressing offset +12)"
                      : "Not accurately ripped")
          << Known << " " << int(Track.Number);
    std::filesystem::remove_all(Folder);
  }
}

// An AccurateRip ID the log's own table does not give (a log edited by hand) is noted, and so is
// the change, which the log's SHA-256 line tells; the table's ID is the one asked for.
TEST_F(FolderVerificationTest, AnIdTheTableDoesNotGiveIsNoted) {
  ServeTheDisc();
  const std::string Folder = Copy("flac");
  // An untouched log gives no notes.
  EXPECT_EQ(batch::VerifyRipFolder(Folder).Notes, std::vector<std::string>{});
  const std::string Id = disc::AccurateRipId(Disc->Toc()).Text();
  std::string Log = FileText(Folder + "/rip.log");
  // 15 is the length of the two-space indent plus "AccurateRip: ", so the old ID is replaced
  // together with its label.
  Log.replace(Log.find("  AccurateRip: " + Id), 15 + Id.size(), "  AccurateRip: 003-0-0-0");
  WriteText(Folder + "/rip.log", Log);
  const batch::TFolderVerification Verification = batch::VerifyRipFolder(Folder);
  EXPECT_EQ(Verification.Notes,
            (std::vector<std::string>{
                "The log was changed after the rip: its SHA-256 line is not its text's",
                "The log gives the AccurateRip ID 003-0-0-0, its table of contents " + Id}));
  // All three tracks are still proven, because the ID that is asked is the one worked out from the
  // table of contents.
  EXPECT_EQ(Verification.AccurateTracks(), 3u);
  for (const std::string& Note : Verification.Notes)
    EXPECT_NE(batch::VerificationText(Verification).find(Note + "\n"), std::string::npos);
}

// The files match their log whatever the database says; its verdicts say what it knows.
TEST_F(FolderVerificationTest, TheDatabaseSaysWhatItKnowsOfTheDisc) {
  const struct {
    const char* Name;
    std::function<void(THttpServer&)> Serve;
    bool Ask;
    const char* Database;
    const char* Verdict;
  } Cases[] = {
      {"a disc it does not know", [](THttpServer&) {}, true, "the disc is not present",
       "Not present in the AccurateRip database"},
      {"an answer cut short",
       [](THttpServer& Server) {
         const disc::TAccurateRipId Id = disc::AccurateRipId(Disc->Toc());
         // Twenty bytes of filler, which the lookup reports as a failure to ask.
         Server.SetAnswer("/accuraterip/" + Id.DatabasePath(), {200, std::string(20, 'x')});
       },
       true, "could not be asked: ", "The AccurateRip check could not be made: "},
      {"not asked", [](THttpServer&) {}, false, "not asked",
       "The AccurateRip check could not be made: AccurateRip was not asked"},
  };
  for (const auto& Case : Cases) {
    // Server keeps its answers from one case to the next; the not-asked case comes after the
    // garbage answer but does not send a request.
    Case.Serve(Server);
    batch::TVerifyOptions Options;
    Options.AskAccurateRip = Case.Ask;
    const batch::TFolderVerification Verification = batch::VerifyRipFolder(Copy("flac"), Options);
    EXPECT_TRUE(Verification.EveryTrackMatches()) << Case.Name;
    EXPECT_EQ(Verification.AccurateTracks(), 0u) << Case.Name;
    EXPECT_EQ(Verification.Database.rfind(Case.Database, 0), 0u)
        << Case.Name << ": " << Verification.Database;
    for (const batch::TVerifiedTrack& Track : Verification.Tracks)
      EXPECT_EQ(Track.AccurateRip.Text().rfind(Case.Verdict, 0), 0u)
          << Case.Name << ": " << Track.AccurateRip.Text();
    // The same path that Copy("flac") made, removed so the next case can copy again.
    std::filesystem::remove_all(Work.File("flac"));
  }
}

} // namespace
