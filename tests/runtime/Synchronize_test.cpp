/*
 * Synchronize hands a call from a worker thread to the main thread, blocks the worker until the
 * call has run, and rethrows there what it threw. Queue hands a call over without waiting; it runs
 * in order and sends errors to the installed error display. Calls handed over run only when the
 * main thread pumps: PumpUntil, PumpFor, or CheckSynchronize, which also nests inside a running
 * call and returns false where it has nothing to run. TBackgroundTask runs its work off the main
 * thread and hands its result back the same way. A task's destructor raises the work's cancel flag
 * and drops the result. ErrorDisplayText and HandleException shape and show error text.
 */
#include "runtime/Synchronize.h"

#include "runtime/BackgroundTask.h"

#include "runtime/Application.h"
#include "runtime/Exception.h"
#include "tests/support/Pump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SynchronizeTest, ACallFromAnotherThreadRunsOnTheMainThread) {
  std::thread::id RanOn;
  std::atomic<bool> Returned{false};
  std::thread Worker([&] {
    Synchronize([&] { RanOn = std::this_thread::get_id(); });
    Returned = true;
  });
  // Only pumping runs the worker's call. Without it the worker would stay blocked in Synchronize.
  EXPECT_TRUE(PumpUntil([&] { return Returned.load(); }));
  Worker.join();
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  EXPECT_TRUE(IsMainThread());
}

TEST(SynchronizeTest, TheCallerWaitsUntilTheCallHasRun) {
  std::atomic<bool> Returned{false};
  std::thread Worker([&] {
    Synchronize([] {});
    Returned = true;
  });
  // Nothing pumps during these 50 ms, so the worker is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Returned);
  EXPECT_TRUE(PumpUntil([&] { return Returned.load(); }));
  Worker.join();
}

TEST(SynchronizeTest, AnErrorOfTheCallReachesTheCaller) {
  std::string Caught;
  std::atomic<bool> Returned{false};
  std::thread Worker([&] {
    try {
      // The exception is thrown on the main thread and rethrown in the worker by Synchronize.
      Synchronize([] { throw Exception("Device is not ready"); });
    } catch (const Exception& E) {
      Caught = E.Message();
    }
    Returned = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return Returned.load(); }));
  Worker.join();
  EXPECT_EQ(Caught, "Device is not ready");
}

TEST(SynchronizeTest, OnTheMainThreadACallRunsAtOnce) {
  int Ran = 0;
  Synchronize([&] { ++Ran; });
  EXPECT_EQ(Ran, 1);
  // The call ran directly, so nothing is left for CheckSynchronize to run.
  EXPECT_FALSE(CheckSynchronize());
}

// Order is touched only by calls running on the main thread and by PumpUntil's check there, so it
// needs no lock.
TEST(SynchronizeTest, ACallThatPumpsRunsTheCallsHandedOverMeanwhile) {
  // As a delivery does that stops an output: it waits, running what others hand over.
  std::vector<std::string> Order;
  std::atomic<bool> FirstStarted{false};
  std::atomic<bool> SecondRan{false};
  std::thread First([&] {
    Synchronize([&] {
      Order.push_back("first begins");
      FirstStarted = true;
      // The first call holds the main thread. Without this nested CheckSynchronize, the second
      // call could never run, and SecondRan would never be set.
      while (!SecondRan)
        CheckSynchronize(5);
      Order.push_back("first ends");
    });
  });
  std::thread Second([&] {
    while (!FirstStarted)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Synchronize([&] {
      Order.push_back("second");
      SecondRan = true;
    });
  });
  EXPECT_TRUE(PumpUntil([&] { return Order.size() == 3; }));
  First.join();
  Second.join();
  EXPECT_EQ(Order, (std::vector<std::string>{"first begins", "second", "first ends"}));
}

TEST(SynchronizeTest, TheWakeUpIsCalledForEachHandOver) {
  std::atomic<int> Wakes{0};
  SetWakeMainThread([&] { ++Wakes; });
  std::atomic<bool> Returned{false};
  std::thread Worker([&] {
    Synchronize([] {});
    Synchronize([] {});
    Returned = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return Returned.load(); }));
  Worker.join();
  // The lambda refers to this test's local counter, so it is removed before the counter goes away.
  SetWakeMainThread(nullptr);
  EXPECT_EQ(Wakes, 2);
}

TEST(SynchronizeTest, CheckSynchronizeOffTheMainThreadRunsNothing) {
  // Ran starts true, so reading false proves CheckSynchronize returned false.
  bool Ran = true;
  std::thread Other([&] { Ran = CheckSynchronize(1); });
  Other.join();
  EXPECT_FALSE(Ran);
}

TEST(SynchronizeTest, AQueuedCallRunsInOrderOnTheMainThreadWithoutTheCallerWaiting) {
  std::vector<int> Order;
  std::atomic<bool> Returned{false};
  std::thread Worker([&] {
    Queue([&] { Order.push_back(1); });
    Queue([&] { Order.push_back(2); });
    Returned = true;
  });
  // Join before any pumping: Queue returned without the main thread running anything.
  Worker.join(); // the worker did not wait for the main thread
  EXPECT_TRUE(Returned);
  EXPECT_TRUE(Order.empty());
  EXPECT_TRUE(PumpUntil([&] { return Order.size() == 2; }));
  EXPECT_EQ(Order, (std::vector<int>{1, 2}));
}

TEST(SynchronizeTest, AnErrorOfAQueuedCallGoesToTheErrorDisplay) {
  std::vector<std::string> Shown;
  SetErrorDisplay([&](const std::string& Message) { Shown.push_back(Message); });
  Queue([] { throw Exception("Queued failure"); });
  bool After = false;
  Queue([&] { After = true; });
  EXPECT_TRUE(PumpUntil([&] { return After; }));
  SetErrorDisplay(nullptr);
  // The shown text gets its full stop added, and the next queued call still runs after the failing
  // one.
  EXPECT_EQ(Shown, (std::vector<std::string>{"Queued failure."}));
}

// A call queued and never run, as a background task's result after its window closed, goes
// with the program, and what it holds with it.
TEST(SynchronizeTest, ACallQueuedButNeverRunGoesWithTheProgram) {
  const TTempDir Dir;
  const std::string Marker = Dir.File("released");
  // The child queues a call holding the only other copy of Held, drops its own copy, and exits
  // without pumping. The deleter writes Marker only when the queue's copy is released at exit.
  const pid_t Child = fork();
  if (Child == 0) {
    {
      const std::shared_ptr<int> Held(new int(0), [Marker](int* Value) {
        delete Value;
        std::ofstream(Marker) << "released";
      });
      Queue([Held] {});
    }
    std::exit(0);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  EXPECT_TRUE(std::filesystem::exists(Marker));
}

TEST(BackgroundTaskTest, TheResultIsHandedToTheMainThread) {
  std::thread::id WorkedOn, DoneOn;
  int Got = 0;
  // The work gets the cancel flag. Its return value is passed by reference to the done function on
  // the main thread.
  TBackgroundTask Task(std::function<int(const std::atomic<bool>&)>([&](const std::atomic<bool>&) {
                         WorkedOn = std::this_thread::get_id();
                         return 42;
                       }),
                       std::function<void(int&)>([&](int& Result) {
                         DoneOn = std::this_thread::get_id();
                         Got = Result;
                       }));
  EXPECT_TRUE(PumpUntil([&] { return Got == 42; }));
  EXPECT_NE(WorkedOn, std::this_thread::get_id());
  EXPECT_EQ(DoneOn, std::this_thread::get_id());
}

TEST(BackgroundTaskTest, DestroyingTheTaskCancelsItsWorkAndDropsItsResult) {
  bool Done = false;
  std::atomic<bool> SawCancel{false};
  {
    TBackgroundTask Task(
        std::function<int(const std::atomic<bool>&)>([&](const std::atomic<bool>& Cancel) {
          while (!Cancel)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          SawCancel = true;
          return 1;
        }),
        std::function<void(int&)>([&](int&) { Done = true; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SawCancel is already set once the destructor has returned, so destruction waited for the work
  // to see the flag.
  EXPECT_TRUE(SawCancel);
  PumpFor(50);
  // Pumping after destruction does not deliver the dropped result.
  EXPECT_FALSE(Done);
}

struct DisplayCase {
  const char* Message;
  const char* Shown;
};

// A full stop is added unless the last character is at or below '.' in value: '.', '!', ',' or a
// blank. '/' comes just after '.', so it gets one, and an empty text stays empty.
TEST(ErrorDisplayTest, AFullStopIsAddedUnlessTheTextEndsAtOrBelowIt) {
  for (DisplayCase C :
       {DisplayCase{"Track out of range", "Track out of range."},
        DisplayCase{"cdrip.dll could not be loaded.", "cdrip.dll could not be loaded."},
        DisplayCase{"Please select a track to rip!", "Please select a track to rip!"},
        DisplayCase{"ends in a blank ", "ends in a blank "},
        DisplayCase{"ends in a comma,", "ends in a comma,"},
        DisplayCase{"ends in a slash/", "ends in a slash/."}, DisplayCase{"", ""}})
    EXPECT_EQ(ErrorDisplayText(C.Message), C.Shown) << C.Message;
}

TEST(ErrorDisplayTest, HandleExceptionShowsTheTextThroughTheInstalledDisplay) {
  std::string Shown;
  SetErrorDisplay([&](const std::string& Text) { Shown = Text; });
  // HandleException shapes the message with the full-stop rule and passes it to the installed
  // display.
  HandleException(std::make_exception_ptr(Exception("The component is busy")));
  SetErrorDisplay(nullptr);
  EXPECT_EQ(Shown, "The component is busy.");
}

} // namespace
