#include "batch/LoudnessObserver.h"

#include <utility>

namespace batch {

std::optional<disc::TTrackLoudness> TLoudnessObserver::Take() {
  std::lock_guard Guard(FLock);
  return std::exchange(FDone, std::nullopt);
}

void TLoudnessObserver::Opened(int64_t) {
  FMeter.emplace();
}

void TLoudnessObserver::Passed(std::span<const uint8_t> Bytes) {
  if (FMeter)
    FMeter->Add(Bytes);
}

void TLoudnessObserver::Closed() {
  if (!FMeter)
    return;
  std::optional<disc::TTrackLoudness> Meter = std::exchange(FMeter, std::nullopt);
  std::lock_guard Guard(FLock);
  FDone = std::move(Meter);
}

} // namespace batch
