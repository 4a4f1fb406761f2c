#pragma once

#include "disc/Checksums.h"
#include "disc/DiscId.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// AccurateRip's answers: the database file of a disc ("dBAR"), what it says of each ripped track,
// and the lookup that fetches it (over HTTP, kept in the cache).
namespace disc {

// One track's slot of a pressing. v1 and v2 CRCs stand in the same slots, each submission kind
// in pressings of its own.
struct TArEntry {
  uint8_t Confidence = 0;
  uint32_t Crc = 0;
  uint32_t OffsetCrc = 0; // of sector 450, for finding a drive's offset
  bool operator==(const TArEntry&) const = default;
};

struct TArPressing {
  TAccurateRipId Id;
  std::vector<TArEntry> Entries; // as many as Id.AudioTracks
  bool operator==(const TArPressing&) const = default;
};

// A dBAR file: pressings one after another, each a 13-byte header (track count: 1 byte; id1, id2,
// freedb ID: 4 bytes each, little-endian) and 9 bytes a track (confidence: 1 byte; CRC, offset
// CRC: 4 bytes each). Null when the bytes are not whole pressings, or hold none.
std::optional<std::vector<TArPressing>> ParseDatabaseFile(std::string_view Bytes);
std::string DatabaseFileBytes(const std::vector<TArPressing>& Pressings);

// The database slot of track Index (from 0) of the TOC: slots follow the TOC, so on a
// mixed-mode disc the data track has the first and the last audio track none.
std::optional<size_t> DatabaseSlot(const TToc& Toc, size_t Index);

enum class TArVerdict {
  Accurate,    // a pressing's CRC equals ours
  NotAccurate, // the database knows the track, and no CRC equals ours
  NotPresent,  // the database has nothing of this track or this disc
  NotChecked,  // no answer: the lookup failed, or the track's checksums are incomplete
};

struct TArResult {
  TArVerdict Verdict = TArVerdict::NotChecked;
  // The confidence of the best pressing whose v1 CRC, and whose v2 CRC, equals the track's; 0
  // when none does. Pressings are other people's submissions of one CRC: they are never added.
  uint32_t V1Confidence = 0, V2Confidence = 0;
  uint32_t Total = 0; // the submissions of the track, every pressing counted
  // The database's CRC of that best pressing, for v1 and for v2: the track's own CRC, or the
  // pressing's where the track matches it only moved (PressingOffset); none when none matches.
  std::optional<uint32_t> V1Crc, V2Crc;
  // When the database knows the track and nothing matches: the CRC of its most confident
  // pressing and that confidence. v1 and v2 submissions share the slots, so its version is not
  // known.
  std::optional<uint32_t> TopCrc;
  uint32_t TopConfidence = 0;
  // Set when the track matches a pressing only as read this many samples later: another
  // pressing of the disc, whose audio lies that far from this one's.
  std::optional<int32_t> PressingOffset;
  std::string Reason; // why there is no check (NotChecked)
  // "Accurately ripped (confidence 12 of 19, AccurateRip v1)", "Not accurately ripped",
  // "Not present in the AccurateRip database", "The AccurateRip check could not be made: ..."
  std::string Text() const;
};

// The verdict on one track's checksums from the pressings of its disc.
TArResult VerifyTrack(const std::vector<TArPressing>& Pressings, std::optional<size_t> Slot,
                      const TTrackChecksums& Checksums);
// The verdict on a track that matches no pressing as read: Accurate, with the pressing's offset,
// when its v1 CRC moved by some samples (Shifted) equals a pressing's; else Against unchanged.
TArResult VerifyPressing(const std::vector<TArPressing>& Pressings, std::optional<size_t> Slot,
                         const TShiftedCrcs& Shifted, TArResult Against);

enum class TArLookupStatus { Found, Unknown, Failed };
struct TArLookup {
  TArLookupStatus Status = TArLookupStatus::Failed;
  std::vector<TArPressing> Pressings; // those of the disc asked for (Found)
  std::string Reason;                 // why it failed (Failed)
  bool FromCache = false;
};

// The verdict of every track of a disc that the lookup did not find or could not ask.
TArResult WithoutPressings(const TArLookup& Lookup);

// The verdict on a ripped track, Index of Toc (none when the TOC has no such track), from the
// lookup: its CRCs against its slot's pressings; and when the drive's read offset was known, a
// match a few samples away, another pressing's (at an unknown offset such a match is the
// drive's offset, for DetectOffset). Ripped gives the checksums of the tracks of the TOC ripped
// whole (null for the others), whose samples beside the track move it.
TArResult VerifyRippedTrack(const TArLookup& Lookup, const TToc& Toc, std::optional<size_t> Index,
                            const TTrackChecksums& Checksums, bool OffsetKnown,
                            const std::function<const TTrackChecksums*(size_t)>& Ripped);
// What the lookup found, as the log says it: "found, 2 pressings", "the disc is not present",
// "could not be asked: REASON".
std::string LookupText(const TArLookup& Lookup);

// The service's base: TAVRUNE_ACCURATERIP_URL, else AccurateRip's own.
std::string AccurateRipBase();
// The User-Agent of the program's requests: "Tavrune/VERSION".
std::string ProgramUserAgent();

// Fetches the disc's database file from the cache, else from the service (and keeps it in the
// cache). Blocking: call it off the user-interface thread. Cancel ends it within milliseconds.
TArLookup LookupAccurateRip(const TAccurateRipId& Id, const std::atomic<bool>* Cancel,
                            std::chrono::milliseconds Timeout);

} // namespace disc
