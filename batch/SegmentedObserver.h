#pragma once

#include "audio/core/TapInput.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>


// Shows another observer one run of the tap as several: a disc ripped as one image is summed
// track by track. With no segments set, a run is shown as it is.
//
// Segments are set on the user-interface thread while nothing pulls; the rest runs on the
// writer's worker.
class TSegmentedObserver : public TTapInput::TObserver {
public:
  explicit TSegmentedObserver(TTapInput::TObserver& Inner) : FInner(Inner) {}

  // The next run in segments of Lengths bytes, the last one taking the rest of the run; Before(I)
  // runs on the worker before segment I opens. Empty: the next run whole.
  void SetSegments(std::vector<int64_t> Lengths, std::function<void(size_t)> Before);

  void Opened(int64_t Size) override;
  void Passed(std::span<const uint8_t> Bytes) override;
  void Closed() override;

private:
  void Open(size_t Segment);

  TTapInput::TObserver& FInner;
  // Set between runs, read from Opened on: the lock orders the two threads.
  std::mutex FLock;
  std::vector<int64_t> FLengths;
  std::function<void(size_t)> FBefore;
  // Worker only, from Opened to Closed.
  std::vector<int64_t> FRun;
  std::function<void(size_t)> FRunBefore;
  size_t FSegment = 0;
  int64_t FLeft = 0; // bytes of the open segment still to come; the last one takes any
};

