#pragma once

#include "audio/core/TapInput.h"
#include "disc/Loudness.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace batch {

// Measures the loudness of each run's bytes as the tap shows them to the writer's worker. The
// meter runs on a thread of its own, fed with copies of the bytes: its true peak costs more than
// some encoders take, and the writer must not wait for it. Once the run's last bytes are
// measured, its meter goes to the user-interface thread (Queue).
//
// Made and destroyed on the user-interface thread, while no output pulls from the tap.
class TLoudnessObserver : public TTapInput::TObserver {
public:
  // Measured receives each closed run's meter on the user-interface thread, with the number
  // SetRun gave the run; none when it could not be made or the run closed short of its size
  // (a writer stopped or failing mid-way).
  using TMeasured = std::function<void(int64_t Run, std::optional<disc::TTrackLoudness>& Meter)>;
  explicit TLoudnessObserver(TMeasured Measured);
  // Ends the meter's thread; meters not yet handed over are dropped.
  ~TLoudnessObserver() override;
  TLoudnessObserver(const TLoudnessObserver&) = delete;
  TLoudnessObserver& operator=(const TLoudnessObserver&) = delete;

  // On the user-interface thread, before a run: the number its meter comes with.
  void SetRun(int64_t Run) { FNextRun = Run; }

  void Opened(int64_t Size) override;
  void Passed(std::span<const uint8_t> Bytes) override;
  void Closed() override;

private:
  // What the worker hands the meter, in order: a run opened, its bytes, the run closed whole or
  // cut short.
  struct TPiece {
    enum class TKind { Opened, Bytes, Closed, Cut } Kind;
    int64_t Run = 0;
    std::vector<uint8_t> Bytes;
  };
  void Post(TPiece Piece);
  void Measure();

  TMeasured FMeasured;
  std::atomic<int64_t> FNextRun{0};
  // Worker only: the run being passed, its size and the bytes passed so far.
  int64_t FRun = 0;
  int64_t FSize = 0;
  int64_t FPassed = 0;
  // Whether meters may still be handed over; read and written on the user-interface thread
  // only, where handed-over meters arrive.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  // Guards the pieces waiting for the meter and the stop flag.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TPiece> FPieces;
  size_t FWaitingBytes = 0;
  bool FStopping = false;
  // Last: it starts once the rest is made.
  std::thread FThread;
};

} // namespace batch
