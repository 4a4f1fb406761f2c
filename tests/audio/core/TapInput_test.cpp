/*
 * Tests how TTapInput, placed between a source and a writer, hands the writer the source's bytes
 * unchanged and shows every piece to its observers: Opened with the size, Passed for each piece,
 * Closed at the end. Each test builds a source, the tap and a TTestSink under Owner. It then runs
 * them with RunToTheEnd, which pumps events until the sink's OnDone fires. The tests also cover a
 * source that fails to open, a source freed under the tap, removing an observer between runs, and
 * a writer's stop reaching the source.
 */
#include "audio/core/TapInput.h"

#include "tests/support/TestComponents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// Keeps what the tap shows it, on the worker; read after the run's OnDone.
class TRecorder : public TTapInput::TObserver {
public:
  // Runs on the worker thread, so each callback takes Lock; the tests read the vectors only after
  // OnDone.
  void Opened(int64_t Size) override {
    std::lock_guard Guard(Lock);
    Events.push_back("opened " + std::to_string(Size));
  }
  void Passed(std::span<const uint8_t> Bytes) override {
    std::lock_guard Guard(Lock);
    Seen.insert(Seen.end(), Bytes.begin(), Bytes.end());
  }
  void Closed() override {
    std::lock_guard Guard(Lock);
    Events.push_back("closed");
  }
  // Guards both vectors between the worker that appends and the test that reads.
  std::mutex Lock;
  std::vector<std::string> Events;
  std::vector<uint8_t> Seen;
};

class TapInputTest : public testing::Test {
protected:
  // Every component a test creates with Owner as its owner is released together with it.
  TComponentPtr<TComponent> Owner{new TComponent(nullptr)};
  TRecorder Recorder;

  // An ASSERT failure inside this helper ends only the helper, so the test carries on to its later
  // checks.
  void RunToTheEnd(TTestSink* Sink) {
    int Done = 0;
    Sink->SetOnDone([&](TComponent*) { ++Done; });
    Sink->Run();
    ASSERT_TRUE(PumpUntil([&] { return Done == 1; }));
  }
};

TEST_F(TapInputTest, TheWriterGetsTheSourcesBytesAndTheObserverSeesThemAll) {
  // Neither 3001 nor 1000 divides 50001, so the source and the writer both end on a short piece.
  const std::vector<uint8_t> Data = PatternBytes(50001);
  auto* Source = new TMemoryInput(Owner.get(), Data, 3001);
  auto* Tap = new TTapInput(Owner.get());
  Tap->SetSource(Source);
  Tap->AddObserver(&Recorder);
  auto* Sink = new TTestSink(Owner.get(), 1000);
  Sink->SetInput(Tap);
  EXPECT_EQ(Tap->GetSR(), 44100);
  RunToTheEnd(Sink);
  EXPECT_EQ(Sink->ExceptionText(), "");
  EXPECT_EQ(Sink->Received(), Data);
  EXPECT_EQ(Recorder.Seen, Data);
  // Opened reports the source's size, 50001, and Closed comes exactly once, after all the bytes.
  EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"opened 50001", "closed"}));
  EXPECT_EQ(Source->FlushCount, 1);
}

// Each observer sees every byte, in the order they were added; one removed sees nothing more.
TEST_F(TapInputTest, EveryObserverSeesTheBytes) {
  const std::vector<uint8_t> Data = PatternBytes(20001);
  auto* Source = new TMemoryInput(Owner.get(), Data, 777);
  auto* Tap = new TTapInput(Owner.get());
  Tap->SetSource(Source);
  TRecorder Second;
  Tap->AddObserver(&Recorder);
  Tap->AddObserver(&Second);
  // Recorder is added twice, yet its Seen equals Data once, so adding the same observer again does
  // not double what it sees.
  Tap->AddObserver(&Recorder);
  auto* Sink = new TTestSink(Owner.get(), 1000);
  Sink->SetInput(Tap);
  RunToTheEnd(Sink);
  EXPECT_EQ(Recorder.Seen, Data);
  EXPECT_EQ(Second.Seen, Data);
  // On a second run of the same sink, Recorder sees the whole stream again, while the removed
  // Second keeps only its first copy.
  Tap->RemoveObserver(&Second);
  RunToTheEnd(Sink);
  EXPECT_EQ(Recorder.Seen.size(), 2 * Data.size());
  EXPECT_EQ(Second.Seen, Data);
}

TEST_F(TapInputTest, ASourceThatFailsToOpenFailsTheRunAndIsNotObserved) {
  auto* Source = new TMemoryInput(Owner.get(), PatternBytes(100));
  // Makes opening the source fail with this text, which the sink then reports as its exception.
  Source->SetInitError("The drive is not ready");
  auto* Tap = new TTapInput(Owner.get());
  Tap->SetSource(Source);
  Tap->AddObserver(&Recorder);
  auto* Sink = new TTestSink(Owner.get());
  Sink->SetInput(Tap);
  RunToTheEnd(Sink);
  EXPECT_EQ(Sink->ExceptionText(), "The drive is not ready");
  // A source that never opens brings no Opened or Closed, and the tap is left idle.
  EXPECT_TRUE(Recorder.Events.empty());
  EXPECT_FALSE(Tap->Busy());
}

TEST_F(TapInputTest, ATapWithoutSourceRefusesToOpenAndForgetsASourceThatGoes) {
  auto* Source = new TMemoryInput(Owner.get(), PatternBytes(100));
  auto* Tap = new TTapInput(Owner.get());
  Tap->SetSource(Source);
  // Freeing the source clears the tap's reference to it, so the run fails as unassigned instead of
  // using a freed object.
  Source->Free();
  EXPECT_EQ(Tap->Source(), nullptr);
  auto* Sink = new TTestSink(Owner.get());
  Sink->SetInput(Tap);
  RunToTheEnd(Sink);
  EXPECT_EQ(Sink->ExceptionText(), "Input is not assigned");
}

TEST_F(TapInputTest, AStopOfTheWriterReachesTheSource) {
  class TInterruptible : public TMemoryInput {
  public:
    using TMemoryInput::TMemoryInput;
    void Interrupt() override { ++Interrupts; }
    std::atomic<int> Interrupts{0};
  };
  auto* Source = new TInterruptible(Owner.get(), PatternBytes(100));
  auto* Tap = new TTapInput(Owner.get());
  Tap->SetSource(Source);
  auto* Sink = new TTestSink(Owner.get());
  Sink->SetInput(Tap);
  // Stopping the sink calls the source's Interrupt once through the tap, without any run having
  // started.
  Sink->Stop(false);
  EXPECT_EQ(Source->Interrupts, 1);
}

} // namespace
