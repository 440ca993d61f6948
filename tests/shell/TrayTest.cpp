// The tray icon on an X server with a tray host: hide and restore, and minimising into it.
#include <gtest/gtest.h>

#include "WxTestSupport.h"

namespace dockgate::testsupport {
namespace {

class TrayWindow : public WindowTest {
 protected:
  // Polls until the toolkit reports a tray and the dialog's icon is installed. It uses EXPECT
  // rather than ASSERT, so without a tray host the dialog is still returned and the test's later
  // checks fail.
  MainDialog& OpenWithTray() {
    MainDialog& dialog = OpenWindow();
    EXPECT_TRUE(RunUntil([&] {
      return wxTaskBarIcon::IsAvailable() && dialog.TrayIcon() != nullptr &&
             dialog.TrayIcon()->IsIconInstalled();
    })) << "no tray host";
    return dialog;
  }

  // What the tray icon reports for a mouse event on it.
  void TrayMouse(MainDialog& dialog, wxEventType type) {
    // The event is built by hand and sent straight to the icon, skipping the tray host; RunPending
    // then runs whatever its handlers queued.
    wxTaskBarIconEvent event(type, dialog.TrayIcon());
    dialog.TrayIcon()->ProcessEvent(event);
    RunPending();
  }
};

TEST_F(TrayWindow, RightButtonHidesAndDoubleClickRestores) {
  MainDialog& dialog = OpenWithTray();
  ASSERT_TRUE(dialog.IsShown());

  // A press and release pair is a single click.
  TrayMouse(dialog, wxEVT_TASKBAR_LEFT_DOWN);  // a single click does nothing
  TrayMouse(dialog, wxEVT_TASKBAR_LEFT_UP);
  EXPECT_TRUE(dialog.IsShown());

  TrayMouse(dialog, wxEVT_TASKBAR_RIGHT_DOWN);
  EXPECT_FALSE(dialog.IsShown());
  // A second right click must not toggle the window back.
  TrayMouse(dialog, wxEVT_TASKBAR_RIGHT_DOWN);  // hidden stays hidden
  EXPECT_FALSE(dialog.IsShown());

  TrayMouse(dialog, wxEVT_TASKBAR_LEFT_DCLICK);
  EXPECT_TRUE(dialog.IsShown());
  EXPECT_FALSE(dialog.IsIconized());
  EXPECT_TRUE(WaitForFocus()) << "the restored window is not active";
}

TEST_F(TrayWindow, MinimisingHidesIntoTheTrayAndDoubleClickBringsItBack) {
  MainDialog& dialog = OpenWithTray();
  int iconizeEvents = 0;
  // Skip keeps the dialog's own minimise handling running; the count only feeds the failure
  // message.
  dialog.Bind(wxEVT_ICONIZE, [&](wxIconizeEvent& event) {
    ++iconizeEvents;
    event.Skip();
  });
  dialog.Iconize(true);
  // Hiding follows the minimise asynchronously, so it is polled.
  ASSERT_TRUE(RunUntil([&] { return !dialog.IsShown(); }))
      << "minimise events " << iconizeEvents << ", iconized " << dialog.IsIconized();

  TrayMouse(dialog, wxEVT_TASKBAR_LEFT_DCLICK);
  EXPECT_TRUE(dialog.IsShown());
  // Leaving the minimised state reaches the screen later than IsShown does.
  ASSERT_TRUE(RunUntil([&] { return !dialog.IsIconized() && dialog.IsShownOnScreen(); }))
      << "iconized " << dialog.IsIconized() << ", shown on screen " << dialog.IsShownOnScreen();
  EXPECT_TRUE(WaitForFocus());
}

TEST_F(TrayWindow, ShutDownRemovesTheIcon) {
  MainDialog& dialog = OpenWithTray();
  wxTaskBarIcon* icon = dialog.TrayIcon();
  ASSERT_TRUE(icon->IsIconInstalled());
  dialog.ShutDown();
  // The icon pointer clears at once, but deleting the window is deferred until events run.
  EXPECT_EQ(dialog.TrayIcon(), nullptr);
  ASSERT_TRUE(RunUntil([&] { return WindowGone(); }));
}

}  // namespace
}  // namespace dockgate::testsupport
