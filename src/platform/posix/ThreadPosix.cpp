// Threads with Windows-like handles on POSIX.
//
// The thread and every handle to it share one ThreadState: closing the handle while the
// thread runs lets it run on, and the state is freed when both are done. A thread created
// suspended waits for ResumeThread; one whose handle is closed before it was resumed never
// runs and stays parked until the process ends, as a suspended Windows thread would.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Thread.h"
#include "platform/posix/HandleTable.h"

namespace dockgate::platform {
namespace {

using posix::ObjectKind;

struct ThreadState {
  ThreadRoutine routine = nullptr;
  void* argument = nullptr;

  std::mutex lock;
  std::condition_variable changed;
  pid_t tid = 0;          // set by the thread as it starts, before CreateThread returns
  bool resumed = false;
  bool finished = false;  // set while the thread still exists, under lock
  std::uint32_t exitCode = StillActive;
};

class ThreadObject : public posix::Object {
 public:
  explicit ThreadObject(std::shared_ptr<ThreadState> state)
      : Object(ObjectKind::Thread), state_(std::move(state)) {}
  ThreadState& State() const { return *state_; }

 private:
  const std::shared_ptr<ThreadState> state_;
};

void RunThread(const std::shared_ptr<ThreadState>& state) {
  {
    std::unique_lock guard(state->lock);
    state->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    state->changed.notify_all();
    state->changed.wait(guard, [&] { return state->resumed; });
  }
  const std::uint32_t exitCode = state->routine(state->argument);
  const std::lock_guard guard(state->lock);
  state->exitCode = exitCode;
  state->finished = true;
  state->changed.notify_all();
}

std::shared_ptr<ThreadState> FindState(Handle thread) {
  const auto object = posix::Find<ThreadObject>(thread, ObjectKind::Thread);
  if (object == nullptr) return nullptr;
  // The object stays alive while its state is referenced through the aliasing pointer.
  return std::shared_ptr<ThreadState>(object, &object->State());
}

}  // namespace

Handle CreateThread(ThreadRoutine routine, void* argument, bool suspended) {
  if (routine == nullptr) return NullHandle;
  auto state = std::make_shared<ThreadState>();
  state->routine = routine;
  state->argument = argument;
  state->resumed = !suspended;
  try {
    std::thread([state] { RunThread(state); }).detach();
  } catch (const std::system_error&) {
    return NullHandle;
  }
  {
    // Wait until the thread has recorded its id, so that SetThreadPriority can reach it even
    // before it is resumed.
    std::unique_lock guard(state->lock);
    state->changed.wait(guard, [&] { return state->tid != 0; });
  }
  return posix::AddObject(std::make_shared<ThreadObject>(std::move(state)));
}

bool ResumeThread(Handle thread) {
  const auto state = FindState(thread);
  if (state == nullptr) return false;
  const std::lock_guard guard(state->lock);
  state->resumed = true;
  state->changed.notify_all();
  return true;
}

bool SetThreadPriority(Handle thread, int priority) {
  const auto state = FindState(thread);
  if (state == nullptr) return false;
  const std::lock_guard guard(state->lock);
  // While the lock is held a thread that has not finished still exists, so its id cannot
  // have been given to another thread. Raising the priority back may be refused to a user
  // without the right to lower a nice value; that, like any failure here, is ignored.
  if (!state->finished) {
    const int nice = priority <= ThreadPriorityLowest ? 19 : 0;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(state->tid), nice);
  }
  return true;
}

bool GetExitCodeThread(Handle thread, std::uint32_t* exitCode) {
  const auto state = FindState(thread);
  if (state == nullptr || exitCode == nullptr) return false;
  const std::lock_guard guard(state->lock);
  *exitCode = state->finished ? state->exitCode : StillActive;
  return true;
}

bool WaitForThread(Handle thread, std::uint32_t timeoutMs) {
  const auto state = FindState(thread);
  if (state == nullptr) return false;
  std::unique_lock guard(state->lock);
  const auto isFinished = [&] { return state->finished; };
  if (timeoutMs == 0xFFFFFFFFu) {  // INFINITE
    state->changed.wait(guard, isFinished);
    return true;
  }
  return state->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), isFinished);
}

}  // namespace dockgate::platform
