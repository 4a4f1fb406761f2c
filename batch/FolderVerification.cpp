/*
 * Checks a rip folder against its rip log. It reads and parses the log, derives the disc IDs from
 * the logged table of contents, and may ask AccurateRip in the background. Each logged track is a
 * TTrackCheck: built from the log, then either skipped or decoded (whole, or as its slice of a
 * shared image file), checksummed and compared with the logged sums. Once every track is decoded,
 * the lookup's answer is used to give AccurateRip verdicts to the tracks whose whole audio was
 * read. VerificationText and VerificationJson render the resulting TFolderVerification.
 */
#include "batch/FolderVerification.h"

#include "batch/BatchFiles.h"
#include "batch/CdAudioFile.h"
#include "disc/Checksums.h"
#include "disc/DiscId.h"
#include "disc/RipLog.h"
#include "platform/File.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>

namespace batch {
namespace {

// A log of 99 tracks with the longest titles takes a few hundred kilobytes.
constexpr int64_t MaxLogBytes = 4 << 20;

// Always gives eight upper-case digits, such as 0x1A2B3C4D giving "1A2B3C4D"; the ninth byte holds
// the terminator.
std::string Hex8(uint32_t Value) {
  char Text[9];
  std::snprintf(Text, sizeof Text, "%08X", Value);
  return Text;
}

// The log's text, or why there is none.
std::optional<std::string> ReadLog(const std::string& Name, std::string& Error) {
  const platform::TFileHandle File =
      platform::FileOpen(Name, platform::TFileAccess::Read, platform::TFileShare::ReadWrite);
  if (!File.Valid()) {
    // A missing log (ENOENT) gets its own message, since that usually means the folder was not
    // ripped; other errors carry the system's text.
    Error = errno == ENOENT ? "the folder has no " + std::string(RipLogName)
                            : Name + " cannot be read: " + platform::SysErrorMessage(errno);
    return std::nullopt;
  }
  const int64_t Size = platform::FileSize(File.Get());
  // MaxLogBytes is 4 << 20, that is 4194304 bytes; a larger file is rejected before anything is
  // read.
  if (Size > MaxLogBytes) {
    Error = Name + " is too large to be a rip log";
    return std::nullopt;
  }
  std::string Text(static_cast<size_t>(std::max<int64_t>(Size, 0)), '\0');
  // A failed size query (negative) leaves the buffer empty and counts as a read error.
  const int64_t Read = Size < 0 ? -1 : platform::FileRead(File.Get(), Text.data(), Text.size());
  if (Read < 0) {
    Error = Name + " cannot be read: " + platform::SysErrorMessage(errno);
    return std::nullopt;
  }
  // Trims the text to the bytes actually read when fewer arrive than the size promised.
  Text.resize(static_cast<size_t>(Read));
  return Text;
}

std::string CopyText(const disc::TLoggedTrack& Track) {
  // Ok, and any value the switch does not list, falls through to "Copy OK".
  switch (Track.Copy) {
  case disc::TLoggedCopy::Ok:
    break;
  case disc::TLoggedCopy::Suspicious:
    return "Copy finished with " + disc::SuspiciousText(Track.SuspiciousSectors);
  case disc::TLoggedCopy::Failed:
    return "Copy failed: " + Track.Error;
  }
  return "Copy OK";
}

std::string SamplesText(uint64_t Samples) {
  // The time counts only whole sectors; any remainder of samples is dropped from it.
  return std::to_string(Samples) + " samples (" +
         disc::SectorTime(static_cast<int64_t>(Samples / disc::SamplesPerSector)) + ")";
}

// What the file gives against what the log says; empty when they agree.
std::string Difference(const TTrackSums& Logged, const TTrackSums& Now) {
  // Reports only the first difference, checking sample count first, then copy CRC, then
  // AccurateRip. AccurateRip CRCs are compared only when the log and the file both have both
  // versions.
  if (Now.Samples != Logged.Samples)
    return "the file holds " + SamplesText(Now.Samples) + ", the log's range " +
           SamplesText(Logged.Samples);
  if (Now.CopyCrc != Logged.CopyCrc)
    return "its copy CRC is " + Hex8(*Now.CopyCrc) + ", the log's " + Hex8(*Logged.CopyCrc);
  if (Logged.ArV1 && Logged.ArV2 && Now.ArV1 && Now.ArV2 &&
      (Now.ArV1 != Logged.ArV1 || Now.ArV2 != Logged.ArV2))
    return "its AccurateRip CRCs are v1 " + Hex8(*Now.ArV1) + ", v2 " + Hex8(*Now.ArV2) +
           ", the log's v1 " + Hex8(*Logged.ArV1) + ", v2 " + Hex8(*Logged.ArV2);
  return "";
}

disc::TArResult NotChecked(std::string Reason) {
  disc::TArResult Result;
  Result.Reason = std::move(Reason);
  return Result;
}

// One track of the log: its file found, decoded and checksummed.
class TTrackCheck {
public:
  explicit TTrackCheck(const disc::TLoggedTrack& Logged);
  // Checks the file in Folder, or the part of it from byte At when it holds several tracks (an
  // image; -1: the whole file); AccurateRip's verdict waits for Checksums, where there are some.
  void Check(const std::string& Folder, const disc::TLoggedTrack& Logged, const disc::TToc& Toc,
             int64_t At);
  // Leaves the track unchecked.
  void Skip(std::string Reason);

  TVerifiedTrack Track;
  std::optional<disc::TTrackChecksums> Checksums; // of the whole track, when the file holds it

private:
  void Decode(const std::string& Name, const disc::TLoggedTrack& Logged, const disc::TToc& Toc,
              int64_t At);
};

TTrackCheck::TTrackCheck(const disc::TLoggedTrack& Logged) {
  Track.Number = Logged.Number;
  // The log names where the rip wrote the file; the folder may have moved since.
  Track.File = std::filesystem::path(Logged.File).filename().string();
  Track.Copy = CopyText(Logged);
  // The logged sample count is the sector span times the samples per sector.
  Track.Logged = {Logged.CopyCrc, Logged.ArV1, Logged.ArV2,
                  uint64_t(Logged.End - Logged.Start) * disc::SamplesPerSector};
}

void TTrackCheck::Skip(std::string Reason) {
  Track.Verdict = TFileVerdict::Unchecked;
  Track.Reason = std::move(Reason);
  Track.AccurateRip = NotChecked(Track.Reason);
}

void TTrackCheck::Check(const std::string& Folder, const disc::TLoggedTrack& Logged,
                        const disc::TToc& Toc, int64_t At) {
  // exists is given an error_code, so a file-system error does not throw; it leaves the file
  // counted as missing.
  const std::string Name = (std::filesystem::path(Folder) / Track.File).string();
  std::error_code Error;
  // A failed rip is skipped even when its file exists, because the log has no trustworthy sums for
  // it.
  if (Logged.Copy == disc::TLoggedCopy::Failed)
    Skip("its rip failed");
  else if (Track.File.empty())
    Skip("the log names no file");
  else if (!std::filesystem::exists(Name, Error))
    Skip("the file is missing");
  else
    Decode(Name, Logged, Toc, At);
}

void TTrackCheck::Decode(const std::string& Name, const disc::TLoggedTrack& Logged,
                         const disc::TToc& Toc, int64_t At) {
  const std::vector<size_t> Audio = disc::AudioTracks(Toc);
  const auto IsTrack = [&](size_t Index) { return Toc.Tracks[Index].Number == Logged.Number; };
  // The checksummer is told whether this is the disc's first or last audio track, because
  // AccurateRip's sums treat the samples at the disc's two ends differently.
  disc::TTrackChecksummer Summer(Track.Logged.Samples, !Audio.empty() && IsTrack(Audio.front()),
                                 !Audio.empty() && IsTrack(Audio.back()));
  // Of an image, the track's part: the log's range from At.
  const int64_t Begin = std::max<int64_t>(At, 0);
  // For an image, the slice is the logged byte count starting at At. For example, At 0 and 264600
  // samples give End 1058400; a file of one track takes everything.
  const int64_t End = At >= 0 ? Begin + static_cast<int64_t>(Track.Logged.Samples) * 4 : INT64_MAX;
  int64_t Passed = 0, Taken = 0;
  TCdAudioDecoding Decoding = DecodeCdAudio(Name, [&](std::span<const uint8_t> Bytes) {
    // From and To clip the slice to this chunk. For example, with Passed 1000, a 4608-byte chunk
    // and Begin 3000, From is 2000 and To is 4608 unless End falls inside the chunk.
    const int64_t From = std::clamp(Begin - Passed, int64_t{0}, static_cast<int64_t>(Bytes.size()));
    const int64_t To = std::clamp(End - Passed, From, static_cast<int64_t>(Bytes.size()));
    Passed += static_cast<int64_t>(Bytes.size());
    Taken += To - From;
    Summer.Add(Bytes.subspan(static_cast<size_t>(From), static_cast<size_t>(To - From)));
  });
  // For an image, the count is the slice's own frames, not the whole file's.
  if (At >= 0)
    Decoding.Samples = static_cast<uint64_t>(Taken / 4);
  if (Decoding.End == TCdAudioDecoding::TEnd::Refused) {
    Skip(Decoding.Reason);
    return;
  }
  if (Decoding.End == TCdAudioDecoding::TEnd::Broken) {
    // A broken decode keeps the frame count it reached but no CRCs, since partial sums would
    // mislead.
    Track.Now = TTrackSums{{}, {}, {}, Decoding.Samples};
    Track.Verdict = TFileVerdict::Differs;
    Track.Reason = Decoding.Reason;
    Track.AccurateRip = NotChecked(Decoding.Reason);
    return;
  }
  const disc::TTrackChecksums Sums = Summer.Result();
  Track.Now = TTrackSums{Sums.CopyCrc, {}, {}, Decoding.Samples};
  // AccurateRip sums and Checksums are kept only when the file held every sample of the track; a
  // shorter file still gets its copy CRC compared.
  if (Sums.Whole) {
    Track.Now->ArV1 = Sums.ArV1;
    Track.Now->ArV2 = Sums.ArV2;
    Checksums = Sums;
  } else {
    Track.AccurateRip = NotChecked("the file does not hold the whole track");
  }
  // Without a logged CRC there is nothing to compare, so no verdict is set here.
  if (!Track.Logged.CopyCrc) {
    Track.Reason = "the log gives no checksum of the track";
    return;
  }
  Track.Reason = Difference(Track.Logged, *Track.Now);
  Track.Verdict = Track.Reason.empty() ? TFileVerdict::Matches : TFileVerdict::Differs;
}

const char* VerdictName(TFileVerdict Verdict) {
  // A value the switch does not list falls through to "unchecked", as the next switch falls to
  // "not checked".
  switch (Verdict) {
  case TFileVerdict::Matches:
    return "matches";
  case TFileVerdict::Differs:
    return "differs";
  case TFileVerdict::Unchecked:
    break;
  }
  return "unchecked";
}

const char* ArVerdictName(disc::TArVerdict Verdict) {
  switch (Verdict) {
  case disc::TArVerdict::Accurate:
    return "accurate";
  case disc::TArVerdict::NotAccurate:
    return "not accurate";
  case disc::TArVerdict::NotPresent:
    return "not present";
  case disc::TArVerdict::NotChecked:
    break;
  }
  return "not checked";
}

// "copy CRC 1A2B3C4D, AccurateRip v1 ..., v2 ..., 264600 samples (00:06.00)"
std::string SumsText(const TTrackSums& Sums) {
  std::string Text;
  if (Sums.CopyCrc)
    Text += "copy CRC " + Hex8(*Sums.CopyCrc) + ", ";
  if (Sums.ArV1 && Sums.ArV2)
    Text += "AccurateRip v1 " + Hex8(*Sums.ArV1) + ", v2 " + Hex8(*Sums.ArV2) + ", ";
  return Text + SamplesText(Sums.Samples);
}

nlohmann::json SumsJson(const TTrackSums& Sums) {
  nlohmann::json Json = {{"samples", Sums.Samples}};
  const auto Crc = [](const std::optional<uint32_t>& Value) {
    // An absent checksum becomes JSON null, so every key is always present.
    return Value ? nlohmann::json(Hex8(*Value)) : nlohmann::json(nullptr);
  };
  Json["copy_crc"] = Crc(Sums.CopyCrc);
  Json["accuraterip_v1"] = Crc(Sums.ArV1);
  Json["accuraterip_v2"] = Crc(Sums.ArV2);
  return Json;
}

nlohmann::json ArJson(const disc::TArResult& Result) {
  nlohmann::json Json = {{"verdict", ArVerdictName(Result.Verdict)},
                         {"text", Result.Text()},
                         {"v1_confidence", Result.V1Confidence},
                         {"v2_confidence", Result.V2Confidence},
                         {"total", Result.Total}};
  Json["pressing_offset"] =
      Result.PressingOffset ? nlohmann::json(*Result.PressingOffset) : nlohmann::json(nullptr);
  return Json;
}

} // namespace

bool TFolderVerification::EveryTrackMatches() const {
  // An empty track list counts as not matching.
  return !Tracks.empty() && std::ranges::all_of(Tracks, [](const TVerifiedTrack& Track) {
    return Track.Verdict == TFileVerdict::Matches;
  });
}

size_t TFolderVerification::AccurateTracks() const {
  return static_cast<size_t>(std::ranges::count_if(Tracks, [](const TVerifiedTrack& Track) {
    return Track.AccurateRip.Verdict == disc::TArVerdict::Accurate;
  }));
}

TFolderVerification VerifyRipFolder(const std::string& Folder, const TVerifyOptions& Options) {
  TFolderVerification Result;
  Result.Folder = Folder;
  Result.LogFile = (std::filesystem::path(Folder) / RipLogName).string();
  std::string Error;
  const std::optional<std::string> Text = ReadLog(Result.LogFile, Error);
  if (!Text) {
    Result.Error = Error;
    return Result;
  }
  // Each failure before any track is checked sets Error and returns with no tracks.
  disc::TRipLogReading Reading = disc::ReadRipLog(*Text);
  if (!Reading.Log) {
    Result.Error = Result.LogFile + ": " + Reading.Error;
    return Result;
  }
  if (Reading.Log->Tracks.empty()) {
    Result.Error = Result.LogFile + ": the log names no track";
    return Result;
  }
  const disc::TLoggedRip& Log = *Reading.Log;
  Result.Version = Log.Version;
  Result.Toc = Log.Toc;
  const disc::TAccurateRipId Id = disc::AccurateRipId(Log.Toc);
  Result.AccurateRipId = Id.Text();
  char Freedb[9];
  // The freedb ID is written in lower-case hex, unlike the upper-case CRCs.
  std::snprintf(Freedb, sizeof Freedb, "%08x", Id.Freedb);
  Result.FreedbId = Freedb;
  Result.MusicBrainzId = disc::MusicBrainzId(Log.Toc);
  if (Log.Seal == disc::TLogSeal::Changed)
    Result.Notes.push_back("The log was changed after the rip: its SHA-256 line is not its text's");
  if (!Log.AccurateRipId.empty() && Log.AccurateRipId != Result.AccurateRipId)
    Result.Notes.push_back("The log gives the AccurateRip ID " + Log.AccurateRipId +
                           ", its table of contents " + Result.AccurateRipId);

  // The database answers while the files are decoded.
  std::future<disc::TArLookup> Lookup;
  if (Options.AskAccurateRip && Id.AudioTracks > 0)
    Lookup = std::async(std::launch::async, [&Id, &Options] {
      return disc::LookupAccurateRip(Id, Options.Cancel, Options.Timeout);
    });
  std::vector<TTrackCheck> Checks;
  // Tracks that share a file lie in it one after another from the first one's start: an image.
  std::map<std::string, std::pair<int32_t, int>> Files; // first sector, tracks
  for (const disc::TLoggedTrack& Logged : Log.Tracks) {
    // This first pass finds, for each file, its earliest start sector and its track count. For
    // example, tracks starting at 0, 15000 and 30000 in one file give First 0 and Count 3, so the
    // second track's At is 15000 sectors' worth of bytes.
    auto [Found, New] = Files.try_emplace(Logged.File, Logged.Start, 0);
    Found->second.first = std::min(Found->second.first, Logged.Start);
    ++Found->second.second;
  }
  for (const disc::TLoggedTrack& Logged : Log.Tracks) {
    Checks.emplace_back(Logged);
    // Every file name is already a key from the first pass, so operator[] adds nothing here.
    const auto [First, Count] = Files[Logged.File];
    const int64_t At = Count > 1 ? int64_t{Logged.Start - First} * disc::SamplesPerSector * 4 : -1;
    // Cancellation is checked before each track, so the tracks after a stop are skipped and still
    // listed.
    if (Options.Cancel && *Options.Cancel)
      Checks.back().Skip("the check was stopped");
    else
      Checks.back().Check(Folder, Logged, Log.Toc, At);
  }
  // An empty future means nobody asked; get() blocks until the database answers.
  const bool Asked = Lookup.valid();
  const disc::TArLookup Answer =
      Asked
          ? Lookup.get()
          : disc::TArLookup{disc::TArLookupStatus::Failed, {}, "AccurateRip was not asked", false};
  Result.Database = Asked ? disc::LookupText(Answer) : "not asked";
  const bool OffsetKnown = !Log.OffsetSource.empty() && Log.OffsetSource != "unknown";
  // AccurateRip's verdicts on the files, as the batch gave them.
  const auto IndexOf = [&](uint8_t Number) -> std::optional<size_t> {
    for (size_t I = 0; I < Log.Toc.Tracks.size(); ++I)
      if (Log.Toc.Tracks[I].Number == Number)
        return I;
    return std::nullopt;
  };
  // Gives VerifyRippedTrack the whole-track checksums of any other track by its index in the table
  // of contents, or null when that track's file was not fully read.
  const auto Ripped = [&](size_t Index) -> const disc::TTrackChecksums* {
    for (const TTrackCheck& Check : Checks)
      if (Check.Checksums && Check.Track.Number == Log.Toc.Tracks[Index].Number)
        return &*Check.Checksums;
    return nullptr;
  };
  for (TTrackCheck& Check : Checks)
    if (Check.Checksums)
      Check.Track.AccurateRip =
          Check.Track.Number == 0
              ? disc::BeforeTrack1()
              : disc::VerifyRippedTrack(Answer, Log.Toc, IndexOf(Check.Track.Number),
                                        *Check.Checksums, OffsetKnown, Ripped);
  // The checks are moved from, so none of them is read after this loop.
  for (TTrackCheck& Check : Checks)
    Result.Tracks.push_back(std::move(Check.Track));
  return Result;
}

std::string VerificationText(const TFolderVerification& Verification) {
  if (!Verification.Error.empty())
    return "The rip in " + Verification.Folder + " cannot be verified: " + Verification.Error +
           "\n";
  std::string Text = "Rip log: " + Verification.LogFile + " (Tavrune " + Verification.Version +
                     ")\nAccurateRip ID: " + Verification.AccurateRipId +
                     "\nAccurateRip database: " + Verification.Database + "\n";
  for (const std::string& Note : Verification.Notes)
    Text += Note + "\n";
  // The summary reads slot 0 as matches, slot 1 as differs and slot 2 as cannot be checked,
  // indexed by the verdict's value.
  size_t Counts[3] = {};
  std::vector<disc::TArResult> Verdicts;
  for (const TVerifiedTrack& Track : Verification.Tracks) {
    char Heading[16];
    std::snprintf(Heading, sizeof Heading, "\nTrack %2u  ", Track.Number);
    Text += Heading + Track.File + "\n";
    Text += "  The log:  " + SumsText(Track.Logged) + "; " + Track.Copy + "\n";
    if (Track.Now)
      Text += "  The file: " + SumsText(*Track.Now) + "\n";
    switch (Track.Verdict) {
    case TFileVerdict::Matches:
      Text += "  Matches the log\n";
      break;
    case TFileVerdict::Differs:
      Text += "  Differs from the log: " + Track.Reason + "\n";
      break;
    case TFileVerdict::Unchecked:
      Text += "  Cannot be checked: " + Track.Reason + "\n";
      break;
    }
    Text += "  AccurateRip: " + Track.AccurateRip.Text() + "\n";
    ++Counts[static_cast<size_t>(Track.Verdict)];
    Verdicts.push_back(Track.AccurateRip);
  }
  Text += "\nSummary: " + std::to_string(Counts[0]) + " of " +
          std::to_string(Verification.Tracks.size()) + " tracks match the log";
  if (Counts[1] > 0)
    Text += ", " + std::to_string(Counts[1]) + (Counts[1] == 1 ? " differs" : " differ");
  if (Counts[2] > 0)
    Text += ", " + std::to_string(Counts[2]) + " cannot be checked";
  // The AccurateRip summary covers every track's result, including unchecked ones.
  return Text + "; " + disc::AccurateRipSummary(Verdicts) + "\n";
}

nlohmann::json VerificationJson(const TFolderVerification& Verification) {
  nlohmann::json Json = {{"folder", Verification.Folder}, {"log", Verification.LogFile}};
  if (!Verification.Error.empty()) {
    Json["error"] = Verification.Error;
    // The error form still carries every_track_matches, as false, so readers can always test that
    // key.
    Json["every_track_matches"] = false;
    return Json;
  }
  Json["error"] = nullptr;
  Json["version"] = Verification.Version;
  nlohmann::json Toc = nlohmann::json::array();
  for (const disc::TTrack& Track : Verification.Toc.Tracks)
    Toc.push_back({{"number", Track.Number}, {"start", Track.Lsn}, {"audio", Track.Audio}});
  Json["disc"] = {{"tracks", Toc},
                  {"lead_out", Verification.Toc.LeadOut},
                  {"accuraterip_id", Verification.AccurateRipId},
                  {"freedb_id", Verification.FreedbId},
                  {"musicbrainz_id", Verification.MusicBrainzId}};
  Json["accuraterip_database"] = Verification.Database;
  Json["notes"] = Verification.Notes;
  nlohmann::json Tracks = nlohmann::json::array();
  for (const TVerifiedTrack& Track : Verification.Tracks)
    Tracks.push_back({{"number", Track.Number},
                      {"file", Track.File},
                      {"copy", Track.Copy},
                      {"logged", SumsJson(Track.Logged)},
                      {"now", Track.Now ? SumsJson(*Track.Now) : nlohmann::json(nullptr)},
                      {"verdict", VerdictName(Track.Verdict)},
                      {"reason", Track.Reason},
                      {"accuraterip", ArJson(Track.AccurateRip)}});
  Json["tracks"] = Tracks;
  Json["every_track_matches"] = Verification.EveryTrackMatches();
  Json["accurate_tracks"] = Verification.AccurateTracks();
  return Json;
}

} // namespace batch
