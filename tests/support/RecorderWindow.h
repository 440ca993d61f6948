// A window without a display for the scheduler: it records what the scheduler does to it and
// runs the worker's calls on the test's thread, which plays the window's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/CheckScheduler.h"

namespace dockgate::testsupport {

struct LogRow {
  std::string text;
  LogIcon icon;
  bool operator==(const LogRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogRow& row) {
  return out << "{\"" << row.text << "\", " << static_cast<int>(row.icon) << "}";
}

class RecorderWindow : public SchedulerWindow {
 public:
  // --- what the scheduler did (read on the test's thread) ---
  std::vector<LogRow> rows;
  bool startEnabled = true;
  unsigned armedTimer = 0;       // id of the armed timer, 0 when none
  unsigned armedPeriod = 0;
  int timerArms = 0;
  int timerKills = 0;
  bool failTimer = false;        // makes ArmTimer fail

  int AddLogRow(const std::string& text, LogIcon icon) override {
    rows.push_back({text, icon});
    return static_cast<int>(rows.size()) - 1;
  }
  void EnableStartButton(bool enabled) override { startEnabled = enabled; }
  unsigned ArmTimer(unsigned id, unsigned periodMs) override {
    ++timerArms;
    if (failTimer) return 0;
    armedTimer = id;
    armedPeriod = periodMs;
    return id;
  }
  void KillTimer(unsigned id) override {
    ++timerKills;
    if (armedTimer == id) armedTimer = 0;
  }

  // Called from the worker: queue the task for the test's thread and wait until it has run,
  // or until the window closes before it was taken up.
  bool RunOnUiThread(const std::function<void()>& task) override {
    auto pending = std::make_shared<Pending>(Pending{&task, State::Queued});
    std::unique_lock lock(mutex);
    if (closing) return false;
    tasks.push_back(pending);
    changed.notify_all();
    changed.wait(lock, [&] { return pending->state == State::Done || pending->state == State::Dropped; });
    return pending->state == State::Done;
  }

  // --- the test's thread ---
  // Runs the queued calls of the worker until stop() holds or the time is up.
  bool PumpUntil(const std::function<bool()>& stop,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      RunQueued();
      if (stop()) return true;
      std::unique_lock lock(mutex);
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (tasks.empty()) changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

  // Lets a worker that waits on the window go on without it, as a closing window does.
  void Close() {
    std::lock_guard lock(mutex);
    closing = true;
    for (auto& pending : tasks) pending->state = State::Dropped;
    tasks.clear();
    changed.notify_all();
  }

 private:
  enum class State { Queued, Running, Done, Dropped };
  struct Pending {
    const std::function<void()>* task;  // lives on the waiting worker's stack
    State state;
  };

  void RunQueued() {
    for (;;) {
      std::shared_ptr<Pending> pending;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        pending = tasks.front();
        tasks.pop_front();
        pending->state = State::Running;
      }
      (*pending->task)();
      std::lock_guard lock(mutex);
      pending->state = State::Done;
      changed.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Pending>> tasks;
  bool closing = false;
};

}  // namespace dockgate::testsupport
