// The check cycle: Start, ticks, one worker at a time.
#include "shell/CheckScheduler.h"

#include <thread>
#include <utility>

#include "check/GameProbes.h"

namespace dockgate {
namespace {

// The window's thread is the one that builds the scheduler.
thread_local bool onWindowThread = false;

}  // namespace

CheckScheduler::CheckScheduler(SchedulerWindow& window, CheckContext& context,
                               platform::ThreadRoutine routine)
    : window(window), context(context), routine(routine) {
  onWindowThread = true;
  context.stopRequested = &stopRequested;
}

CheckScheduler::~CheckScheduler() {
  // A worker that is still running keeps its own reference to the thread object; closing the
  // handle lets it run to its end without us.
  if (workerThread != platform::NullHandle) platform::CloseHandle(workerThread);
  if (context.stopRequested == &stopRequested) context.stopRequested = nullptr;
}

void CheckScheduler::OnWindowThread(const std::function<void()>& task) {
  if (onWindowThread) {
    task();
  } else if (!stopRequested.load()) {
    window.RunOnUiThread(task);
  }
}

int CheckScheduler::AddLogEntry(std::string text, LogIcon icon) {
  int row = 0;
  OnWindowThread([&] { row = window.AddLogRow(text, icon); });
  return row;
}

void CheckScheduler::SetStartEnabled(bool enabled) {
  OnWindowThread([&] {
    startEnabled = enabled;
    window.EnableStartButton(enabled);
  });
}

void CheckScheduler::StopCheckTimer() {
  if (checkTimer != 0) window.KillTimer(checkTimer);
  checkTimer = 0;
}

void CheckScheduler::StopCheckTimer(std::uint64_t runSeries) {
  OnWindowThread([&] {
    // A series the player started after this run enabled Start keeps its timer.
    if (runSeries == timerSeries) StopCheckTimer();
  });
}

void CheckScheduler::SetGameLaunched(bool launched, std::uint64_t runSeries) {
  OnWindowThread([&] {
    if (runSeries == series) gameLaunched = launched;
  });
}

void CheckScheduler::StartCheck() {
  std::string signature;
  if (!ReadAccountSignature(signature)) {
    AddLogEntry("Freelancer installkey not found!!!", LogIcon::Error);
    return;
  }
  AddLogEntry("Freelancer installkey found", LogIcon::Info);
  if (IsGameRunning()) {
    AddLogEntry("Freelancer is running", LogIcon::Warning);
    return;
  }

  SetStartEnabled(false);
  gameLaunched = false;
  ++series;
  context.owner = this;
  context.accountSignature = std::move(signature);
  context.series = series;

  // The previous series' worker may still be finishing its last steps; its handle is not
  // needed any more.
  if (workerThread != platform::NullHandle) {
    platform::CloseHandle(workerThread);
    workerThread = platform::NullHandle;
  }

  // The timer is armed before the worker starts (its first tick comes 30 s later either way),
  // so that a failure of either leaves nothing half-running: Start comes back, no cycle.
  checkTimer = window.ArmTimer(CheckTimerId, CheckInterval);
  timerSeries = series;
  if (checkTimer == 0) {
    SetStartEnabled(true);
    return;
  }
  StartWorker();
  if (workerThread == platform::NullHandle) {
    StopCheckTimer();
    SetStartEnabled(true);
  }
}

void CheckScheduler::StartWorker() {
  workerThread = platform::CreateThread(routine, &context, /*suspended=*/true);
  if (workerThread == platform::NullHandle) return;
  platform::ResumeThread(workerThread);
  platform::SetThreadPriority(workerThread, platform::ThreadPriorityLowest);
}

void CheckScheduler::OnCheckTimer(unsigned /*timerId*/) {
  std::uint32_t exitCode = 0;
  if (workerThread == platform::NullHandle ||
      !platform::GetExitCodeThread(workerThread, &exitCode)) {
    return;
  }

  if (exitCode == 0) {
    SetStartEnabled(false);
    platform::CloseHandle(workerThread);
    workerThread = platform::NullHandle;
    context.owner = this;
    StartWorker();
    if (workerThread == platform::NullHandle) {
      StopCheckTimer();
      SetStartEnabled(true);
    }
  } else if (exitCode == platform::StillActive) {
    AddLogEntry("Check is running...", LogIcon::Warning);
  } else {
    StopCheckTimer();
    platform::CloseHandle(workerThread);
    workerThread = platform::NullHandle;
    AddLogEntry("Check canceled.", LogIcon::Warning);
  }
}

bool CheckScheduler::StopWorker(std::uint32_t timeoutMs) {
  stopRequested = true;
  if (workerThread == platform::NullHandle) return true;
  return platform::WaitForThread(workerThread, timeoutMs);
}

}  // namespace dockgate
