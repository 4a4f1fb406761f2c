#include "runtime/Synchronize.h"

#include "runtime/Application.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id MainThreadId = std::this_thread::get_id();

struct TPendingCall {
  const std::function<void()>* Call = nullptr;
  std::exception_ptr Error;
  bool Finished = false;
  // A queued call's own copy: nobody waits for it, so the item is deleted once it has run.
  std::function<void()> Owned;
};

// The calls handed over and not yet run. A queued call that the program ends before running
// (a background task's result after its window closed) goes with it.
struct TPendingCalls : std::deque<TPendingCall*> {
  ~TPendingCalls() {
    for (TPendingCall* Item : *this)
      if (Item->Owned)
        delete Item;
  }
};

// Guards every field below.
std::mutex Lock;
std::condition_variable Arrived;
std::condition_variable Ran;
TPendingCalls Pending;
std::function<void()> WakeMainThread;

} // namespace

bool IsMainThread() {
  return std::this_thread::get_id() == MainThreadId;
}

void SetWakeMainThread(std::function<void()> Wake) {
  std::lock_guard Guard(Lock);
  WakeMainThread = std::move(Wake);
}

namespace {

// Under Lock, which it gives up to wake the main thread.
void HandOver(TPendingCall* Item, std::unique_lock<std::mutex>& Guard) {
  Pending.push_back(Item);
  std::function<void()> Wake = WakeMainThread;
  Arrived.notify_all();
  Guard.unlock();
  if (Wake)
    Wake();
}

} // namespace

void Synchronize(const std::function<void()>& Call) {
  if (IsMainThread()) {
    Call();
    return;
  }
  TPendingCall Item;
  Item.Call = &Call;
  std::unique_lock Guard(Lock);
  HandOver(&Item, Guard);
  Guard.lock();
  Ran.wait(Guard, [&] { return Item.Finished; });
  if (Item.Error)
    std::rethrow_exception(Item.Error);
}

void Queue(std::function<void()> Call) {
  auto Item = std::make_unique<TPendingCall>();
  Item->Owned = std::move(Call);
  Item->Call = &Item->Owned;
  std::unique_lock Guard(Lock);
  HandOver(Item.release(), Guard);
}

bool CheckSynchronize(int TimeoutMs) {
  if (!IsMainThread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs));
    return false;
  }
  std::unique_lock Guard(Lock);
  if (Pending.empty() && TimeoutMs > 0)
    Arrived.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [] { return !Pending.empty(); });
  bool RanAny = false;
  // One at a time, so that a call that itself waits in CheckSynchronize sees the next one.
  while (!Pending.empty()) {
    TPendingCall* Item = Pending.front();
    Pending.pop_front();
    Guard.unlock();
    try {
      (*Item->Call)();
    } catch (...) {
      Item->Error = std::current_exception();
    }
    RanAny = true;
    if (Item->Owned) {
      const std::unique_ptr<TPendingCall> Queued(Item);
      if (Queued->Error)
        HandleException(Queued->Error);
      Guard.lock();
      continue;
    }
    Guard.lock();
    Item->Finished = true;
    Ran.notify_all();
  }
  return RanAny;
}
