#pragma once

#include "runtime/Synchronize.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Blocking work (a lookup over the network) on a thread of its own, whose result is handed to
// the main thread with Queue: Done runs there unless the task was destroyed first. Destroying
// the task sets the cancel flag that the work watches and waits for the thread, so work must
// end soon after the flag is set. Created and destroyed on the main thread.
class TBackgroundTask {
public:
  template <typename TResult>
  TBackgroundTask(std::function<TResult(const std::atomic<bool>& Cancel)> Work,
                  std::function<void(TResult&)> Done)
      : FCancel(std::make_shared<std::atomic<bool>>(false)) {
    FThread = std::thread([Cancel = FCancel, Work = std::move(Work), Done = std::move(Done)] {
      auto Result = std::make_shared<TResult>(Work(*Cancel));
      // The flag is only set on the main thread, where this runs too: no race with the
      // destructor.
      Queue([Cancel, Result, Done] {
        if (!Cancel->load())
          Done(*Result);
      });
    });
  }
  ~TBackgroundTask() {
    FCancel->store(true);
    FThread.join();
  }
  TBackgroundTask(const TBackgroundTask&) = delete;
  TBackgroundTask& operator=(const TBackgroundTask&) = delete;

private:
  std::shared_ptr<std::atomic<bool>> FCancel;
  std::thread FThread;
};
