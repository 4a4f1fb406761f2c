#include "libs/cdrip/ReadOffset.h"

#include <algorithm>

namespace cdrip {
namespace {

constexpr int64_t SectorSamples = 588;

} // namespace

TOffsetWindow OffsetWindow(int32_t Start, int32_t End, int32_t Offset, int32_t ReadableFirst,
                           int32_t ReadableEnd) {
  // The drive's samples that the range needs, and those of them it can give.
  const int64_t Want = Start * SectorSamples + Offset;
  const int64_t WantEnd = End * SectorSamples + Offset;
  const int64_t From = std::clamp(Want, ReadableFirst * SectorSamples, ReadableEnd * SectorSamples);
  const int64_t To = std::clamp(WantEnd, From, ReadableEnd * SectorSamples);
  TOffsetWindow Window;
  if (From >= To) {
    Window.LeadingZeros = (WantEnd - Want) * 4;
    return Window;
  }
  Window.LeadingZeros = (From - Want) * 4;
  // Both lie on the disc, so the divisions round down.
  Window.FirstSector = static_cast<int32_t>(From / SectorSamples);
  Window.EndSector = static_cast<int32_t>((To + SectorSamples - 1) / SectorSamples);
  Window.Skip = (From - Window.FirstSector * SectorSamples) * 4;
  Window.DriveBytes = (To - From) * 4;
  Window.TrailingZeros = (WantEnd - To) * 4;
  return Window;
}

} // namespace cdrip
