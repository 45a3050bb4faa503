#pragma once

// A second thread for one run's work, started on another core than the
// calling thread's where the system lets us choose: left to itself, a new
// thread often waits on its parent's core until the scheduler balances the
// two, which can take longer than the work.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune {

// Whether the process may run on more than one core at once.
bool HasSecondCore();

// Starts `work` on a thread of its own, kept off the calling thread's
// current core when the system can be told; a thread that cannot be joined
// when the system has none to give.
std::jthread StartSecondThread(std::function<void()> work);

// Tells one waiting thread that a piece of work is done. Built on a mutex
// and a condition variable rather than an atomic wait: the atomic waits of
// GCC 12's library for Windows can miss the wake-up and wait for ever.
class DoneSignal {
 public:
  // Notified under the lock, so that a waiter that returns and ends the
  // signal's life cannot do so while it is still being notified.
  void Raise() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

}  // namespace kestrune
