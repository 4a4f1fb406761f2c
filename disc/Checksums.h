#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

// What a ripped track's bytes prove, computed as they pass on their way to the writer: the
// AccurateRip CRCs (v1 and v2), the CRC of sector 450 that finds a drive's offset, the CRC32 of
// the whole track ("copy CRC") and the peak level. Samples are stereo 16-bit frames, 588 a
// sector; CRCs are taken over the frames as little-endian 32-bit words.
namespace disc {

inline constexpr uint32_t SamplesPerSector = 588;
// AccurateRip leaves out five sectors at the disc's ends, and so finds offsets up to that far.
inline constexpr int32_t MaxOffset = 5 * SamplesPerSector;
// The sector of a track whose CRC the database keeps for finding a drive's offset.
inline constexpr uint32_t OffsetSector = 450;

struct TTrackChecksums {
  uint64_t Samples = 0; // the frames counted
  // Exactly the track's frames came: only then do the AccurateRip and offset CRCs hold.
  bool Whole = false;
  uint32_t ArV1 = 0, ArV2 = 0;
  uint32_t CopyCrc = 0;
  uint32_t Peak = 0; // the largest magnitude of any sample, 0 to 32768
  // The CRC of sector 450 at each offset from -MaxOffset to +MaxOffset (index Offset +
  // MaxOffset); empty when the track is too short to hold them all.
  std::vector<uint32_t> OffsetCrcs;
  // What moves the v1 CRC by a few samples (TShiftedCrcs): the frames it counts (from 1), their
  // sum, and the track's first and last frames, 2 x MaxOffset of each at most.
  uint64_t CheckFirst = 0, CheckLast = 0;
  uint32_t ArSum = 0;
  std::vector<uint32_t> Head, Tail;

  // The CRC of sector 450 as a drive with this much more read offset would have given it.
  std::optional<uint32_t> OffsetCrc(int32_t Offset) const;
  // Peak as a percentage of full scale, as rip logs show it.
  double PeakPercent() const { return Peak * 100.0 / 32768; }
};

// A track's v1 CRC as a read moved by up to MaxOffset - 1 samples either way would give it:
// another pressing of a disc holds the same audio a few samples away. The frames beyond the
// track's ends come from its neighbours on the disc (null when not ripped whole); shifts that need
// frames nobody kept are not tried.
class TShiftedCrcs {
public:
  TShiftedCrcs(const TTrackChecksums& Track, const TTrackChecksums* Before,
               const TTrackChecksums* After);
  // The shift, never 0, at which the v1 CRC is Crc; the smallest when several are.
  std::optional<int32_t> ShiftOf(uint32_t Crc) const;

private:
  std::unordered_map<uint32_t, int32_t> FShifts;
};

// The state of one track's checksums. Bytes come in any split, odd ends included. Not
// thread-safe: the thread that feeds it reads the result.
class TTrackChecksummer {
public:
  // Samples is the track's length, which must be known to leave out the last audio track's end.
  // The first audio track of a disc leaves out its first five sectors but one frame, the last
  // its last five sectors.
  TTrackChecksummer(uint64_t Samples, bool FirstTrack, bool LastTrack);

  void Add(std::span<const uint8_t> Bytes);
  // The checksums of the bytes added so far.
  TTrackChecksums Result() const;
  uint64_t SamplesAdded() const { return FPosition; }

private:
  void AddSample(uint32_t Sample);

  uint64_t FSamples;
  uint64_t FCheckFirst, FCheckLast; // the first and last frame counted, from 1
  uint64_t FPosition = 0;           // frames added so far
  uint32_t FArV1 = 0, FArV2 = 0, FArSum = 0, FCopyCrc = 0, FPeak = 0;
  uint8_t FPartial[4] = {};
  size_t FPartialBytes = 0;
  // The frames around sector 450 that the offset search needs, kept when the track holds them.
  bool FKeepWindow;
  std::vector<uint32_t> FWindow;
  std::vector<uint32_t> FHead, FTail;
};

} // namespace disc
