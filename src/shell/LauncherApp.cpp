// Start-up and the end of the program.
#include "shell/LauncherApp.h"

#include <curl/curl.h>

#include "check/CheckContext.h"
#include "platform/Sync.h"
#include "shell/MainDialog.h"

namespace dockgate {
namespace {

// The one record that every check worker receives; it outlives the window.
CheckContext programContext;

}  // namespace

bool LauncherApp::OnInit() {
  const platform::MutexResult mutex = platform::CreateNamedMutex(InstanceMutexName);
  instanceMutex = mutex.handle;
  if (mutex.lastError == platform::ErrorAlreadyExists ||
      mutex.lastError == platform::ErrorAccessDenied) {
    otherInstanceRuns = true;
    return true;  // OnRun ends the program; returning false here would exit with an error
  }

  curl_global_init(CURL_GLOBAL_ALL);
  transferLibraryReady = true;

  // Modeless: the program ends when the window destroys itself in ShutDown. (A modal loop run
  // from here would keep the tray icon's events and the toolkit's exit path from working.)
  auto* window = new MainDialog(programContext);
  SetTopWindow(window);
  window->OnInitDialog();
  window->CentreOnScreen();
  window->Show(true);
  return true;
}

int LauncherApp::OnRun() {
  if (otherInstanceRuns) return 0;
  return wxApp::OnRun();
}

int LauncherApp::OnExit() {
  if (transferLibraryReady) curl_global_cleanup();
  transferLibraryReady = false;
  if (instanceMutex != platform::NullHandle) platform::CloseHandle(instanceMutex);
  instanceMutex = platform::NullHandle;
  return wxApp::OnExit();
}

}  // namespace dockgate
