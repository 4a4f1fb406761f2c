#pragma once

#include "audio/core/TapInput.h"
#include "disc/Loudness.h"

#include <mutex>
#include <optional>

namespace batch {

// Measures the loudness of each run's bytes as the tap shows them to the writer's worker, and
// hands the run's meter to the user-interface thread once the run is closed, as the batch's
// checksums are handed over.
class TLoudnessObserver : public TTapInput::TObserver {
public:
  // On the user-interface thread after the run: the last closed run's meter, once.
  std::optional<disc::TTrackLoudness> Take();

  void Opened(int64_t Size) override;
  void Passed(std::span<const uint8_t> Bytes) override;
  void Closed() override;

private:
  // Worker only, from Opened to Closed.
  std::optional<disc::TTrackLoudness> FMeter;
  // Guards the closed run's meter, handed from the worker to the user-interface thread.
  std::mutex FLock;
  std::optional<disc::TTrackLoudness> FDone;
};

} // namespace batch
