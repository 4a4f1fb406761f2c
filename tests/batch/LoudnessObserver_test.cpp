// The batch's loudness meter, on a thread of its own beside the writer's worker: each run's
// bytes, however split and however far the worker runs ahead (past the bytes that may wait),
// measure as a meter fed directly measures them, and each run's meter reaches the main thread
// with the run's number, in the order of the runs; a run cut short has none, and an observer
// destroyed before its meters are delivered delivers none.
#include "batch/LoudnessObserver.h"

#include "tests/support/Pump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

namespace {

// Stereo 16-bit frames of a sine of Amplitude (0..1).
std::vector<uint8_t> Sine(size_t Frames, double Hz, double Amplitude) {
  std::vector<uint8_t> Bytes;
  Bytes.reserve(Frames * 4);
  for (size_t I = 0; I < Frames; ++I) {
    const auto Value =
        static_cast<int16_t>(std::lround(Amplitude * 32767 * std::sin(2 * M_PI * Hz * I / 44100)));
    for (int Channel = 0; Channel < 2; ++Channel) {
      Bytes.push_back(static_cast<uint8_t>(Value));
      Bytes.push_back(static_cast<uint8_t>(Value >> 8));
    }
  }
  return Bytes;
}

// As a worker pulls through the tap: buffers of odd sizes, frames cut between them. Size is what
// the source says it holds, Bytes what it gives before the run closes.
void PassRun(batch::TLoudnessObserver& Observer, int64_t Size, const std::vector<uint8_t>& Bytes) {
  std::thread Worker([&] {
    Observer.Opened(Size);
    for (size_t At = 0; At < Bytes.size(); At += 9999)
      Observer.Passed({Bytes.data() + At, std::min<size_t>(9999, Bytes.size() - At)});
    Observer.Closed();
  });
  Worker.join();
}

TEST(LoudnessObserverTest, EachRunsMeterComesWithItsNumberAsADirectMeterGivesIt) {
  struct TRun {
    int64_t Number;
    std::vector<uint8_t> Bytes;
  };
  // The first run holds more than may wait for the meter: the worker waits for it.
  const std::vector<TRun> Runs = {{7, Sine(120 * 44100, 440, 0.5)}, {8, Sine(44100, 220, 0.1)}};
  std::vector<std::pair<int64_t, std::optional<disc::TReplayGain>>> Measured;
  batch::TLoudnessObserver Observer([&](int64_t Run, std::optional<disc::TTrackLoudness>& Meter) {
    Measured.push_back({Run, Meter ? Meter->Result() : std::nullopt});
  });
  for (const TRun& Run : Runs) {
    Observer.SetRun(Run.Number);
    PassRun(Observer, static_cast<int64_t>(Run.Bytes.size()), Run.Bytes);
  }
  ASSERT_TRUE(PumpUntil([&] { return Measured.size() == Runs.size(); }, 60000));
  for (size_t I = 0; I < Runs.size(); ++I) {
    disc::TTrackLoudness Direct;
    Direct.Add(Runs[I].Bytes);
    const std::optional<disc::TReplayGain> Expected = Direct.Result();
    ASSERT_TRUE(Expected && Measured[I].second) << I;
    EXPECT_EQ(Measured[I].first, Runs[I].Number);
    EXPECT_NEAR(Measured[I].second->Gain, Expected->Gain, 1e-9);
    EXPECT_NEAR(Measured[I].second->Peak, Expected->Peak, 1e-9);
  }
  EXPECT_GT(Measured[1].second->Gain, Measured[0].second->Gain + 10);
}

// A writer stopped or failing mid-way closes its run short of the source's size: its meter
// would claim a whole track's gain from part of it.
TEST(LoudnessObserverTest, ARunClosedShortOfItsSizeHasNoMeter) {
  const std::vector<uint8_t> Bytes = Sine(5 * 44100, 440, 0.5);
  std::vector<std::pair<int64_t, bool>> Measured;
  batch::TLoudnessObserver Observer([&](int64_t Run, std::optional<disc::TTrackLoudness>& Meter) {
    Measured.push_back({Run, Meter.has_value()});
  });
  Observer.SetRun(1);
  PassRun(Observer, static_cast<int64_t>(Bytes.size()) + 4, Bytes);
  Observer.SetRun(2);
  PassRun(Observer, static_cast<int64_t>(Bytes.size()), Bytes);
  ASSERT_TRUE(PumpUntil([&] { return Measured.size() == 2; }, 60000));
  EXPECT_EQ(Measured[0], std::make_pair(int64_t{1}, false));
  EXPECT_EQ(Measured[1], std::make_pair(int64_t{2}, true));
}

// The batch goes while meters are still on their way: none reaches what it called.
TEST(LoudnessObserverTest, NothingIsDeliveredOnceTheObserverIsGone) {
  const std::vector<uint8_t> Bytes = Sine(44100, 440, 0.5);
  int Delivered = 0;
  auto Observer = std::make_unique<batch::TLoudnessObserver>(
      [&](int64_t, std::optional<disc::TTrackLoudness>&) { ++Delivered; });
  for (int64_t Run = 1; Run <= 3; ++Run) {
    Observer->SetRun(Run);
    PassRun(*Observer, static_cast<int64_t>(Bytes.size()), Bytes);
  }
  Observer.reset();
  EXPECT_FALSE(PumpUntil([&] { return Delivered > 0; }, 500));
}

} // namespace
