#include "batch/LoudnessObserver.h"

#include "runtime/Synchronize.h"

#include <utility>

namespace batch {
namespace {

// The bytes that may wait for the meter, a minute and a half of audio: an encoder that outpaces
// the meter by more (a lossless one, from a disc image) waits for it.
constexpr size_t MaxWaitingBytes = 16u << 20;

} // namespace

TLoudnessObserver::TLoudnessObserver(TMeasured Measured)
    : FMeasured(std::move(Measured)), FThread([this] { Measure(); }) {}

TLoudnessObserver::~TLoudnessObserver() {
  *FAlive = false;
  {
    std::lock_guard Guard(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TLoudnessObserver::Opened(int64_t Size) {
  FRun = FNextRun;
  FSize = Size;
  FPassed = 0;
  Post({TPiece::TKind::Opened, FRun, {}});
}

void TLoudnessObserver::Passed(std::span<const uint8_t> Bytes) {
  FPassed += static_cast<int64_t>(Bytes.size());
  Post({TPiece::TKind::Bytes, FRun, {Bytes.begin(), Bytes.end()}});
}

void TLoudnessObserver::Closed() {
  // A source of unknown size (0) is taken as whole.
  const bool Whole = FSize <= 0 || FPassed >= FSize;
  Post({Whole ? TPiece::TKind::Closed : TPiece::TKind::Cut, FRun, {}});
}

void TLoudnessObserver::Post(TPiece Piece) {
  std::unique_lock Guard(FLock);
  FChanged.wait(Guard, [&] { return FWaitingBytes < MaxWaitingBytes || FStopping; });
  FWaitingBytes += Piece.Bytes.size();
  FPieces.push_back(std::move(Piece));
  Guard.unlock();
  FChanged.notify_all();
}

void TLoudnessObserver::Measure() {
  std::optional<disc::TTrackLoudness> Meter;
  for (;;) {
    std::unique_lock Guard(FLock);
    FChanged.wait(Guard, [&] { return !FPieces.empty() || FStopping; });
    if (FStopping)
      return;
    TPiece Piece = std::move(FPieces.front());
    FPieces.pop_front();
    FWaitingBytes -= Piece.Bytes.size();
    Guard.unlock();
    FChanged.notify_all();
    // Nothing may leave this thread: a meter that cannot be made is none.
    try {
      if (Piece.Kind == TPiece::TKind::Opened)
        Meter.emplace();
      else if (Piece.Kind == TPiece::TKind::Bytes && Meter)
        Meter->Add(Piece.Bytes);
    } catch (const std::exception&) {
      Meter.reset();
    }
    if (Piece.Kind == TPiece::TKind::Opened || Piece.Kind == TPiece::TKind::Bytes)
      continue;
    if (Piece.Kind == TPiece::TKind::Cut)
      Meter.reset();
    auto Measured = std::make_shared<std::optional<disc::TTrackLoudness>>(std::move(Meter));
    Meter.reset();
    Queue([this, Alive = FAlive, Run = Piece.Run, Measured] {
      if (*Alive)
        FMeasured(Run, *Measured);
    });
  }
}

} // namespace batch
