#pragma once

#include "disc/AccurateRip.h"
#include "disc/Toc.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A finished rip checked again, for old rips and for files copied around: the lossless files of
// its folder decoded, their checksums taken anew and compared with what the folder's rip.log
// says of them, and with AccurateRip.
namespace batch {

// A track's checksums: as its log entry gives them, or as its file gives them now. None where
// unknown.
struct TTrackSums {
  std::optional<uint32_t> CopyCrc, ArV1, ArV2;
  uint64_t Samples = 0; // the log's range, or what the file decoded to (stereo frames)
};

enum class TFileVerdict {
  Matches,   // the file gives the log's checksums
  Differs,   // it does not, or it is damaged (Reason)
  Unchecked, // it cannot be checked (Reason)
};

struct TVerifiedTrack {
  uint8_t Number = 0;
  std::string File; // its file's name in the folder, as the log names it
  std::string Copy; // how its rip ended, in the log's words: "Copy OK", "Copy failed: ..."
  TTrackSums Logged;
  std::optional<TTrackSums> Now; // none when the file gave no samples
  TFileVerdict Verdict = TFileVerdict::Unchecked;
  std::string Reason;
  disc::TArResult AccurateRip; // on the file as it is now
};

struct TFolderVerification {
  std::string Folder, LogFile;
  // Why the folder cannot be checked at all (no log, a log that is not ours or is cut); all
  // below is then empty.
  std::string Error;
  std::string Version; // of the program that wrote the log
  disc::TToc Toc;      // the log's
  // The disc's IDs from that table; the AccurateRip ID is the one asked for.
  std::string AccurateRipId, FreedbId, MusicBrainzId;
  // What AccurateRip said of the disc, as the log says it ("found, 2 pressings" ...).
  std::string Database;
  // What does not fit: a log changed since the rip (its SHA-256 line), IDs in the log that its
  // own table does not give.
  std::vector<std::string> Notes;
  std::vector<TVerifiedTrack> Tracks; // in the log's order

  // The log names tracks, and every one of them has its file, giving the log's checksums.
  bool EveryTrackMatches() const;
  // The tracks AccurateRip proves.
  size_t AccurateTracks() const;
};

struct TVerifyOptions {
  bool AskAccurateRip = true;
  std::chrono::milliseconds Timeout{10000};
  // Set from another thread: the tracks not yet decoded are left unchecked, the lookup ends.
  const std::atomic<bool>* Cancel = nullptr;
};

// Checks the rip in Folder. Blocking: it decodes every file and asks AccurateRip (with the
// cache's answer when there is one), so it runs off the user-interface thread.
TFolderVerification VerifyRipFolder(const std::string& Folder, const TVerifyOptions& Options = {});

// The verification for a person: a few lines a track and a summary.
std::string VerificationText(const TFolderVerification& Verification);
// The verification for a script: one object with every field above.
nlohmann::json VerificationJson(const TFolderVerification& Verification);

} // namespace batch
