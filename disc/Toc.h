#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A disc's table of contents as the services that identify discs see it. Sectors are LSNs: the
// first track of a disc normally at 0, 150 sectors (the two seconds of lead-in pregap) before
// its LBA.
namespace disc {

inline constexpr int32_t LbaOffset = 150;
// A data session after an audio session starts this many sectors after the audio session's
// lead-out: the first session's lead-out, the second session's lead-in and the data track's
// pregap.
inline constexpr int32_t SessionGap = 11400;

struct TTrack {
  uint8_t Number = 0;
  int32_t Lsn = 0; // INDEX 01
  bool Audio = true;
  bool operator==(const TTrack&) const = default;
};

struct TToc {
  std::vector<TTrack> Tracks; // in ascending order of sector
  int32_t LeadOut = 0;        // the first sector after the disc's last track
  bool operator==(const TToc&) const = default;
};

// A data track last, after audio tracks: an Enhanced CD, whose data is a session of its own.
bool IsEnhanced(const TToc& Toc);
// The first sector after track Index (from 0): the next track's start, the lead-out, or for the
// last audio track of an Enhanced CD the end of the audio session.
int32_t TrackEnd(const TToc& Toc, std::size_t Index);
// The lead-out of the first session: TrackEnd of the last audio track on an Enhanced CD, the
// disc's lead-out otherwise.
int32_t FirstSessionLeadOut(const TToc& Toc);
// The indexes of the audio tracks, in order.
std::vector<std::size_t> AudioTracks(const TToc& Toc);

} // namespace disc
