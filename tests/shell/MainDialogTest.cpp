// The main window on a real X server with a window manager: layout, the event log, keys,
// the About box, the game probe at start-up, minimising without a tray, and the single
// instance with real launcher processes.
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "WxTestSupport.h"
#include "shell/AboutDialog.h"
#include "shell/LauncherPaths.h"

namespace dockgate::testsupport {
namespace {

std::vector<std::string> RowTexts(const wxListCtrl& list) {
  std::vector<std::string> texts;
  for (long row = 0; row < list.GetItemCount(); ++row) {
    texts.push_back(list.GetItemText(row).ToStdString());
  }
  return texts;
}

int RowImage(const wxListCtrl& list, long row) {
  wxListItem item;
  item.SetId(row);
  item.SetMask(wxLIST_MASK_IMAGE);
  EXPECT_TRUE(list.GetItem(item));
  return item.GetImage();
}

// --- the folders derived from the launcher's own path ---------------------------------------

struct PathCase {
  const char* modulePath;
  const char* launcherFolder;
  const char* gameFolder;
};

class LauncherPathsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(LauncherPathsTest, TwoCutsGiveTheParentOfTheLaunchersFolder) {
  EXPECT_EQ(LauncherFolderOf(GetParam().modulePath), GetParam().launcherFolder);
  EXPECT_EQ(GameFolderOf(GetParam().modulePath), GetParam().gameFolder);
}

std::string PathCaseName(const ::testing::TestParamInfo<PathCase>& info) {
  static const char* const names[] = {"GameExeFolder", "ExeBelowRoot", "RootFolder", "NoFolder",
                                      "Empty"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Paths, LauncherPathsTest,
                         ::testing::Values(PathCase{"/games/Freelancer/EXE/dockgate",
                                                    "/games/Freelancer/EXE/", "/games/Freelancer/"},
                                           PathCase{"/EXE/dockgate", "/EXE/", "/"},
                                           PathCase{"/dockgate", "/",
                                                    ""},  // launcher in the root folder
                                           PathCase{"dockgate", "", ""}, PathCase{"", "", ""}),
                         PathCaseName);

// --- start-up and layout --------------------------------------------------------------------

using MainWindow = WindowTest;

// Presses Enter, then a marker key handled after it: once the marker has arrived, Enter has
// been handled too. False when the marker never arrived.
bool PressEnterAndWaitUntilHandled(MainDialog& dialog) {
  wxUIActionSimulator keys;
  keys.Char(WXK_RETURN);
  // The handler stays bound to the window after this returns, so it owns its flag.
  auto markerSeen = std::make_shared<bool>(false);
  dialog.Bind(wxEVT_CHAR_HOOK, [markerSeen](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_F5) *markerSeen = true;
    event.Skip();
  });
  keys.Char(WXK_F5);
  return RunUntil([&] { return *markerSeen; });
}

TEST_F(MainWindow, StartUpWritesTheProductLineAndTheGameFolder) {
  MainDialog& dialog = OpenWindow();
  EXPECT_EQ(RowTexts(*dialog.EventList()),
            (std::vector<std::string>{"Nadir Dockgate 1.04", installation->GameFolder()}));
  EXPECT_EQ(RowImage(*dialog.EventList(), 0), static_cast<int>(LogIcon::Info));
  EXPECT_EQ(RowImage(*dialog.EventList(), 1), static_cast<int>(LogIcon::Info));
  EXPECT_EQ(dialog.GameFolder(), installation->GameFolder());
  EXPECT_EQ(context.launcherFingerprint.size(), 32u);
  EXPECT_NE(context.transfer, nullptr);
  EXPECT_TRUE(dialog.StartButton()->IsEnabled());
}

TEST_F(MainWindow, LayoutFollowsTheTemplateInDialogUnits) {
  MainDialog& dialog = OpenWindow();
  EXPECT_EQ(dialog.GetTitle(), "Dockgate");

  // One dialog unit across is a quarter of the font's average character width, one down an
  // eighth of its height: compare every control with the template through the client size.
  const wxSize client = dialog.GetClientSize();
  const double ux = client.x / 200.0;
  const double uy = client.y / 133.0;
  struct Expected {
    wxWindow* control;
    int x, y, width, height;
  };
  for (const Expected& e : {Expected{dialog.StartButton(), 87, 110, 50, 16},
                            Expected{dialog.CancelButton(), 143, 110, 50, 16},
                            Expected{dialog.EventList(), 7, 40, 186, 64}}) {
    const wxRect rect = e.control->GetRect();
    SCOPED_TRACE(e.control->GetLabel().ToStdString());
    EXPECT_NEAR(rect.x, e.x * ux, 2.0);
    EXPECT_NEAR(rect.y, e.y * uy, 2.0);
    EXPECT_NEAR(rect.width, e.width * ux, 2.0);
    EXPECT_NEAR(rect.height, e.height * uy, 2.0);
  }
  // With the dialog font's 6 x 13 base units the banner spans the window, as on the desktop
  // the template was drawn for.
  EXPECT_EQ(dialog.Banner()->GetRect(), wxRect(0, 0, 300, 58));
  EXPECT_EQ(client, wxSize(300, 216));
  EXPECT_EQ(dialog.StartButton()->GetLabel(), "Start");
  EXPECT_EQ(dialog.CancelButton()->GetLabel(), "Cancel");
  EXPECT_EQ(dialog.GetDefaultItem(), dialog.StartButton());
}

TEST_F(MainWindow, CannotBeResizedOrMaximised) {
  MainDialog& dialog = OpenWindow();
  EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));
  EXPECT_FALSE(dialog.HasFlag(wxMAXIMIZE_BOX));
  EXPECT_TRUE(dialog.HasFlag(wxMINIMIZE_BOX));
  EXPECT_EQ(dialog.GetMinSize(), dialog.GetMaxSize());
  const wxSize client = dialog.GetClientSize();
  dialog.SetSize(dialog.GetSize() + wxSize(80, 60));
  RunPending();
  EXPECT_EQ(dialog.GetClientSize(), client);
}

TEST_F(MainWindow, EventLogHasOneFixedSubjectColumnWithoutSortingOrEditing) {
  MainDialog& dialog = OpenWindow();
  wxListCtrl& list = *dialog.EventList();
  EXPECT_TRUE(list.InReportView());
  ASSERT_EQ(list.GetColumnCount(), 1);
  wxListItem column;
  column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT);
  ASSERT_TRUE(list.GetColumn(0, column));
  EXPECT_EQ(column.GetText(), "Subject");
  EXPECT_EQ(column.GetAlign(), wxLIST_FORMAT_LEFT);
  EXPECT_EQ(list.GetColumnWidth(0), 259);
  EXPECT_TRUE(list.HasFlag(wxLC_NO_SORT_HEADER));
  EXPECT_FALSE(list.HasFlag(wxLC_EDIT_LABELS));
  EXPECT_TRUE(list.HasFlag(wxLC_SINGLE_SEL));
}

// --- the event log ----------------------------------------------------------------------------

TEST_F(MainWindow, EveryRowShowsThePictureOfItsLogIcon) {
  MainDialog& dialog = OpenWindow();
  ASSERT_TRUE(dialog.HasLogImages());
  wxImageList* images = dialog.EventList()->GetImageList(wxIMAGE_LIST_SMALL);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->GetImageCount(), 8);
  EXPECT_EQ(images->GetSize(), wxSize(16, 16));

  const long first = dialog.EventList()->GetItemCount();
  for (int icon = 0; icon < 8; ++icon) {
    const int row =
        dialog.AddLogEntry("picture " + std::to_string(icon), static_cast<LogIcon>(icon));
    EXPECT_EQ(row, first + icon);
    EXPECT_EQ(RowImage(*dialog.EventList(), row), icon);
  }

  // Magenta is the mask: the corners of the Ok disc are transparent, its centre is not.
  const wxBitmap ok = images->GetBitmap(static_cast<int>(LogIcon::Ok));
  ASSERT_TRUE(ok.IsOk());
  const wxImage picture = ok.ConvertToImage();
  ASSERT_TRUE(picture.HasMask() || picture.HasAlpha());
  auto transparent = [&](int x, int y) {
    return picture.HasAlpha() ? picture.GetAlpha(x, y) == 0 : picture.IsTransparent(x, y);
  };
  EXPECT_TRUE(transparent(0, 0));
  EXPECT_FALSE(transparent(8, 8));
}

TEST_F(MainWindow, RowsKeepTheirTextsAndTheNewestRowIsFullyVisible) {
  MainDialog& dialog = OpenWindow();
  wxListCtrl& list = *dialog.EventList();
  const std::vector<std::string> texts = {
      "", "Recieved data", "Recieved data", "Grüße aus Köln",
      "A text much wider than the column of two hundred and fifty-nine pixels, kept whole"};
  for (const std::string& text : texts) dialog.AddLogEntry(text, LogIcon::Warning);
  for (int i = 0; i < 40; ++i) dialog.AddLogEntry("Check is running...", LogIcon::Warning);
  const int last = dialog.AddLogEntry("the newest row", LogIcon::Ok);
  RunPending();

  const long rowCount = list.GetItemCount();
  ASSERT_EQ(rowCount, static_cast<long>(2 + texts.size() + 41));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(list.GetItemText(static_cast<long>(2 + i)), wxString::FromUTF8(texts[i]));
  }
  EXPECT_EQ(last, rowCount - 1);
  EXPECT_EQ(RowImage(list, 2), static_cast<int>(LogIcon::Warning));  // the empty row

  wxRect rect;
  ASSERT_TRUE(list.GetItemRect(last, rect));
  const wxRect client(list.GetClientSize());
  EXPECT_TRUE(client.Contains(rect.GetTopLeft())) << rect.y;
  EXPECT_TRUE(client.Contains(wxPoint(rect.x, rect.GetBottom()))) << rect.GetBottom();
  EXPECT_GT(list.GetTopItem(), 0);
}

// --- keys and commands -----------------------------------------------------------------------

// Start without the game's registry key writes one error row and starts nothing, which makes
// it a harmless way to see whether Start was pressed.
constexpr const char* NoKeyRow = "Freelancer installkey not found!!!";

TEST_F(MainWindow, EnterPressesStartWhileItIsEnabled) {
  MainDialog& dialog = OpenWindow();
  ASSERT_TRUE(WaitForFocus());
  wxUIActionSimulator keys;
  keys.Char(WXK_RETURN);
  ASSERT_TRUE(RunUntil([&] { return dialog.EventList()->GetItemCount() == 3; }));
  EXPECT_EQ(dialog.EventList()->GetItemText(2), NoKeyRow);
  EXPECT_EQ(RowImage(*dialog.EventList(), 2), static_cast<int>(LogIcon::Error));
  EXPECT_TRUE(dialog.StartButton()->IsEnabled());
  EXPECT_FALSE(dialog.Scheduler().TimerArmed());
}

TEST_F(MainWindow, EnterDoesNothingWhileStartIsDisabled) {
  MainDialog& dialog = OpenWindow();
  ASSERT_TRUE(WaitForFocus());
  dialog.Scheduler().SetStartEnabled(false);
  EXPECT_FALSE(dialog.StartButton()->IsEnabled());
  ASSERT_TRUE(PressEnterAndWaitUntilHandled(dialog));
  EXPECT_EQ(dialog.EventList()->GetItemCount(), 2);
  EXPECT_FALSE(WindowGone());
}

TEST_F(MainWindow, ClickOnStartPressesStart) {
  MainDialog& dialog = OpenWindow();
  ASSERT_TRUE(WaitForFocus());
  wxUIActionSimulator mouse;
  mouse.MouseMove(dialog.StartButton()->GetScreenRect().GetPosition() + wxPoint(10, 8));
  mouse.MouseClick();
  ASSERT_TRUE(RunUntil([&] { return dialog.EventList()->GetItemCount() == 3; }));
  EXPECT_EQ(dialog.EventList()->GetItemText(2), NoKeyRow);
}

TEST_F(MainWindow, EscapeShutsDown) {
  MainDialog& dialog = OpenWindow();
  ASSERT_TRUE(WaitForFocus());
  ASSERT_NE(context.transfer, nullptr);
  wxUIActionSimulator keys;
  keys.Char(WXK_ESCAPE);
  ASSERT_TRUE(RunUntil([&] { return WindowGone(); }));
  EXPECT_EQ(context.transfer, nullptr);  // released by the shutdown
  (void)dialog;
}

TEST_F(MainWindow, CancelButtonShutsDown) {
  MainDialog& dialog = OpenWindow();
  ASSERT_TRUE(WaitForFocus());
  wxUIActionSimulator mouse;
  mouse.MouseMove(dialog.CancelButton()->GetScreenRect().GetPosition() + wxPoint(10, 8));
  mouse.MouseClick();
  ASSERT_TRUE(RunUntil([&] { return WindowGone(); }));
  EXPECT_EQ(context.transfer, nullptr);
}

TEST_F(MainWindow, CloseBoxShutsDown) {
  MainDialog& dialog = OpenWindow();
  // What the close box, Alt+F4 and the window manager's Close send.
  dialog.Close();
  ASSERT_TRUE(RunUntil([&] { return WindowGone(); }));
  EXPECT_EQ(context.transfer, nullptr);
}

TEST_F(MainWindow, ShutDownTwiceIsHarmless) {
  MainDialog& dialog = OpenWindow();
  dialog.ShutDown();
  dialog.ShutDown();
  EXPECT_TRUE(dialog.IsShutDown());
  ASSERT_TRUE(RunUntil([&] { return WindowGone(); }));
}

// --- the About box ------------------------------------------------------------------------------

TEST_F(MainWindow, F1OpensTheAboutBoxOverTheWindow) {
  MainDialog& dialog = OpenWindow();
  ASSERT_TRUE(WaitForFocus());

  // The About box is modal: a timer looks at it from inside its loop and closes it.
  std::string title;
  std::vector<std::string> texts;
  wxSize clientSize;
  bool wasModal = false;
  int ticksWhileOpen = 0;
  wxTimer look;
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* about = dynamic_cast<AboutDialog*>(top);
      if (about == nullptr || !about->IsModal()) continue;
      // Timers keep firing while it is open; the first ticks give it time to be drawn.
      if (++ticksWhileOpen < 10 || !about->IsShownOnScreen()) return;
      title = about->GetTitle().ToStdString();
      clientSize = about->GetClientSize();
      wasModal = true;
      for (wxWindow* child : about->GetChildren()) {
        if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxButton*>(child)) {
          texts.push_back(child->GetLabel().ToStdString());
        }
      }
      look.Stop();
      SaveWindowPicture(*about, "about-box.png");
      about->EndModal(wxID_OK);
      return;
    }
  });
  look.Start(50);
  // The safety net: a modal loop that nobody closes would hang the test.
  wxTimer safety;
  safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* top : wxTopLevelWindows) {
      if (auto* about = dynamic_cast<AboutDialog*>(top); about != nullptr && about->IsModal()) {
        about->EndModal(wxID_CANCEL);
      }
    }
  });
  safety.StartOnce(15000);

  wxUIActionSimulator keys;
  keys.Char(WXK_F1);
  ASSERT_TRUE(RunUntil([&] { return wasModal; }));
  safety.Stop();
  EXPECT_EQ(title, "About dockgate");
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Nadir Dockgate 1.04", "Copyright (C) 2005 Nadir", "OK"}));
  // 235 x 55 units with the main window's unit size.
  const wxSize mainClient = dialog.GetClientSize();
  EXPECT_NEAR(clientSize.x, 235.0 * mainClient.x / 200.0, 3.0);
  EXPECT_NEAR(clientSize.y, 55.0 * mainClient.y / 133.0, 3.0);
  EXPECT_GE(ticksWhileOpen, 3);
  EXPECT_FALSE(WindowGone());
}

TEST_F(MainWindow, RightClickOnTheBannerOffersTheAboutItem) {
  MainDialog& dialog = OpenWindow();
  ASSERT_TRUE(WaitForFocus());
  // The menu runs its own loop; a timer looks at it from there and dismisses it.
  std::vector<std::string> items;
  bool dismissed = false;
  wxUIActionSimulator input;
  dialog.Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    if (wxMenu* menu = event.GetMenu()) {
      for (const wxMenuItem* item : menu->GetMenuItems()) {
        items.push_back(item->GetItemLabel().ToStdString());
      }
    }
    event.Skip();
  });
  wxTimer dismiss;
  dismiss.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (items.empty() || dismissed) return;
    dismissed = true;
    input.Char(WXK_ESCAPE);
  });
  dismiss.Start(100);
  input.MouseMove(dialog.Banner()->GetScreenRect().GetPosition() + wxPoint(40, 20));
  input.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(RunUntil([&] { return dismissed; }));
  RunUntil([&] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(items, (std::vector<std::string>{"&About dockgate..."}));
  EXPECT_FALSE(WindowGone()) << "Escape in the menu reached the window";
}

// --- the game already running ---------------------------------------------------------------

TEST_F(MainWindow, GameRunningAtStartUpDisablesStartForTheWholeRun) {
  const std::string record = installation->Folder() / "game-record.txt";
  const pid_t game = fork();
  ASSERT_GE(game, 0);
  if (game == 0) {
    setenv("DOCKGATE_TESTGAME_RECORD", record.c_str(), 1);
    setenv("DOCKGATE_TESTGAME_SECONDS", "60", 1);
    execl(DOCKGATE_TESTGAME, DOCKGATE_TESTGAME, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The record appears once the game holds its mutex.
  const bool started = RunUntil([&] { return std::filesystem::exists(record); });

  if (started) {
    MainDialog& dialog = OpenWindow();
    EXPECT_EQ(RowTexts(*dialog.EventList()),
              (std::vector<std::string>{"Nadir Dockgate 1.04", installation->GameFolder(),
                                        "Freelancer is running"}));
    EXPECT_EQ(RowImage(*dialog.EventList(), 2), static_cast<int>(LogIcon::Warning));
    EXPECT_FALSE(dialog.StartButton()->IsEnabled());
    EXPECT_FALSE(dialog.Scheduler().StartEnabled());
    // Enter is refused while Start is disabled.
    ASSERT_TRUE(WaitForFocus());
    ASSERT_TRUE(PressEnterAndWaitUntilHandled(dialog));
    EXPECT_EQ(dialog.EventList()->GetItemCount(), 3);
  }
  kill(game, SIGTERM);
  int status = 0;
  waitpid(game, &status, 0);
  ASSERT_TRUE(started) << "the stand-in game did not start";
}

// --- minimising without a tray ------------------------------------------------------------------

TEST_F(MainWindow, WithoutATrayMinimisingLeavesTheWindowMinimised) {
  MainDialog& dialog = OpenWindow();
  ASSERT_FALSE(wxTaskBarIcon::IsAvailable());
  bool iconized = false;
  dialog.Bind(wxEVT_ICONIZE, [&](wxIconizeEvent& event) {
    if (event.IsIconized()) iconized = true;
    event.Skip();
  });
  dialog.Iconize(true);
  ASSERT_TRUE(RunUntil([&] { return iconized; }));
  RunPending();
  EXPECT_TRUE(dialog.IsShown());
  EXPECT_TRUE(dialog.IsIconized());
}

// --- one launcher at a time --------------------------------------------------------------------

pid_t StartLauncher() {
  const pid_t child = fork();
  if (child == 0) {
    execl(DOCKGATE_LAUNCHER, DOCKGATE_LAUNCHER, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

TEST_F(MainWindow, SecondLauncherEndsAtOnceAndLeavesTheFirstAlone) {
  // The launchers use the private lock folder of this test's Installation.
  const pid_t first = StartLauncher();
  ASSERT_GT(first, 0);
  const bool firstShown = RunUntil([] { return LauncherWindows() == 1; });

  int secondStatus = -1;
  if (firstShown) {
    const pid_t second = StartLauncher();
    ASSERT_GT(second, 0);
    const bool secondEnded =
        RunUntil([&] { return waitpid(second, &secondStatus, WNOHANG) == second; });
    if (!secondEnded) {
      kill(second, SIGKILL);
      waitpid(second, &secondStatus, 0);
    }
    EXPECT_TRUE(secondEnded);
    EXPECT_TRUE(WIFEXITED(secondStatus));
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first launcher has ended";
    EXPECT_EQ(LauncherWindows(), 1);
  }
  kill(first, SIGTERM);
  waitpid(first, nullptr, 0);
  ASSERT_TRUE(firstShown) << "the first launcher's window did not appear";
}

}  // namespace
}  // namespace dockgate::testsupport
