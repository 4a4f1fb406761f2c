/*
 * Runs the rip command: it checks the format and the template, selects the drive and reads the
 * disc, turns the track list and titles into numbers, picks the metadata and the output folder,
 * and fetches a cover. Then it hands all of this to a batch::TRipBatch through hooks that drive a
 * TProgress. The calling thread pumps CheckSynchronize until the batch has ended and no database
 * lookup is pending, or until SIGINT or SIGTERM sets the flag the interrupt guard installs. The
 * rip log decides the exit code, and the summary is printed as text or as one JSON document, with
 * progress sent to stderr when JSON takes stdout.
 */
#include "cli/Rip.h"

#include "audio/core/TapInput.h"
#include "batch/BatchFiles.h"
#include "batch/DiscInDrive.h"
#include "batch/RipBatch.h"
#include "cli/Command.h"
#include "cli/Progress.h"
#include "disc/CoverArt.h"
#include "disc/RipLog.h"
#include "platform/System.h"
#include "runtime/Component.h"
#include "runtime/Synchronize.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <algorithm>
#include <map>
#include <utility>
#include <set>

namespace cli {
namespace {

using nlohmann::json;

// Written only by the signal handler and read by the wait loop in Rip; a volatile sig_atomic_t is
// what a handler may write.
volatile std::sig_atomic_t Interrupted = 0;

extern "C" void NoteInterrupt(int) {
  Interrupted = 1;
}

// Ctrl-C during the rip is noted, for the loop to stop the batch as closing the window does.
class TInterruptGuard {
public:
  // Clears any earlier interruption, then installs the handler for both Ctrl-C and SIGTERM, saving
  // the previous actions so the destructor can put them back.
  TInterruptGuard() {
    Interrupted = 0;
    struct sigaction Action {};
    Action.sa_handler = NoteInterrupt;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, &FBefore);
    sigaction(SIGTERM, &Action, &FBeforeTerm);
  }
  ~TInterruptGuard() {
    sigaction(SIGINT, &FBefore, nullptr);
    sigaction(SIGTERM, &FBeforeTerm, nullptr);
  }
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;

private:
  struct sigaction FBefore {
  }, FBeforeTerm{};
};

// A whole decimal number, or none.
std::optional<int32_t> Number(const std::string& Text) {
  // Up to three digits and nothing else, so stoi never sees a sign, a space or a number that
  // overflows; "12a", "-1" and "1000" all give none.
  if (Text.empty() || Text.size() > 3 || Text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(Text);
}

// Whether Track is an audio track of the disc, raising what is wrong with it. Track 0 is the
// audio before track 1, where the table shows some.
void CheckAudioTrack(int32_t Track, const TDiscFacts& Facts) {
  const disc::TToc& Toc = Facts.Toc;
  // Track 0 is accepted whenever the scan ran, whatever it found, even silence.
  if (Track == 0) {
    if (!Facts.Hidden)
      throw ECommand(ExitBadArguments,
                     "Track 0, the audio before track 1, is not on the disc: track 1 begins it");
    return;
  }
  for (const disc::TTrack& Entry : Toc.Tracks)
    if (Entry.Number == Track) {
      if (!Entry.Audio)
        throw ECommand(ExitBadArguments, "Track " + std::to_string(Track) + " is a data track");
      return;
    }
  // The message gives the number of entries in the table as the last track.
  throw ECommand(ExitBadArguments, "Track " + std::to_string(Track) +
                                       " is not on the disc: it has tracks 1 to " +
                                       std::to_string(Toc.Tracks.size()));
}

// "0,3-5": the tracks in the order of the disc; when Text is empty, every audio track, and the
// hidden track (0) when the disc has one.
std::vector<int32_t> ParseTracks(const std::string& Text, const TDiscFacts& Facts) {
  const disc::TToc& Toc = Facts.Toc;
  // A set both sorts the tracks into disc order and drops duplicates, so "3,1-3" gives 1, 2, 3.
  std::set<int32_t> Tracks;
  if (Text.empty())
    for (const size_t Index : disc::AudioTracks(Toc))
      Tracks.insert(Toc.Tracks[Index].Number);
  if (Text.empty() && Facts.HasHiddenTrack())
    Tracks.insert(0);
  size_t Start = 0;
  // Start may equal the size, so a trailing comma yields an empty last part, which Number refuses:
  // "1," raises ExitBadArguments.
  while (!Text.empty() && Start <= Text.size()) {
    // Past the last comma find returns npos, which is clamped to the end of the text.
    const size_t End = std::min(Text.find(',', Start), Text.size());
    const std::string Part = Text.substr(Start, End - Start);
    const size_t Dash = Part.find('-');
    const std::optional<int32_t> First = Number(Part.substr(0, Dash));
    // Without a dash the part names one track: "4" runs from 4 to 4.
    const std::optional<int32_t> Last =
        Dash == std::string::npos ? First : Number(Part.substr(Dash + 1));
    // A reversed range such as "5-3" is refused, not swapped.
    if (!First || !Last || *Last < *First)
      throw ECommand(ExitBadArguments,
                     "\"" + Part + "\" names no tracks: give numbers and ranges, as 1,3-5");
    for (int32_t Track = *First; Track <= *Last; ++Track) {
      // Each track of a range is checked, so "1-99" on a twelve-track disc fails at track 13.
      CheckAudioTrack(Track, Facts);
      Tracks.insert(Track);
    }
    Start = End + 1;
  }
  return {Tracks.begin(), Tracks.end()};
}

// "N=Title" of each --title.
std::map<int32_t, std::string> ParseTitles(const std::vector<std::string>& Titles,
                                           const TDiscFacts& Facts) {
  std::map<int32_t, std::string> Parsed;
  for (const std::string& Text : Titles) {
    const size_t Equals = Text.find('=');
    const std::optional<int32_t> Track =
        Equals == std::string::npos ? std::nullopt : Number(Text.substr(0, Equals));
    if (!Track)
      throw ECommand(ExitBadArguments, "\"" + Text + "\" is no title: give it as N=Title");
    CheckAudioTrack(*Track, Facts);
    // A later --title for the same track replaces an earlier one.
    Parsed[*Track] = disc::SafeText(Text.substr(Equals + 1));
  }
  return Parsed;
}

// The root of the files: made, and writable.
std::string OutputRoot(std::string Folder) {
  // Without -o the user's music folder is used; with neither, the command stops.
  if (Folder.empty())
    Folder = platform::UserMusicFolder();
  if (Folder.empty())
    throw ECommand(ExitBadArguments, "There is no music folder: name one with -o");
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error)
    throw ECommand(ExitBadArguments,
                   "The folder " + Folder + " cannot be made: " + Error.message());
  if (!platform::FolderWritable(Folder))
    throw ECommand(ExitBadArguments, "The folder " + Folder + " cannot be written");
  // Returned ending in a slash either way.
  return Folder.back() == '/' ? Folder : Folder + "/";
}

// What names and tags the files: the release asked for, else MusicBrainz's first, else the
// disc's own text; then what the command line says (but for the hidden track's title, which no
// database has).
disc::TDiscMetadata ChooseMetadata(const TDiscFacts& Facts, const TRipArguments& Arguments,
                                   const std::map<int32_t, std::string>& Titles) {
  // An empty list stands in when there was no lookup, so the reference below always has something
  // to bind to.
  const std::vector<disc::TRelease> None;
  const std::vector<disc::TRelease>& Releases =
      Facts.MusicBrainz ? Facts.MusicBrainz->Releases : None;
  const disc::TRelease* Chosen = Releases.empty() ? nullptr : &Releases.front();
  // A named release replaces the default first one; when the answer does not hold it, the error
  // lists the ids it does hold.
  if (!Arguments.Release.empty()) {
    Chosen = nullptr;
    std::string Known;
    for (const disc::TRelease& Release : Releases) {
      if (Release.Id == Arguments.Release)
        Chosen = &Release;
      Known += (Known.empty() ? "" : ", ") + disc::SafeText(Release.Id);
    }
    if (!Chosen)
      throw ECommand(ExitBadArguments, "MusicBrainz has no release " + Arguments.Release +
                                           " of this disc" +
                                           (Known.empty() ? "" : " (it has " + Known + ")"));
  }
  disc::TDiscMetadata Metadata =
      Chosen ? disc::MetadataOfRelease(*Chosen, Facts.MusicBrainz->DiscId, Facts.Text, Facts.Toc)
             : disc::MetadataOfDiscText(Facts.Text, Facts.Toc);
  if (!Arguments.Album.empty())
    Metadata.Title = disc::SafeText(Arguments.Album);
  if (!Arguments.Artist.empty()) {
    Metadata.Artist = disc::SafeText(Arguments.Artist);
    // The given artist replaces each track's artist as well as the album's.
    for (disc::TTrackMetadata& Track : Metadata.Tracks)
      Track.Artist = Metadata.Artist;
  }
  for (const auto& [Track, Title] : Titles)
    if (Track > 0)
      Metadata.Tracks[static_cast<size_t>(Track - 1)].Title = Title;
  return Metadata;
}

std::string Hex8(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%08X", Value);
  return Text;
}

// What a track's run came to, as the window's row says it.
std::string Outcome(const disc::TLogTrack& Track) {
  // An error outweighs any count of suspicious positions.
  if (!Track.Error.empty())
    return "failed: " + Track.Error;
  return Track.SuspiciousSectors > 0 ? disc::SuspiciousText(Track.SuspiciousSectors) : "completed";
}

// Either database proves the track.
bool Accurate(const disc::TLogTrack& Track) {
  // AccurateRip proves a track only as accurate; the CUETools database proves it as accurate or
  // repaired.
  return (Track.AccurateRip && Track.AccurateRip->Verdict == disc::TArVerdict::Accurate) ||
         (Track.Ctdb && (Track.Ctdb->Verdict == disc::TCtdbVerdict::Accurate ||
                         Track.Ctdb->Verdict == disc::TCtdbVerdict::Repaired));
}

// Whether a database knows the track: it says whether the track is the one it holds.
bool Known(const disc::TLogTrack& Track) {
  // A database that was not asked counts as NotChecked, which never makes the track known.
  const auto Ar = Track.AccurateRip ? Track.AccurateRip->Verdict : disc::TArVerdict::NotChecked;
  const auto Ctdb = Track.Ctdb ? Track.Ctdb->Verdict : disc::TCtdbVerdict::NotChecked;
  return Ar == disc::TArVerdict::Accurate || Ar == disc::TArVerdict::NotAccurate ||
         Ctdb == disc::TCtdbVerdict::Accurate || Ctdb == disc::TCtdbVerdict::Repaired ||
         Ctdb == disc::TCtdbVerdict::Differs;
}

// A failed track gives 1 at once, as does a log with fewer tracks than were asked. Otherwise a
// suspicious track no database proves gives 4, and once any database knows any track, every track
// must be proven: three clean tracks with only the first matched by AccurateRip give 4. With no
// database knowing anything and nothing suspicious the exit is 0.
int ExitCode(const disc::TRipLog& Log, size_t Asked) {
  bool Knows = false, Unproven = false;
  for (const disc::TLogTrack& Track : Log.Tracks) {
    if (!Track.Error.empty())
      return ExitTrackFailed;
    Knows = Knows || Known(Track);
    Unproven = Unproven || (Track.SuspiciousSectors > 0 && !Accurate(Track));
  }
  // A batch that ended before all asked tracks were logged counts as a failure even when each
  // logged track succeeded.
  if (Log.Tracks.size() < Asked)
    return ExitTrackFailed;
  // This second pass needs Knows taken over the whole log, which is why it cannot share the first
  // loop.
  for (const disc::TLogTrack& Track : Log.Tracks)
    Unproven = Unproven || (Knows && !Accurate(Track));
  return Unproven ? ExitNotProven : ExitOk;
}

// The last line of the log: "Summary: ...".
std::string SummaryLine(const disc::TRipLog& Log) {
  const std::string Text = disc::RipLogText(Log);
  // rfind takes the last Summary line; when it ends the text, find gives npos and substr takes the
  // rest.
  const size_t At = Text.rfind("\nSummary: ");
  return At == std::string::npos ? "" : Text.substr(At + 1, Text.find('\n', At + 1) - At - 1);
}

// A gain and peak as the files carry them, as numbers; null when unknown.
json GainJson(const std::optional<disc::TReplayGain>& Gain) {
  if (!Gain)
    return nullptr;
  // Gain and peak go through their text forms, so the JSON numbers carry the same rounding as the
  // text shown for the files.
  return {{"gain_db", std::stod(Gain->GainText())}, {"peak", std::stod(Gain->PeakText())}};
}

json TracksJson(const disc::TRipLog& Log, const batch::TBatchLibrary& Library) {
  json Tracks = json::array();
  for (const disc::TLogTrack& Track : Log.Tracks) {
    // An error outweighs suspicious positions, as in Outcome.
    const char* Status = !Track.Error.empty()          ? "failed"
                         : Track.SuspiciousSectors > 0 ? "suspicious"
                                                       : "completed";
    json Item = {{"number", Track.Number}, {"title", Track.Title},
                 {"file", Track.File},     {"status", Status},
                 {"error", Track.Error},   {"suspicious_sectors", Track.SuspiciousSectors},
                 {"read", Track.ReadMode}, {"sectors_read", Track.SectorsRead}};
    if (Track.Checksums) {
      Item["copy_crc"] = Hex8(Track.Checksums->CopyCrc);
      if (Track.Checksums->Whole)
        Item["accuraterip_crcs"] = {{"v1", Hex8(Track.Checksums->ArV1)},
                                    {"v2", Hex8(Track.Checksums->ArV2)}};
    }
    if (Track.AccurateRip) {
      // Indexed by the verdict's enumerator value, so this order has to follow the order of
      // TArVerdict.
      const char* Verdicts[] = {"accurate", "not accurate", "not present", "not checked"};
      Item["accuraterip"] = {{"verdict", Verdicts[static_cast<int>(Track.AccurateRip->Verdict)]},
                             {"text", Track.AccurateRip->Text()}};
    }
    if (Track.Ctdb) {
      // Indexed by the verdict's enumerator value, so this order has to follow the order of
      // TCtdbVerdict.
      const char* Verdicts[] = {"accurate", "repaired", "differs", "not present", "not checked"};
      Item["ctdb"] = {{"verdict", Verdicts[static_cast<int>(Track.Ctdb->Verdict)]},
                      {"text", Track.Ctdb->Text()}};
    }
    Item["verified"] = Accurate(Track);
    Item["replaygain"] = GainJson(Library.TrackGain(Track.Number));
    Tracks.push_back(Item);
  }
  return Tracks;
}

void PrintSummary(const disc::TRipLog& Log, const batch::TBatchLibrary& Library,
                  const std::string& Folder) {
  std::printf("\nFiles in %s\n", Folder.c_str());
  for (const disc::TLogTrack& Track : Log.Tracks) {
    const std::optional<disc::TReplayGain> Gain = Library.TrackGain(Track.Number);
    // Each file is shown relative to the batch folder.
    std::printf("  %02u  %s\n      %s; %s; %s%s\n", Track.Number,
                std::filesystem::path(Track.File).lexically_relative(Folder).c_str(),
                Outcome(Track).c_str(),
                Track.AccurateRip ? Track.AccurateRip->Text().c_str() : "AccurateRip: not asked",
                Track.Ctdb ? Track.Ctdb->Text().c_str() : "CUETools database: not asked",
                Gain ? ("; track gain " + Gain->GainText()).c_str() : "");
  }
  std::printf("%s\n", SummaryLine(Log).c_str());
  if (const auto& Album = Library.AlbumGain())
    std::printf("Album gain: %s, peak %s\n", Album->GainText().c_str(), Album->PeakText().c_str());
  if (!Library.CoverFile().empty())
    std::printf("Cover: %s\n", Library.CoverFile().c_str());
  std::printf("Log: %s%s\n", Folder.c_str(), RipLogName);
}

} // namespace

int Rip(const TRipArguments& Arguments) {
  // Input and Tap are created with Owner as their owner and are not deleted here; Owner itself
  // goes when Rip returns.
  TComponentPtr<TComponent> Owner(new TComponent(nullptr));
  auto* Input = new TCDIn(Owner.get());
  auto* Tap = new TTapInput(Owner.get());
  const batch::TWriterFamily Writers(Owner.get());
  const batch::TWriterMember* Member = Writers.Find(Arguments.Format);
  if (!Member)
    throw ECommand(ExitBadArguments, "There is no format " + Arguments.Format +
                                         ": take mp3, wma, wav, ape, ogg or flac");
  batch::TBatchOptions Options;
  try {
    // A template that cannot be built is reported as bad arguments with its own message.
    Options.Template.emplace(Arguments.Template.empty() ? batch::DefaultTemplate
                                                        : Arguments.Template);
  } catch (const std::exception& Error) {
    throw ECommand(ExitBadArguments, Error.what());
  }
  Options.SecureOnly = Arguments.Secure;
  Options.Image = Arguments.Image;
  // Checked before the disc is read, so a wrong combination fails without touching the drive.
  if (Arguments.Image && !Arguments.Tracks.empty())
    throw ECommand(ExitBadArguments, "--image rips the whole disc: leave out -t");
  // SelectDrive runs before ReadDisc, and the facts it yields are what the track list, the titles
  // and the metadata are checked against.
  const TDiscFacts Facts = ReadDisc(*Input, SelectDrive(*Input, Arguments.Drive), true);
  const std::vector<int32_t> Tracks = ParseTracks(Arguments.Tracks, Facts);
  // Only an empty -t can give no tracks, since any given part either raises or adds one; so this
  // means a disc without audio tracks.
  if (Tracks.empty())
    throw ECommand(ExitBadArguments, "The disc has no audio track");
  const std::map<int32_t, std::string> Titles = ParseTitles(Arguments.Titles, Facts);
  const disc::TDiscMetadata Metadata = ChooseMetadata(Facts, Arguments, Titles);
  // The folder is made only after every argument has been checked.
  const std::string Root = OutputRoot(Arguments.Folder);
  // The release's cover, before the rip: the first file already carries it. A cover that does not
  // come within its time-out is left out.
  std::shared_ptr<const disc::TCoverImage> Cover;
  std::string CoverReason;
  // A release id comes only from MusicBrainz metadata, so a disc known only by its own text gets
  // no cover lookup.
  if (!Metadata.ReleaseId.empty()) {
    disc::TCoverArt Found = disc::LookUpCoverArt(Metadata.ReleaseId, Metadata.ReleaseGroupId, false,
                                                 nullptr, disc::CoverArtTimeout);
    if (Found.Image)
      Cover = std::make_shared<const disc::TCoverImage>(std::move(*Found.Image));
    CoverReason = Found.Reason;
  }

  // An image is one file: one bar for it, from its tracks' progress in turn.
  TProgress Progress(Arguments.Json ? stderr : stdout, Arguments.Image ? 1 : Tracks.size());
  // The hidden track's title is the command line's, else the list's own.
  const auto KnownTitle = [&](int32_t Track) {
    // For track 0 only the --title map has a title; other tracks take the metadata's, which
    // already holds any --title.
    const auto Given = Titles.find(Track);
    return Track == 0 ? (Given == Titles.end() ? "" : Given->second)
                      : disc::TrackMetadata(Metadata, Track).Title;
  };
  const auto Title = [&](int32_t Track) {
    const std::string Known = KnownTitle(Track);
    // A track with no known title falls back to the list's title for its number.
    return Known.empty() ? batch::ListTitle(Track) : Known;
  };
  // The sectors of the image before each track, and the image's.
  std::map<int32_t, std::pair<int64_t, int64_t>> ImagePlaces;
  int64_t ImageSectors = 0;
  // Each chosen track's start within the image and its length in sectors: a first track at sector
  // 150 with a hidden track chosen gives track 0 at {0, 150}, and a track 1 of 20000 sectors then
  // sits at {150, 20000}, with ImageSectors ending at 20150.
  if (Tracks.front() == 0 && !Facts.Toc.Tracks.empty())
    ImagePlaces[0] = {0, ImageSectors = Facts.Toc.Tracks.front().Lsn};
  for (size_t I = 0; I < Facts.Toc.Tracks.size(); ++I)
    if (std::find(Tracks.begin(), Tracks.end(), Facts.Toc.Tracks[I].Number) != Tracks.end()) {
      const int64_t Length = disc::TrackEnd(Facts.Toc, I) - Facts.Toc.Tracks[I].Lsn;
      ImagePlaces[Facts.Toc.Tracks[I].Number] = {ImageSectors, Length};
      ImageSectors += Length;
    }
  bool Ended = false;
  batch::TRipBatch::THooks Hooks;
  Hooks.Title = Title;
  Hooks.KnownTitle = KnownTitle;
  Hooks.Metadata = [&] { return Metadata; };
  Hooks.TrackCount = [&] { return TaggedTrackCount(Facts.Toc); };
  Hooks.Cover = [&] { return Cover; };
  Hooks.Waiting = [&](int32_t Track) { Progress.Waiting(Track, Title(Track)); };
  Hooks.Started = [&](int32_t Track) {
    if (Arguments.Image) {
      if (Track == Tracks.front())
        Progress.Started(Track, "the disc as one image", ImageSectors / 75.0);
      return;
    }
    const TTrackInfo Info = Input->Tracks(Track);
    // The track's length in seconds for Speed, from the minutes and seconds the input reports for
    // it.
    Progress.Started(Track, Title(Track), Info.Minutes * 60.0 + Info.Seconds);
  };
  Hooks.Progress = [&](int32_t Track, int32_t Percent) {
    // Outside an image, or for an image with no sectors, the track's own percentage is shown as it
    // is.
    if (!Arguments.Image || ImageSectors == 0) {
      Progress.Update(Percent);
      return;
    }
    const auto [Before, Length] = ImagePlaces[Track];
    // With the places above, track 1 at 50 % gives (150 + 10000) × 100 / 20150, which is 50 in
    // integer arithmetic.
    Progress.Update(static_cast<int32_t>((Before + Length * Percent / 100) * 100 / ImageSectors));
  };
  Hooks.ReadingAgain = [&](int32_t, const std::string& Why) { Progress.Note(Why); };
  size_t Suspicious = 0;
  Hooks.Done = [&](int32_t Track, batch::TTrackOutcome Outcome) {
    // The image's line comes with its last track, counting the suspicious positions of all.
    Suspicious += Outcome.SuspiciousSectors;
    if (Arguments.Image && Track != Tracks.back())
      return;
    // The running total is reset, so each image line or track line counts only its own positions.
    Outcome.SuspiciousSectors = std::exchange(Suspicious, 0);
    const TCDRipReport Rip = Input->LastRip();
    const std::string Result = !Outcome.Error.empty() ? "failed: " + Outcome.Error
                               : Outcome.SuspiciousSectors > 0
                                   ? disc::SuspiciousText(Outcome.SuspiciousSectors)
                                   : "completed";
    // Sectors read beyond those delivered, held at zero so a report with fewer reads never shows a
    // negative count.
    Progress.Done(Result, std::max<int64_t>(0, Rip.SectorsRead - Rip.SectorsDelivered));
  };
  Hooks.Ended = [&](const std::string&) { Ended = true; };

  // The guard lives until Rip returns, so signals are noted through the wait and the report and
  // then restored.
  const TInterruptGuard Guard;
  batch::TRipBatch Batch(*Input, *Tap, Writers, Hooks);
  try {
    // A batch that cannot start ends the command as a failed track with its own message.
    Batch.Start(*Member, Tracks, Root, std::move(Options));
  } catch (const std::exception& Error) {
    throw ECommand(ExitTrackFailed, Error.what());
  }
  // The verdicts come with the databases' answer, which may come after the last track.
  while (!Interrupted &&
         (!Ended || (Batch.Verification() && Batch.Verification()->LookupPending())))
    CheckSynchronize(100);
  // Taken once the wait is over: the folder the batch wrote into, and the log of the tracks it
  // finished.
  const std::string Folder = Batch.Folder();
  const disc::TRipLog& Log = Batch.Verification()->Log();
  if (Interrupted) {
    // Whether a track was still running is taken before Stop, so the message can point at the part
    // already written.
    const bool Running = !Ended;
    Batch.Stop();
    Progress.Note("Stopped. " + std::to_string(Log.Tracks.size()) + " of " +
                  std::to_string(Tracks.size()) + " tracks ripped into " + Folder +
                  (Running && Batch.RunningWriter()
                       ? "; the part of track " + std::to_string(Batch.Track()) +
                             " read so far is in " + Batch.RunningWriter()->FileName()
                       : ""));
    return ExitInterrupted;
  }
  // The code is worked out before the output, so the JSON can carry it and both forms return the
  // same value.
  const int Code = ExitCode(Log, Tracks.size());
  const batch::TBatchLibrary& Library = *Batch.Library();
  // Failed tag updates are only reported; they do not change the exit code.
  for (const std::string& Failure : Library.Failures())
    Progress.Note("The tags could not be updated: " + Failure);
  // With JSON the whole result is one document on stdout, while notes and progress went to stderr.
  if (Arguments.Json)
    std::cout << json{{"drive", Facts.Drive.Name},
                      {"folder", Folder},
                      {"log", Folder + std::string(RipLogName)},
                      {"cue", Folder + std::string(CueSheetName)},
                      {"format", Arguments.Format},
                      {"accuraterip", Log.AccurateRip},
                      {"ctdb", Log.Ctdb},
                      {"summary", SummaryLine(Log)},
                      {"tracks", TracksJson(Log, Library)},
                      {"album_replaygain", GainJson(Library.AlbumGain())},
                      {"cover",
                       Library.CoverFile().empty() ? json(nullptr) : json(Library.CoverFile())},
                      {"cover_reason", CoverReason},
                      {"exit", Code}}
                     .dump(2)
              << "\n";
  else
    PrintSummary(Log, Library, Folder);
  return Code;
}

} // namespace cli
