// The toolkit's set-up for window tests and the shared helpers.
#include "WxTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <curl/curl.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>

namespace dockgate::testsupport {

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    RunPending();
    wxMilliSleep(5);
  }
  return true;
}

void RunPending() {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  for (int i = 0; i < 1000 && loop->Pending(); ++i) loop->Dispatch();
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

Installation::Installation()
    : winePrefix("WINEPREFIX", folder / "prefix"), lockFolder("XDG_RUNTIME_DIR", folder / "run") {
  std::filesystem::create_directories(folder.Dir() / "prefix");
  std::filesystem::create_directories(folder.Dir() / "run");
  std::filesystem::permissions(folder.Dir() / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  folder.Write("Game/EXE/dockgate", "stand-in for the launcher's executable\n");
}

void Installation::WriteSettings(const std::string& url, const std::string& credentials) const {
  folder.Write("Game/EXE/dockgate.ini",
               "checkServerUrl=" + url + "\ncheckServerCredentials=" + credentials + "\n");
}

void Installation::WriteSignature() const {
  // 35 characters and the NUL: the 36 bytes that the game writes.
  folder.Write("prefix/user.reg", UserRegWithSignature("\"0123456789ABCDEF0123456789ABCDEF012\""));
}

void WindowTest::SetUp() { installation = std::make_unique<Installation>(); }

void WindowTest::TearDown() {
  if (window.get() != nullptr) {
    window->ShutDown();
    RunUntil([&] { return WindowGone(); });
  }
  // Let deferred deletions (the tray icon, closed dialogs) happen before the next test.
  RunPending();
  installation.reset();
}

MainDialog& WindowTest::OpenWindow(platform::ThreadRoutine routine) {
  auto* dialog = new MainDialog(context, installation->ModulePath(), routine);
  window = dialog;
  dialog->OnInitDialog();
  dialog->CentreOnScreen();
  dialog->Show(true);
  RunUntil([&] { return dialog->IsShownOnScreen(); });
  return *dialog;
}

bool WindowTest::WaitForFocus() {
  window->Raise();
  return RunUntil([&] {
    wxWindow* focus = wxWindow::FindFocus();
    return focus != nullptr && wxGetTopLevelParent(focus) == window.get();
  });
}

bool WindowTest::SaveScreenshot(const std::string& name) {
  return SaveWindowPicture(*window, name);
}

bool SaveWindowPicture(wxWindow& shown, const std::string& name) {
  shown.Raise();
  shown.Update();
  RunPending();
  wxMilliSleep(200);  // the X server draws asynchronously; this only affects the picture
  RunPending();
  // Window contents cannot be read back through a window's own DC on GTK 3; the screen's can.
  const wxRect area = shown.GetScreenRect();
  wxBitmap picture(area.GetSize(), 24);
  wxMemoryDC memory(picture);
  wxScreenDC screen;
  if (!memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y)) return false;
  memory.SelectObject(wxNullBitmap);
  std::filesystem::create_directories(DOCKGATE_SCREENSHOT_DIR);
  return picture.SaveFile(std::string(DOCKGATE_SCREENSHOT_DIR) + "/" + name, wxBITMAP_TYPE_PNG);
}

int LauncherWindows() {
  FILE* out = popen("xwininfo -root -tree 2>/dev/null", "r");
  if (out == nullptr) return -1;
  int count = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    if (std::string(line).find("\"Dockgate\": (") != std::string::npos) ++count;
  }
  pclose(out);
  return count;
}

namespace {

// A failed toolkit assertion fails the test instead of opening a dialog that nobody answers.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line)
      << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

}  // namespace
}  // namespace dockgate::testsupport

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (the build's test discovery) needs no display and no toolkit.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  wxApp::SetInstance(new wxApp);
  wxInitializer toolkit(argc, argv);
  if (!toolkit.IsOk()) {
    std::fprintf(stderr, "window tests: the toolkit cannot start (no X display?)\n");
    return 1;
  }
  wxSetAssertHandler(dockgate::testsupport::FailOnAssert);
  wxInitAllImageHandlers();
  curl_global_init(CURL_GLOBAL_ALL);
  int result = 0;
  {
    // Events are dispatched by the tests themselves, through this loop.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  curl_global_cleanup();
  return result;
}
