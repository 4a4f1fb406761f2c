#pragma once

#include "disc/CtdbToc.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The CUETools database's CRCs of a rip, taken from the bytes on their way to the writer: the
// disc CRC over the protected region and each track's CRC, at every offset the database may
// find. One CRC-32 runs through the disc's tracks in their order; at each track's first and
// last samples the CRC's state is kept at every sample, so that any moved range's CRC follows
// from two states (zlib's crc32_combine).
//
// Offsets are as the database's own client reports them: a rip whose samples arrive k samples
// late matches at offset -k (its ranges are the database's moved by k).
namespace disc {

// What one run of a track gave: plain data, handed from the thread that fed it.
struct TCtdbTrackSums {
  bool Whole = false; // exactly the track's bytes came
  // Which feed of the checksummer this was, and the feed of the track before that it
  // continues (0: it starts a CRC of its own, as after a track not ripped).
  uint64_t Feed = 0, After = 0;
  // The running CRC at the track's positions 0, 1, ... (before each sample) ...
  std::vector<uint32_t> Head;
  // ... and at positions TailStart, TailStart + 1, ... up to its end.
  int64_t TailStart = 0;
  std::vector<uint32_t> Tail;
};

// Feeds the tracks of one disc, track by track in the order of the disc, in any split of
// buffers; a track fed again (read again) replaces its run. Not thread-safe: one thread feeds it.
class TCtdbChecksummer {
public:
  explicit TCtdbChecksummer(TCtdbLayout Layout);

  // Track is the index of an audio track in the layout; another is not checksummed.
  void StartTrack(size_t Track);
  void Add(std::span<const uint8_t> Bytes);
  // What the track's run gave; the checksummer goes on from it with the next track.
  TCtdbTrackSums EndTrack();

private:
  void Keep(int64_t Position);

  struct TLink {
    uint64_t Feed = 0;
    bool Whole = false;
    uint32_t End = 0;
  };
  TCtdbLayout FLayout;
  std::vector<TLink> FLinks;
  uint64_t FFeeds = 0;
  // The run of the running track.
  size_t FTrack = 0;
  TCtdbTrackSums FSums;
  int64_t FHeadCount = 0, FBytes = 0;
  uint32_t FCrc = 0;
};

// The runs of a disc's tracks, gathered where the results are read.
struct TCtdbChecksums {
  TCtdbLayout Layout;
  std::vector<TCtdbTrackSums> Tracks; // one per audio track; Feed 0 when not ripped

  TCtdbChecksums() = default;
  explicit TCtdbChecksums(TCtdbLayout ALayout);
  void Keep(size_t Track, TCtdbTrackSums Sums);

  // Every track came whole, one after another: the disc CRC and the recovery data apply.
  bool Whole() const;
  // Null when the ranges were not ripped whole and in one run, or the offset is out of reach.
  std::optional<uint32_t> DiscCrc(int32_t Offset) const;
  std::optional<uint32_t> TrackCrc(size_t Track, int32_t Offset) const;
  // The offset nearest 0 at which the CRC is Crc.
  std::optional<int32_t> FindDiscOffset(uint32_t Crc) const;
  std::optional<int32_t> FindTrackOffset(size_t Track, uint32_t Crc) const;

private:
  std::optional<uint32_t> RangeCrc(int64_t First, int64_t End, unsigned long Op) const;
  std::optional<int32_t> Find(int64_t First, int64_t End, int32_t Reach, uint32_t Crc) const;
};

} // namespace disc
