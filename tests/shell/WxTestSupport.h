// Window tests on a real X server: the toolkit set up without an application object's main
// loop, event pumping with a safety limit, and the launcher's window in a temporary
// installation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include "check/CheckContext.h"
#include "shell/MainDialog.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace dockgate::testsupport {

// Runs the toolkit's events until done() holds or the safety limit has passed; the result of
// done() at the end. The limit only keeps a broken test from hanging.
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the events that are already due, and the idle work (such as deferred deletions).
void RunPending();

using dockgate::testsupport::ScopedEnv;

// A temporary installation: <root>/Game/EXE/dockgate (a small stand-in file), a settings file
// beside it on request, a private Wine prefix (WINEPREFIX) and a private lock folder
// (XDG_RUNTIME_DIR), so that tests running side by side never see each other's mutexes.
class Installation {
 public:
  Installation();
  std::string ModulePath() const { return folder / "Game/EXE/dockgate"; }
  std::string GameFolder() const { return (folder.Dir() / "Game").string() + "/"; }
  void WriteSettings(const std::string& url, const std::string& credentials) const;
  // Gives the game's registry key a signature value of the accepted size.
  void WriteSignature() const;
  const TempFolder& Folder() const { return folder; }

 private:
  TempFolder folder;
  ScopedEnv winePrefix;
  ScopedEnv lockFolder;
};

// The window of a test: built in an Installation, initialised and shown; shut down at the end
// if the test has not done it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds, initialises and shows the window; waits until it is shown.
  MainDialog& OpenWindow(platform::ThreadRoutine routine = &CheckRun);
  // True once the window object has been deleted.
  bool WindowGone() const { return window.get() == nullptr; }
  // Waits until the window has the keyboard focus (needs a window manager).
  bool WaitForFocus();
  // Saves what the window shows as a PNG file; false when it could not.
  bool SaveScreenshot(const std::string& name);

  std::unique_ptr<Installation> installation;
  CheckContext context;
  wxWeakRef<MainDialog> window;
};

// How many top-level windows titled "Dockgate" the X server has (of any process).
int LauncherWindows();

// Saves what a shown window looks like on the screen as a PNG file in the build's screenshots
// folder; false when it could not.
bool SaveWindowPicture(wxWindow& shown, const std::string& name);

}  // namespace dockgate::testsupport
