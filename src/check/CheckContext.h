// What a check run gets from the window that starts it, and the only way it reaches back.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <curl/curl.h>

namespace dockgate {

// The one HTTP transfer handle of the program; every check request and download runs on it.
using TransferHandle = CURL*;

// The pictures of the event log, by their index in the log's image strip.
enum class LogIcon : int {
  Send = 0,
  Receive = 1,
  Ok = 2,
  Error = 3,
  Warning = 4,
  Info = 5,
  Busy = 6,
  Download = 7,
};

// The name that the log rows give the check server.
inline constexpr const char* serverDisplayName = "Nadir Central 24/7";

// The window as a check run sees it. The run calls these from its worker thread; each call
// has taken effect on the window (on the window's own thread) before it returns, so rows
// stand in the log in the order of the run's steps.
//
// A series is one cycle of runs started by one press of Start. The calls that can affect a
// later series carry the number of the series the run belongs to; the window ignores them
// when another series has begun since (the run enables Start before it stops the timer, and
// the player may press Start in between).
class CheckOwner {
 public:
  virtual ~CheckOwner() = default;

  // Appends one row to the event log; returns its index (0 when the row was refused).
  virtual int AddLogEntry(std::string text, LogIcon icon) = 0;
  virtual void SetStartEnabled(bool enabled) = 0;
  // Stops the check timer if it still belongs to the given series.
  virtual void StopCheckTimer(std::uint64_t series) = 0;
  virtual bool GameLaunched() const = 0;
  virtual void SetGameLaunched(bool launched, std::uint64_t series) = 0;
  // The game's installation folder: empty or ending with a separator (a backslash on
  // Windows, '/' on POSIX). Game file paths are appended to it as they stand.
  virtual std::string GameFolder() const = 0;
};

// The record handed to every check worker. One for the whole program; the window's thread
// writes it only while no worker runs, and workers only read it.
struct CheckContext {
  CheckOwner* owner = nullptr;
  std::string accountSignature;
  std::string launcherFingerprint;
  TransferHandle transfer = nullptr;
  // Number of the series the next worker belongs to; a run copies it when it begins.
  std::uint64_t series = 0;
  // Set by the shutdown: the run stops at its next step and transfers are aborted.
  std::atomic<bool>* stopRequested = nullptr;
};

// The check worker's entry routine: one check run on *static_cast<CheckContext*>(context).
// Returns 0 when the series goes on, 1 when it ends (the run has then stopped the timer).
// The run copies what it needs from the context when it begins, so the window may refill the
// context as soon as the run has enabled Start. Once *stopRequested is true the run leaves at
// its next step with 1 and calls the owner no more (nor stops the timer: the window is
// shutting down).
std::uint32_t CheckRun(void* context);

}  // namespace dockgate
