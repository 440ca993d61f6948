// The application object: one launcher at a time, libcurl around the window's life, and the
// main window.
#pragma once

#include <wx/app.h>

#include "platform/Types.h"

namespace dockgate {

inline constexpr const char* InstanceMutexName = "7A41D3C2-5E96-4B08-A1F7-3C2E90B4D615";

class LauncherApp final : public wxApp {
 public:
  // Takes the single-instance mutex and opens the main window. When another launcher runs,
  // nothing is shown and the program ends at once with exit code 0.
  bool OnInit() override;
  int OnRun() override;
  // After the main window is gone: libcurl is cleaned up and the mutex released.
  int OnExit() override;

 private:
  platform::Handle instanceMutex = platform::NullHandle;
  bool otherInstanceRuns = false;
  bool transferLibraryReady = false;
};

}  // namespace dockgate
