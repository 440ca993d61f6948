// The launcher's only window: the banner, the event log, Start and Cancel, and the tray icon.
//
// The window runs modeless; the program ends when it has been destroyed (ShutDown). It is the
// home of the check scheduler and serves it as its SchedulerWindow: the scheduler's calls from
// the check worker arrive through RunOnUiThread and are carried to this window's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/iconbndl.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/statbmp.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include "check/CheckContext.h"
#include "platform/Thread.h"
#include "shell/CheckScheduler.h"

namespace dockgate {

inline constexpr const char* ProductLine = "Nadir Dockgate 1.04";
inline constexpr int EventListId = 1000;
inline constexpr int AboutCommand = 0x10;

enum class TrayAction { Add, Delete };

class MainDialog final : public wxDialog, public SchedulerWindow {
 public:
  // context is the program's one CheckContext and outlives the window. modulePath is the
  // launcher's own executable (empty: the running program's, as the platform tells it); the
  // settings file "dockgate.ini" is read beside it. routine is the check worker's entry.
  explicit MainDialog(CheckContext& context, std::string modulePath = {},
                      platform::ThreadRoutine routine = &CheckRun);
  ~MainDialog() override;

  MainDialog(const MainDialog&) = delete;
  MainDialog& operator=(const MainDialog&) = delete;

  // Start-up: icons, event log, own fingerprint, gameFolder, first rows, transfer handle,
  // settings, tray icon and the game probe. Called once, before the window is shown.
  bool OnInitDialog();

  // The Cancel command, also reached by Escape and the close box: stops the timer, stops the
  // worker and waits for it, releases the transfer handle, removes the tray icon, closes the
  // game's process handles and destroys the window. Runs once; later calls do nothing.
  void ShutDown();

  // Prepares logImages and eventList; once, before the first AddLogEntry.
  void InitEventLog();
  // Appends a row (from either thread); the row's index, 0 when refused.
  int AddLogEntry(std::string text, LogIcon icon) {
    return scheduler.AddLogEntry(std::move(text), icon);
  }

  bool NotifyTrayIcon(TrayAction action);
  // A mouse event of the tray icon: wxEVT_TASKBAR_LEFT_DCLICK restores the window,
  // wxEVT_TASKBAR_RIGHT_DOWN hides it, everything else does nothing.
  void OnTrayNotify(wxEventType mouseEvent);

  // Shows the About box modally over the window.
  void ShowAbout();

  CheckScheduler& Scheduler() { return scheduler; }
  const std::string& GameFolder() const { return gameFolder; }
  bool IsShutDown() const { return shutDown; }

  // The controls, for the window tests.
  wxListCtrl* EventList() const { return eventList; }
  wxButton* StartButton() const { return startButton; }
  wxButton* CancelButton() const { return cancelButton; }
  wxStaticBitmap* Banner() const { return banner; }
  wxTaskBarIcon* TrayIcon() const { return trayIcon; }
  bool HasLogImages() const { return logImagesLoaded; }

  // --- SchedulerWindow ---
  int AddLogRow(const std::string& text, LogIcon icon) override;
  void EnableStartButton(bool enabled) override;
  unsigned ArmTimer(unsigned id, unsigned periodMs) override;
  void KillTimer(unsigned id) override;
  bool RunOnUiThread(const std::function<void()>& task) override;

 private:
  void CreateControls();
  void ReleaseForExit();
  void OnStart(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnIconize(wxIconizeEvent& event);
  void OnBannerMenu(wxContextMenuEvent& event);

  wxIconBundle appIcon;
  wxListCtrl* eventList = nullptr;
  wxImageList logImages;
  wxButton* startButton = nullptr;
  wxButton* cancelButton = nullptr;
  wxStaticBitmap* banner = nullptr;
  wxTaskBarIcon* trayIcon = nullptr;
  // workerThread and gameLaunched are the scheduler's (Scheduler().WorkerThread() and
  // GameLaunched()); the scheduler reaches the timer through ArmTimer and KillTimer.
  wxTimer checkTimer;
  std::string gameFolder;

  CheckContext& context;
  std::string modulePath;
  CheckScheduler scheduler;
  bool logImagesLoaded = false;
  bool shutDown = false;
  bool resourcesReleased = false;
  // The window went into the tray by being minimised (not by the tray's right button).
  bool hiddenWhileMinimised = false;
  // Set while the tray brings back a minimised window, until it reports itself restored.
  bool restoring = false;
  // Set as the shutdown begins: a worker waiting in RunOnUiThread gives up, and tasks still
  // queued for this thread are dropped.
  std::atomic<bool> closing{false};
};

}  // namespace dockgate
