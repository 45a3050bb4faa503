#include "kestrune/search/SecondThread.h"

#include <system_error>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace kestrune {
namespace {

// The thread, or none when the system has no thread to give.
std::jthread Start(std::function<void()> work) {
  try {
    return std::jthread(std::move(work));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

#ifdef __linux__

bool HasSecondCore() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

std::jthread StartSecondThread(std::function<void()> work) {
  cpu_set_t others;
  const bool known = sched_getaffinity(0, sizeof others, &others) == 0;
  const int current = sched_getcpu();
  std::jthread thread = Start(std::move(work));
  // Every core the process may use but this one; the scheduler moves the
  // new thread there at once. Failing that, it places the thread itself.
  if (thread.joinable() && known && current >= 0 && CPU_ISSET(current, &others) &&
      CPU_COUNT(&others) > 1) {
    CPU_CLR(current, &others);
    pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
  }
  return thread;
}

#else

bool HasSecondCore() {
  return std::thread::hardware_concurrency() > 1;
}

std::jthread StartSecondThread(std::function<void()> work) {
  return Start(std::move(work));
}

#endif

}  // namespace kestrune
