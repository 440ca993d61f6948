// The main window: layout, event log, tray icon, the shutdown and the hop to its thread.
#include "shell/MainDialog.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <wx/menu.h>

#include "check/Fingerprint.h"
#include "check/GameProbes.h"
#include "check/Settings.h"
#include "check/Transport.h"
#include "platform/Files.h"
#include "shell/AboutDialog.h"
#include "shell/Artwork.h"
#include "shell/DialogUnits.h"
#include "shell/DisplayText.h"
#include "shell/LauncherPaths.h"

namespace dockgate {
namespace {

constexpr int LogPictureSize = 16;
constexpr int SubjectColumnWidth = 259;
constexpr int LogPictureCount = 8;
// How long the shutdown waits for a running check to notice the stop request. The check's
// transfer is aborted from libcurl's progress callback, which runs several times a second.
constexpr std::uint32_t WorkerStopTimeoutMs = 1000;
const char* const SettingsFileName = "dockgate.ini";

// The tray icon. It only forwards its mouse events to the window.
class LauncherTrayIcon final : public wxTaskBarIcon {
 public:
  explicit LauncherTrayIcon(MainDialog& owner) : owner(owner) {
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, &LauncherTrayIcon::OnMouse, this);
    Bind(wxEVT_TASKBAR_RIGHT_DOWN, &LauncherTrayIcon::OnMouse, this);
  }

 private:
  void OnMouse(wxTaskBarIconEvent& event) { owner.OnTrayNotify(event.GetEventType()); }
  MainDialog& owner;
};

}  // namespace

MainDialog::MainDialog(CheckContext& context, std::string modulePath,
                       platform::ThreadRoutine routine)
    : wxDialog(nullptr, wxID_ANY, "Dockgate", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      appIcon(artwork::LoadAppIcons()),
      checkTimer(this, CheckTimerId),
      context(context),
      modulePath(std::move(modulePath)),
      scheduler(*this, context, routine) {
  SetFont(DialogFont());
  CreateControls();

  Bind(wxEVT_BUTTON, &MainDialog::OnStart, this, wxID_OK);
  Bind(wxEVT_BUTTON, &MainDialog::OnCancel, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &MainDialog::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &MainDialog::OnCharHook, this);
  Bind(wxEVT_TIMER, &MainDialog::OnTimer, this, CheckTimerId);
  Bind(wxEVT_ICONIZE, &MainDialog::OnIconize, this);
  // A picture control has no window of its own on GTK: its clicks reach the dialog.
  Bind(wxEVT_CONTEXT_MENU, &MainDialog::OnBannerMenu, this);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { ShowAbout(); }, AboutCommand);
}

MainDialog::~MainDialog() {
  // A window destroyed without the Cancel command (a test, or the toolkit at exit) still must
  // not leave a worker running on it.
  ReleaseForExit();
}

void MainDialog::CreateControls() {
  // The template: 200 x 133 units; Start and Cancel at the bottom right, the banner across the
  // top, the event log between them.
  SetClientSize(ConvertDialogToPixels(wxSize(200, 133)));

  const wxBitmap bannerPicture = artwork::LoadBanner();
  // The picture control takes the picture's own size, as a static bitmap of a template does.
  banner = new wxStaticBitmap(
      this, wxID_ANY, bannerPicture, wxPoint(0, 0),
      bannerPicture.IsOk() ? bannerPicture.GetSize() : ConvertDialogToPixels(wxSize(200, 36)));

  const wxRect list = DialogRect(this, 7, 40, 186, 64);
  eventList = new wxListCtrl(this, EventListId, list.GetPosition(), list.GetSize(),
                             wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_NO_SORT_HEADER | wxBORDER_THEME);
  // The log is read, not worked with: Tab moves between the buttons only.
  eventList->DisableFocusFromKeyboard();

  const wxRect start = DialogRect(this, 87, 110, 50, 16);
  startButton = new wxButton(this, wxID_OK, "Start", start.GetPosition(), start.GetSize());
  const wxRect cancel = DialogRect(this, 143, 110, 50, 16);
  cancelButton = new wxButton(this, wxID_CANCEL, "Cancel", cancel.GetPosition(), cancel.GetSize());
  startButton->SetDefault();
  SetEscapeId(wxID_NONE);  // Escape is handled by OnCharHook, the shutdown included

  // No sizing border and no maximise box; the window manager is told the size is fixed too.
  const wxSize size = GetSize();
  SetSizeHints(size, size);
}

bool MainDialog::OnInitDialog() {
#if defined(__WXMSW__) && wxCHECK_VERSION(3, 1, 3)
  if (wxMenu* systemMenu = MSWGetSystemMenu()) {
    systemMenu->AppendSeparator();
    systemMenu->Append(AboutCommand, "&About dockgate...");
  }
#endif
  if (appIcon.IsOk()) SetIcons(appIcon);
  InitEventLog();

  if (modulePath.empty()) modulePath = platform::GetModuleFileName();
  FingerprintFile(modulePath, context.launcherFingerprint);
  gameFolder = GameFolderOf(modulePath);
  scheduler.SetGameFolder(gameFolder);

  AddLogEntry(ProductLine, LogIcon::Info);
  AddLogEntry(gameFolder, LogIcon::Info);

  // The flag is the scheduler's stop request: once the shutdown raises it, a transfer under
  // way is aborted at its next progress report.
  context.transfer = CreateTransferHandle(context.stopRequested);
  // Only ever beside the executable: without a known folder there are no settings (a bare
  // name would be looked up in whatever the current folder happens to be).
  const std::string launcherFolder = LauncherFolderOf(modulePath);
  if (!launcherFolder.empty()) {
    SetTransportSettings(LoadSettings(launcherFolder + SettingsFileName));
  }

  NotifyTrayIcon(TrayAction::Add);

  if (IsGameRunning()) {
    AddLogEntry("Freelancer is running", LogIcon::Warning);
    scheduler.SetStartEnabled(false);
  }
  startButton->SetFocus();
  return true;
}

void MainDialog::InitEventLog() {
  logImages.Create(LogPictureSize, LogPictureSize, true, LogPictureCount);
  const wxBitmap strip = artwork::LoadLogStrip();
  if (strip.IsOk()) {
    logImagesLoaded = logImages.Add(strip, artwork::LogMaskColour) >= 0 &&
                      logImages.GetImageCount() == LogPictureCount;
  }
  eventList->SetImageList(&logImages, wxIMAGE_LIST_SMALL);
  eventList->InsertColumn(0, "Subject", wxLIST_FORMAT_LEFT, SubjectColumnWidth);
}

int MainDialog::AddLogRow(const std::string& text, LogIcon icon) {
  const long count = eventList->GetItemCount();
  const int image = logImagesLoaded ? static_cast<int>(icon) : -1;
  const long row = eventList->InsertItem(count, ToDisplayText(text), image);
  if (row < 0) return 0;
  eventList->EnsureVisible(row);
  return static_cast<int>(row);
}

void MainDialog::EnableStartButton(bool enabled) {
  // A disabled control loses the keyboard focus on GTK and leaves it nowhere, which would
  // leave Escape and Enter without a receiver: Cancel takes it over.
  if (!enabled && wxWindow::FindFocus() == startButton) cancelButton->SetFocus();
  startButton->Enable(enabled);
}

unsigned MainDialog::ArmTimer(unsigned id, unsigned periodMs) {
  return checkTimer.Start(static_cast<int>(periodMs)) ? id : 0;
}

void MainDialog::KillTimer(unsigned /*id*/) { checkTimer.Stop(); }

bool MainDialog::RunOnUiThread(const std::function<void()>& task) {
  // The task lives on the worker's stack. The queued call runs it only while the worker still
  // waits for it: the worker marks the call abandoned, under the same lock, before it leaves.
  struct Call {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
  };
  auto call = std::make_shared<Call>();
  if (closing.load()) return false;

  CallAfter([this, call, &task] {
    std::lock_guard lock(call->mutex);
    if (call->abandoned || closing.load()) return;
    task();
    call->finished = true;
    call->done.notify_all();
  });

  std::unique_lock lock(call->mutex);
  while (!call->finished) {
    // A plain wait could hang: the window's thread may be waiting for this worker in the
    // shutdown and never take up the queued call.
    if (closing.load()) {
      call->abandoned = true;
      return false;
    }
    call->done.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void MainDialog::ReleaseForExit() {
  if (resourcesReleased) return;
  resourcesReleased = true;
  closing = true;

  scheduler.StopCheckTimer();
  const bool workerEnded = scheduler.StopWorker(WorkerStopTimeoutMs);
  if (!workerEnded) {
    // A check that did not stop in time still holds the transfer handle and reaches into this
    // window; nothing it uses may be released under it. End the process here, as it is: the
    // game's handles and the tray icon go with it, and the game itself runs on.
    std::_Exit(0);
  }
  if (context.transfer != nullptr) {
    curl_easy_cleanup(context.transfer);
    context.transfer = nullptr;
  }
  context.owner = nullptr;
  NotifyTrayIcon(TrayAction::Delete);
  CloseGameProcessHandles(ProgramGameProcess());
}

void MainDialog::ShutDown() {
  if (shutDown) return;
  shutDown = true;
  ReleaseForExit();
  Destroy();
}

bool MainDialog::NotifyTrayIcon(TrayAction action) {
  if (action == TrayAction::Add) {
    if (trayIcon != nullptr) return true;
    trayIcon = new LauncherTrayIcon(*this);
    const wxIcon icon = appIcon.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER);
    return icon.IsOk() && trayIcon->SetIcon(icon, ProductLine);
  }
  if (trayIcon == nullptr) return false;
  const bool removed = trayIcon->RemoveIcon();
  // Deleted once the events already queued for it have been handled.
  trayIcon->Destroy();
  trayIcon = nullptr;
  return removed;
}

void MainDialog::OnTrayNotify(wxEventType mouseEvent) {
  if (shutDown) return;
  if (mouseEvent == wxEVT_TASKBAR_LEFT_DCLICK) {
    restoring = hiddenWhileMinimised || IsIconized();
    hiddenWhileMinimised = false;
    Show(true);
    Iconize(false);
    Raise();
  } else if (mouseEvent == wxEVT_TASKBAR_RIGHT_DOWN) {
    Hide();
  }
}

void MainDialog::ShowAbout() {
  if (shutDown) return;
  AboutDialog about(this);
  about.ShowModal();
}

void MainDialog::OnStart(wxCommandEvent&) {
  if (startButton->IsEnabled()) scheduler.StartCheck();
}

void MainDialog::OnCancel(wxCommandEvent&) { ShutDown(); }

void MainDialog::OnClose(wxCloseEvent&) { ShutDown(); }

void MainDialog::OnCharHook(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
      ShutDown();
      return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      // Enter always means the default button, Start; a disabled Start takes no command.
      if (startButton->IsEnabled()) scheduler.StartCheck();
      return;
    case WXK_F1:
      ShowAbout();
      return;
    default:
      event.Skip();
  }
}

void MainDialog::OnTimer(wxTimerEvent& event) {
  scheduler.OnCheckTimer(static_cast<unsigned>(event.GetId()));
}

void MainDialog::OnIconize(wxIconizeEvent& event) {
  event.Skip();
  // GTK also reports state changes of a window that is hidden (it is no longer minimised once
  // unmapped); they are no doing of the player.
  if (!IsShown()) return;
  if (!event.IsIconized()) {
    restoring = false;
    return;
  }
  if (restoring) {
    // A window hidden while minimised is mapped minimised again by GTK when the tray brings
    // it back: no new minimise by the player; finish the restore.
    Iconize(false);
    return;
  }
  // Into the tray only when there is a tray to come back from; without one the window stays
  // minimised, reachable from the taskbar.
  if (trayIcon != nullptr && trayIcon->IsIconInstalled() && wxTaskBarIcon::IsAvailable()) {
    hiddenWhileMinimised = true;
    // After the window manager has finished minimising: a window hidden while the manager is
    // still unmapping it for the minimise is mapped back by the toolkit.
    CallAfter([this] {
      if (hiddenWhileMinimised && IsIconized()) Hide();
    });
  }
}

void MainDialog::OnBannerMenu(wxContextMenuEvent& event) {
  const wxPoint at = event.GetPosition();
  if (at != wxDefaultPosition && !banner->GetScreenRect().Contains(at)) {
    event.Skip();
    return;
  }
  wxMenu menu;
  menu.Append(AboutCommand, "&About dockgate...");
  PopupMenu(&menu);
}

}  // namespace dockgate
