#pragma once

#include "disc/AccurateRip.h"
#include "disc/Checksums.h"
#include "disc/CtdbVerify.h"
#include "disc/Toc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rip log: a UTF-8 text that keeps, beside the files of a batch, what was read, how, and
// what proves it.
namespace disc {

struct TLogDrive {
  std::string Name;
  int32_t Offset = 0; // samples
  // Where the offset came from: "the settings", "AccurateRip's list of drives", "unknown" ...
  std::string OffsetSource = "unknown";
  std::string ReadMode;
  std::string Firmware = {}; // the drive's firmware revision; empty when unknown (an image)
};

struct TLogTrack {
  uint8_t Number = 0; // 0: the audio before track 1, a hidden track
  std::string File;
  int32_t Start = 0, End = 0; // the sectors read: [Start, End)
  // The track's INDEX 00 on the disc when it has a pregap, and its INDEX 02, 03 ...; whether
  // they are known (IndexesKnown) for a log to say that a track has none.
  bool IndexesKnown = false;
  std::optional<int32_t> Pregap;
  std::vector<int32_t> Indexes;
  // The track was mastered with pre-emphasis; its file holds the audio de-emphasised
  // (Deemphasised) or as read, with the flag in its tags.
  bool PreEmphasis = false, Deemphasised = false;
  std::optional<TTrackChecksums> Checksums;
  // The copy CRC of the first pass of a track read again: its test.
  std::optional<uint32_t> TestCrc;
  // The verdict; none while the database has not answered.
  std::optional<TArResult> AccurateRip;
  // The CUETools database's; none while it is being asked.
  std::optional<TCtdbResult> Ctdb;
  // Positions that could not be read exactly, as the drive reports them, and how many sectors
  // they are.
  std::vector<std::string> Suspicious;
  size_t SuspiciousSectors = 0;
  std::string Error; // why the writer failed; empty when the file is whole
  // How a drive was read for it ("securely, through paranoia" ...); empty for a disc image.
  std::string ReadMode;
  // The sectors of the drive's commands for it, every pass and try counted, and the track's
  // sectors.
  int64_t SectorsRead = 0, SectorsDelivered = 0;
  // Re-reads the drive answered from its cache where they had to come from the disc.
  int32_t CacheErrors = 0;
  // As the file is tagged; empty when unknown.
  std::string Title, Artist, Isrc;
};

struct TRipLog {
  std::string Date; // "2026-05-14 14:05:09"
  // What is known of the disc; empty when unknown.
  std::string Album, Artist, Catalog, Barcode;
  TLogDrive Drive;
  // The versions of the libraries that read the disc; empty when unknown.
  std::string CdioVersion, ParanoiaVersion;
  // The files' format and the encoder's settings ("FLAC", "compression level 5"); empty when
  // unknown.
  std::string Format, EncoderSettings;
  // Where the pregaps and index points came from ("the Q subchannel", "the image's cue sheet"),
  // and the sectors a search of the disc read for them; empty and none when not looked for.
  std::string IndexSource;
  std::optional<int64_t> IndexSearchSectors;
  TToc Toc;
  // What the database said of the disc; empty while it is being asked.
  std::string AccurateRip;
  // What the CUETools database said of the disc, and lines on its repair; empty while asked.
  std::string Ctdb;
  std::vector<std::string> CtdbNotes;
  // Lines on the read offset found by the database, when it found one.
  std::vector<std::string> OffsetNotes;
  std::vector<TLogTrack> Tracks; // in the order they were ripped
  bool Finished = false;         // the batch is over: the summary line is written
};

// "1 suspicious position", "5 suspicious positions": sectors that could not be read exactly.
std::string SuspiciousText(size_t Count);
// What Count re-reads answered by the drive's cache say of it: "not defeated, 3 re-reads came
// from it and not from the disc".
std::string CacheErrorText(int32_t Count);
// "mm:ss.ff" of a sector count (75 sectors a second).
std::string SectorTime(int64_t Sectors);
// What AccurateRip proved of a batch: "AccurateRip: 3 of 5 tracks verified, ...".
std::string AccurateRipSummary(const std::vector<TArResult>& Results);
// The log; its last line is "SHA-256: " and the SHA-256, in hex, of every byte before that line,
// so that a changed log can be told.
std::string RipLogText(const TRipLog& Log);

// A log read back: what a later check of the files needs, from a log of any version of the
// program. Lines are known by their labels; lines it does not know are passed over.
enum class TLoggedCopy { Ok, Suspicious, Failed };
struct TLoggedTrack {
  uint8_t Number = 0;         // 0: the audio before track 1
  std::string File;           // as the log names it: where the rip wrote it
  int32_t Start = 0, End = 0; // the sectors read: [Start, End)
  // None when the log gives none.
  std::optional<uint32_t> CopyCrc, ArV1, ArV2;
  TLoggedCopy Copy = TLoggedCopy::Ok;
  size_t SuspiciousSectors = 0; // Suspicious
  std::string Error;            // Failed: why
  bool operator==(const TLoggedTrack&) const = default;
};
// A log's SHA-256 line: none (an older log), the log's, or another text's (the log was changed).
// Line ends of another system and a byte-order mark do not count as changes.
enum class TLogSeal { None, Intact, Changed };
struct TLoggedRip {
  std::string Version; // of the program that wrote it
  TLogSeal Seal = TLogSeal::None;
  TToc Toc; // a disc's: its tracks ascending, each ending after it starts
  // The disc IDs as the log gives them; empty when it gives none.
  std::string FreedbId, AccurateRipId, MusicBrainzId;
  // Where the read offset came from ("the settings", "unknown" ...), and what the database said
  // of the disc; empty when the log does not say.
  std::string OffsetSource, Database;
  // Each in the TOC, or the audio before its first track (0).
  std::vector<TLoggedTrack> Tracks;
  bool Finished = false; // the summary line is there
};
// The log, or why it cannot be read (not ours, cut, malformed); never both.
struct TRipLogReading {
  std::optional<TLoggedRip> Log;
  std::string Error;
};
TRipLogReading ReadRipLog(std::string_view Text);

} // namespace disc
