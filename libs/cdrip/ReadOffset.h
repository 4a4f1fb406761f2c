#pragma once

#include <cstdint>

namespace cdrip {

// How the audio of disc sectors [Start, End) is read from a drive with a read offset. Such a
// drive, asked for sector s, delivers the audio that begins Offset samples before s's first
// sample: disc sample x is the drive's sample x + Offset. Only the drive's sectors
// [ReadableFirst, ReadableEnd) can be read (the audio between lead-in, data tracks and
// lead-out); the samples only another sector could give are silence. The parts, in bytes,
// add up to the range's (End - Start) x 2352.
struct TOffsetWindow {
  int64_t LeadingZeros = 0;
  // The drive's sectors to read, [FirstSector, EndSector), and the bytes of the first one
  // that lie before the range; DriveBytes are taken from there on.
  int32_t FirstSector = 0;
  int32_t EndSector = 0;
  int64_t Skip = 0;
  int64_t DriveBytes = 0;
  int64_t TrailingZeros = 0;
  bool operator==(const TOffsetWindow&) const = default;
};

TOffsetWindow OffsetWindow(int32_t Start, int32_t End, int32_t Offset, int32_t ReadableFirst,
                           int32_t ReadableEnd);

} // namespace cdrip
