#pragma once

// A second thread for one run's work, started on another core than the
// calling thread's where the system lets us choose: left to itself, a new
// thread often waits on its parent's core until the scheduler balances the
// two, which can take longer than the work.

#include <functional>
#include <thread>

namespace kestrune {

// Whether the process may run on more than one core at once.
bool HasSecondCore();

// Starts `work` on a thread of its own, kept off the calling thread's
// current core when the system can be told; a thread that cannot be joined
// when the system has none to give.
std::jthread StartSecondThread(std::function<void()> work);

}  // namespace kestrune
