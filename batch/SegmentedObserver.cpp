/*
 * Splits each run of the tap into segments for the inner observer. Opened copies, under the lock,
 * the lengths set between runs, stretches the last one to cover the rest of the run, and opens
 * segment 0. Passed cuts the bytes at segment ends, closing one segment and opening the next, and
 * Closed closes the last one. With no segments, every call goes straight through.
 */
#include "batch/SegmentedObserver.h"

#include <algorithm>


void TSegmentedObserver::SetSegments(std::vector<int64_t> Lengths,
                                     std::function<void(size_t)> Before) {
  std::lock_guard Guard(FLock);
  FLengths = std::move(Lengths);
  FBefore = std::move(Before);
}

void TSegmentedObserver::Opened(int64_t Size) {
  {
    std::lock_guard Guard(FLock);
    FRun = FLengths;
    FRunBefore = FBefore;
  }
  if (FRun.empty()) {
    FSegment = 0;
    FInner.Opened(Size);
    return;
  }
  // The last segment takes what the run holds beyond the others.
  int64_t Others = 0;
  for (size_t I = 0; I + 1 < FRun.size(); ++I)
    Others += FRun[I];
  // Example: lengths 100, 200, 50 and a run of 400 give a last segment of 100. A run of 250 gives
  // 0, never a negative length.
  FRun.back() = std::max<int64_t>(Size - Others, 0);
  Open(0);
}

void TSegmentedObserver::Open(size_t Segment) {
  FSegment = Segment;
  FLeft = FRun[Segment];
  if (FRunBefore)
    FRunBefore(Segment);
  FInner.Opened(FRun[Segment]);
}

void TSegmentedObserver::Passed(std::span<const uint8_t> Bytes) {
  if (FRun.empty()) {
    FInner.Passed(Bytes);
    return;
  }
  while (!Bytes.empty()) {
    const bool Last = FSegment + 1 == FRun.size();
    const size_t Here = Last ? Bytes.size()
                             : static_cast<size_t>(std::min<int64_t>(
                                   FLeft, static_cast<int64_t>(Bytes.size())));
    if (Here > 0)
      FInner.Passed(Bytes.first(Here));
    FLeft -= static_cast<int64_t>(Here);
    Bytes = Bytes.subspan(Here);
    if (!Last && FLeft <= 0) {
      FInner.Closed();
      Open(FSegment + 1);
    }
  }
}

void TSegmentedObserver::Closed() {
  FInner.Closed();
}

