// Game probes and the game's launch, through the platform layer.
#include "check/GameProbes.h"

#include <cstdint>
#include <cstring>

#include "platform/Registry.h"
#include "platform/Sync.h"
#include "platform/Types.h"

namespace dockgate {
namespace {

constexpr const char* gameKey = "Software\\Microsoft\\Microsoft Games\\Freelancer\\1.0";
constexpr const char* signatureValue = "MPAccountNameSig";
// The exact byte count the stored value must have; a value of any other size counts as no
// signature.
constexpr std::uint32_t signatureSize = 36;
constexpr const char* gameMutex = "FreelancerClient";

#ifdef _WIN32
constexpr bool gameRunsUnderWine = false;
#else
// Under Wine the game's mutex lives in the wineserver, out of sight of native programs, so
// a running game is also recognised by its program's name.
constexpr bool gameRunsUnderWine = true;
#endif

}  // namespace

GameProcess& ProgramGameProcess() {
  static GameProcess record;
  return record;
}

bool ReadAccountSignature(std::string& signature) {
  platform::Handle key = platform::NullHandle;
  if (platform::RegOpenKey(platform::RegistryRoot::CurrentUser, gameKey, &key) !=
      platform::ErrorSuccess) {
    return false;
  }
  // Zero-filled, so strnlen finds the end of a shorter string; size goes in as the buffer's
  // capacity.
  std::uint8_t data[signatureSize] = {};
  std::uint32_t type = platform::RegNone;
  std::uint32_t size = signatureSize;
  const std::uint32_t status = platform::RegQueryValue(key, signatureValue, &type, data, &size);
  // A missing value or a failed query also ends in the else branch, so only a key that cannot be
  // opened gives false.
  if (status == platform::ErrorSuccess && type == platform::RegSz && size == signatureSize) {
    // 35 characters and their NUL, or 36 characters without one.
    signature.assign(reinterpret_cast<const char*>(data),
                     strnlen(reinterpret_cast<const char*>(data), signatureSize));
  } else {
    signature.clear();
  }
  platform::RegCloseKey(key);
  return true;
}

bool IsGameRunning() {
  const platform::MutexResult probe = platform::CreateNamedMutex(gameMutex);
  // Either an already-exists or an access-denied result from the create counts as the game's mutex
  // being present.
  const bool running = probe.lastError == platform::ErrorAlreadyExists ||
                       probe.lastError == platform::ErrorAccessDenied;
  // The probe's own handle is closed at once, so the launcher never keeps the mutex alive after
  // the check.
  if (probe.handle != platform::NullHandle) platform::CloseHandle(probe.handle);
  if (running) return true;
  // On Windows the mutex result alone decides; under Wine the program's name is checked as well.
  return gameRunsUnderWine && platform::IsImageRunning("freelancer.exe");
}

bool LaunchGame(GameProcess& record, std::string& commandLine) {
  CloseGameProcessHandles(record);
  // Cleared before the call so no ids from an earlier launch survive, and cleared again on failure
  // so the record is all zero.
  record = GameProcess{};
  if (!platform::CreateProcess(commandLine, &record)) {
    record = GameProcess{};
    return false;
  }
  return true;
}

bool HasGameExited(const GameProcess& record) {
  // CloseGameProcessHandles sets process to 0 but keeps processId, so a record whose handles were
  // closed gives false here.
  if (record.process == platform::NullHandle || record.process == platform::InvalidHandleValue ||
      record.processId == 0) {
    return false;
  }
  std::uint32_t exitCode = 0;
  if (!platform::GetExitCodeProcess(record.process, &exitCode)) return true;
  return exitCode != platform::StillActive;
}

void CloseGameProcessHandles(GameProcess& record) {
  if (record.thread != platform::NullHandle) platform::CloseHandle(record.thread);
  if (record.process != platform::NullHandle) platform::CloseHandle(record.process);
  // A closed handle is never closed twice.
  record.thread = platform::NullHandle;
  record.process = platform::NullHandle;
}

}  // namespace dockgate
