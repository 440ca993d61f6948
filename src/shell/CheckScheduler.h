// The check cycle of the main window: the Start command, the 30-second tick, the worker.
//
// The scheduler holds the window's scheduling state (worker handle, timer, gameLaunched,
// gameFolder) and reaches the window only through SchedulerWindow, so that it runs the same
// behind the real window and behind a recorder in tests. It serves the check runs as their
// CheckOwner: calls from the worker are carried to the window's thread and have taken effect
// before they return.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "check/CheckContext.h"
#include "platform/Thread.h"
#include "platform/Types.h"

namespace dockgate {

inline constexpr unsigned CheckTimerId = 1;
inline constexpr unsigned CheckInterval = 30000;  // ms; the first tick comes 30 s after Start

// The window as the scheduler needs it. Every member is called on the window's thread only,
// except RunOnUiThread, which is called from the worker.
class SchedulerWindow {
 public:
  virtual ~SchedulerWindow() = default;
  // Appends a row to the event log and scrolls it into view; the row's index, 0 if refused.
  virtual int AddLogRow(const std::string& text, LogIcon icon) = 0;
  virtual void EnableStartButton(bool enabled) = 0;
  // Arms the periodic timer with CheckTimerId; returns CheckTimerId, or 0 when it failed.
  virtual unsigned ArmTimer(unsigned id, unsigned periodMs) = 0;
  virtual void KillTimer(unsigned id) = 0;
  // Runs task on the window's thread and returns once it has run (true). Returns false
  // without running it when the window is closing; the worker then goes on without it.
  virtual bool RunOnUiThread(const std::function<void()>& task) = 0;
};

class CheckScheduler final : public CheckOwner {
 public:
  // context is the program's one CheckContext; routine is the worker's entry (CheckRun
  // unless a test gives another). Both outlive the scheduler.
  CheckScheduler(SchedulerWindow& window, CheckContext& context,
                 platform::ThreadRoutine routine = &CheckRun);
  ~CheckScheduler() override;

  CheckScheduler(const CheckScheduler&) = delete;
  CheckScheduler& operator=(const CheckScheduler&) = delete;

  // --- window thread ---
  void StartCheck();
  void OnCheckTimer(unsigned timerId);
  void StopCheckTimer();
  void SetStartEnabled(bool enabled) override;
  // Set once at start-up, before the first Start.
  void SetGameFolder(std::string folder) { gameFolder = std::move(folder); }
  // Shutdown: asks a running worker to stop (its transfer is aborted through the context's
  // stop flag) and waits up to timeoutMs for it. True when no worker runs any more.
  bool StopWorker(std::uint32_t timeoutMs);

  bool StartEnabled() const { return startEnabled; }
  bool TimerArmed() const { return checkTimer != 0; }
  platform::Handle WorkerThread() const { return workerThread; }

  // --- CheckOwner: called by the worker (and by code on the window's thread) ---
  int AddLogEntry(std::string text, LogIcon icon) override;
  void StopCheckTimer(std::uint64_t series) override;
  bool GameLaunched() const override { return gameLaunched.load(); }
  void SetGameLaunched(bool launched, std::uint64_t series) override;
  std::string GameFolder() const override { return gameFolder; }

 private:
  void StartWorker();
  // Runs task at once on the window's thread, or carries it there from the worker.
  void OnWindowThread(const std::function<void()>& task);

  SchedulerWindow& window;
  CheckContext& context;
  platform::ThreadRoutine routine;
  std::atomic<bool> stopRequested{false};

  platform::Handle workerThread = platform::NullHandle;
  unsigned checkTimer = 0;
  std::atomic<bool> gameLaunched{false};
  std::string gameFolder;
  bool startEnabled = true;
  // The series the timer belongs to; a run may stop only its own series' timer.
  std::uint64_t series = 0;
  std::uint64_t timerSeries = 0;
};

}  // namespace dockgate
