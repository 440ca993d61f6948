// Stands in for the game: holds the mutex "FreelancerClient" while it runs and records its
// working folder and arguments.
//
// Environment:
//   DOCKGATE_TESTGAME_RECORD  file that receives the working folder, then one argument a line
//   DOCKGATE_TESTGAME_QUIT    the program ends once this file exists (checked every 50 ms)
//   DOCKGATE_TESTGAME_SECONDS the program ends after this many seconds
//   DOCKGATE_TESTGAME_EXIT    exit code (default 0)
// It also ends on SIGTERM or SIGINT. The record is written after the mutex is taken and
// appears in one step (written beside it and renamed), so a test that sees it may rely on
// the mutex being held.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/Sync.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

bool WriteRecord(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const auto mutex = dockgate::platform::CreateNamedMutex("FreelancerClient");
  if (mutex.lastError != 0) {
    std::cerr << "dockgate-testgame: mutex FreelancerClient not taken (error " << mutex.lastError
              << ")\n";
  }

  char folder[PATH_MAX] = {};
  std::string record = (::getcwd(folder, sizeof folder) != nullptr ? folder : "") + std::string("\n");
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + "\n";
  std::cout << record << std::flush;
  if (const char* recordPath = Setting("DOCKGATE_TESTGAME_RECORD")) {
    if (!WriteRecord(recordPath, record)) {
      std::cerr << "dockgate-testgame: cannot write " << recordPath << "\n";
    }
  }

  const char* quitPath = Setting("DOCKGATE_TESTGAME_QUIT");
  const char* seconds = Setting("DOCKGATE_TESTGAME_SECONDS");
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(seconds ? static_cast<long long>(std::atof(seconds) * 1000) : 0);
  while (stopRequested == 0) {
    if (quitPath != nullptr) {
      struct stat info{};
      if (::stat(quitPath, &info) == 0) break;
    }
    if (seconds != nullptr && std::chrono::steady_clock::now() >= deadline) break;
    const timespec pause{0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }

  if (mutex.handle != dockgate::platform::NullHandle) dockgate::platform::CloseHandle(mutex.handle);
  const char* exitCode = Setting("DOCKGATE_TESTGAME_EXIT");
  return exitCode ? static_cast<int>(std::strtol(exitCode, nullptr, 10)) : 0;
}
