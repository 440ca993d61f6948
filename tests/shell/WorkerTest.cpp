// The window with real check runs against a loopback server: a whole check course (and its
// screenshot), and the shutdown while a run is under way. Run under ThreadSanitizer too.
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <wx/uiaction.h>

#include "WxTestSupport.h"
#include "platform/Thread.h"

namespace dockgate::testsupport {
namespace {

constexpr const char* CheckPath = "/dockgate/checkclient.exe";
constexpr const char* Credentials = "dXNlcjpwYXNzd29yZA==";  // user:password

// A check server on 127.0.0.1 with canned documents. The check list can be held back until
// the test releases it, as a slow server would.
class LoopbackServer {
 public:
  LoopbackServer() {
    server.Get(CheckPath, [this](const httplib::Request&, httplib::Response& response) {
      listRequested = true;
      if (holdList) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [&] { return !holdList; });
      }
      response.set_content(checkList, "text/xml");
    });
    server.Post(CheckPath, [this](const httplib::Request&, httplib::Response& response) {
      reportReceived = true;
      response.set_content(answer, "text/xml");
    });
    server.Get("/files/shiparch.ini", [this](const httplib::Request&, httplib::Response& response) {
      fileRequested = true;
      if (holdFile) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [&] { return !holdFile; });
      }
      response.set_content("[Ship]\nnickname = li_elite\n", "application/octet-stream");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~LoopbackServer() {
    Release();
    server.stop();
    thread.join();
  }

  std::string Url(const std::string& path = CheckPath) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  void HoldCheckList() { holdList = true; }
  void HoldFile() { holdFile = true; }
  void Release() {
    std::lock_guard lock(mutex);
    holdList = false;
    holdFile = false;
    released.notify_all();
  }
  bool ListRequested() const { return listRequested; }
  bool FileRequested() const { return fileRequested; }
  bool ReportReceived() const { return reportReceived; }
  bool Holding() const { return holdList || holdFile; }

  std::string checkList =
      "<checklist><hashlist><file>DATA\\SHIPS\\shiparch.ini</file>"
      "<file>DATA\\INTERFACE\\infocards.txt</file></hashlist></checklist>";
  std::string answer;

 private:
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable released;
  std::atomic<bool> holdList{false};
  std::atomic<bool> holdFile{false};
  std::atomic<bool> listRequested{false};
  std::atomic<bool> fileRequested{false};
  std::atomic<bool> reportReceived{false};
};

// The real check run, counted, so that a test can tell whether a worker still runs.
std::atomic<int> runningWorkers{0};

std::uint32_t CountedCheckRun(void* context) {
  ++runningWorkers;
  const std::uint32_t result = CheckRun(context);
  --runningWorkers;
  return result;
}

// A run that only writes rows, as fast as the window takes them, until the shutdown.
std::uint32_t RowFlood(void* context) {
  ++runningWorkers;
  auto& checkContext = *static_cast<CheckContext*>(context);
  for (int i = 0; i < 200000 && !checkContext.stopRequested->load(); ++i) {
    checkContext.owner->AddLogEntry("row " + std::to_string(i), LogIcon::Busy);
  }
  --runningWorkers;
  return 1;
}

class WorkerWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    installation->WriteSignature();
    installation->WriteSettings(server.Url(), Credentials);
  }

  void PressStart() {
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(window->StartButton());
    window->StartButton()->ProcessWindowEvent(click);
  }

  bool HasRow(const std::string& text) const {
    return window->EventList()->FindItem(-1, wxString::FromUTF8(text)) != wxNOT_FOUND;
  }

  void AnswerFailedWithOneRepair() {
    server.answer =
        "<checkanswer><checkresult>failed</checkresult><urllist>"
        "<url path=\"DATA\\SHIPS\\shiparch.ini\">" +
        server.Url("/files/shiparch.ini") + "</url></urllist></checkanswer>";
  }

  LoopbackServer server;
};

TEST_F(WorkerWindow, WholeCheckCourseIsShownRowByRow) {
  AnswerFailedWithOneRepair();
  installation->Folder().Write("Game/DATA/SHIPS/shiparch.ini", "damaged\n");
  MainDialog& dialog = OpenWindow(&CountedCheckRun);

  PressStart();
  EXPECT_FALSE(dialog.StartButton()->IsEnabled());
  EXPECT_TRUE(dialog.Scheduler().TimerArmed());
  ASSERT_TRUE(RunUntil([&] {
    std::uint32_t exitCode = 0;
    return platform::GetExitCodeThread(dialog.Scheduler().WorkerThread(), &exitCode) &&
           exitCode != platform::StillActive;
  }));
  RunPending();

  struct Row {
    std::string text;
    LogIcon icon;
  };
  const std::vector<Row> expected = {
      {"Nadir Dockgate 1.04", LogIcon::Info},
      {installation->GameFolder(), LogIcon::Info},
      {"Freelancer installkey found", LogIcon::Info},
      {"Connecting to Nadir Central 24/7", LogIcon::Send},
      {"Recieved data", LogIcon::Receive},
      {"Recieved data is ok", LogIcon::Ok},
      {"File DATA\\INTERFACE\\infocards.txt not found!!!", LogIcon::Error},
      {"Sending data to Nadir Central 24/7", LogIcon::Send},
      {"Check failed", LogIcon::Error},
      {"Downloading shiparch.ini", LogIcon::Download},
  };
  wxListCtrl& list = *dialog.EventList();
  ASSERT_EQ(list.GetItemCount(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(list.GetItemText(static_cast<long>(i)), wxString::FromUTF8(expected[i].text));
    wxListItem item;
    item.SetId(static_cast<long>(i));
    item.SetMask(wxLIST_MASK_IMAGE);
    ASSERT_TRUE(list.GetItem(item));
    EXPECT_EQ(item.GetImage(), static_cast<int>(expected[i].icon));
  }
  EXPECT_EQ(ReadWholeFile(installation->Folder() / "Game/DATA/SHIPS/shiparch.ini"),
            "[Ship]\nnickname = li_elite\n");
  // The series goes on: the timer stays armed for the next run, Start stays disabled.
  EXPECT_TRUE(dialog.Scheduler().TimerArmed());
  EXPECT_FALSE(dialog.StartButton()->IsEnabled());

  // For a person to look at; the test does not judge the picture.
  SaveScreenshot("main-window-after-check.png");
}

// The server holds back one answer; the shutdown comes while the run waits for it.
enum class SlowStep { CheckList, RepairDownload };

class SlowServerShutdown : public WorkerWindow, public ::testing::WithParamInterface<SlowStep> {};

TEST_P(SlowServerShutdown, EndsAtOnceAndReleasesNothingUnderTheRun) {
  AnswerFailedWithOneRepair();
  const bool slowList = GetParam() == SlowStep::CheckList;
  if (slowList) {
    server.HoldCheckList();
  } else {
    server.HoldFile();
  }
  installation->Folder().Write("Game/DATA/SHIPS/shiparch.ini", "damaged\n");
  MainDialog& dialog = OpenWindow(&CountedCheckRun);
  PressStart();
  ASSERT_TRUE(RunUntil([&] {
    return slowList ? server.ListRequested() && HasRow("Connecting to Nadir Central 24/7")
                    : server.FileRequested() && HasRow("Downloading shiparch.ini");
  }));
  ASSERT_EQ(runningWorkers.load(), 1);

  dialog.ShutDown();
  // The server still holds its answer back: the transfer was aborted, not waited out.
  EXPECT_TRUE(server.Holding());
  EXPECT_EQ(runningWorkers.load(), 0) << "the window shut down under a running check";
  EXPECT_EQ(context.transfer, nullptr);
  ASSERT_TRUE(RunUntil([&] { return WindowGone(); }));
  EXPECT_EQ(context.owner, nullptr);
  // The aborted download left the game's file as it was.
  EXPECT_EQ(ReadWholeFile(installation->Folder() / "Game/DATA/SHIPS/shiparch.ini"), "damaged\n");
}

INSTANTIATE_TEST_SUITE_P(Steps, SlowServerShutdown,
                         ::testing::Values(SlowStep::CheckList, SlowStep::RepairDownload),
                         [](const ::testing::TestParamInfo<SlowStep>& info) {
                           return info.param == SlowStep::CheckList ? "CheckList"
                                                                    : "RepairDownload";
                         });

TEST_F(WorkerWindow, ShutDownWhileTheRunWaitsForTheWindowDoesNotDeadlock) {
  MainDialog& dialog = OpenWindow(&RowFlood);
  PressStart();
  // The run is now carrying row after row over to this thread and waiting for each.
  ASSERT_TRUE(RunUntil([&] { return dialog.EventList()->GetItemCount() > 200; }));
  dialog.ShutDown();
  EXPECT_EQ(runningWorkers.load(), 0);
  ASSERT_TRUE(RunUntil([&] { return WindowGone(); }));
}

TEST_F(WorkerWindow, ShutDownBeforeAnyStartReleasesTheHandleAndTheTray) {
  MainDialog& dialog = OpenWindow(&CountedCheckRun);
  ASSERT_NE(context.transfer, nullptr);
  ASSERT_NE(dialog.TrayIcon(), nullptr);
  dialog.ShutDown();
  EXPECT_EQ(context.transfer, nullptr);
  EXPECT_EQ(dialog.TrayIcon(), nullptr);
  ASSERT_TRUE(RunUntil([&] { return WindowGone(); }));
}

// A run that does not notice the stop request in time (here: fingerprinting a very large
// file, which is not cut short) must not have its window, log or transfer handle released
// under it: the real launcher then ends its process at once, with exit code 0.
TEST_F(WorkerWindow, LauncherWithAStuckRunEndsItsProcessOnCancel) {
  const auto exe = installation->Folder().Dir() / "Game/EXE/dockgate";
  std::filesystem::copy_file(DOCKGATE_LAUNCHER, exe,
                             std::filesystem::copy_options::overwrite_existing);
  const auto huge = installation->Folder().Dir() / "Game/DATA/huge.bin";
  std::filesystem::create_directories(huge.parent_path());
  { std::ofstream(huge, std::ios::binary); }
  std::filesystem::resize_file(huge, 16ull << 30);  // sparse: costs no disk, minutes of MD5
  server.checkList = "<checklist><hashlist><file>DATA\\huge.bin</file></hashlist></checklist>";
  server.answer = "<checkanswer><checkresult>passed</checkresult></checkanswer>";

  const pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  bool ended = false;
  const bool shown = RunUntil([] { return LauncherWindows() == 1; });
  if (shown) {
    wxMilliSleep(300);  // the window manager gives the new window the focus
    wxUIActionSimulator keys;
    keys.Char(WXK_RETURN);
    const bool listServed = RunUntil([&] { return server.ListRequested(); });
    EXPECT_TRUE(listServed) << "Start did not reach the launcher";
    if (listServed) {
      wxMilliSleep(200);  // the run is now fingerprinting the large file
      keys.Char(WXK_ESCAPE);
      ended = RunUntil([&] { return waitpid(launcher, &status, WNOHANG) == launcher; },
                       std::chrono::seconds(30));
    }
  }
  if (!ended) {
    kill(launcher, SIGKILL);
    waitpid(launcher, &status, 0);
  }
  ASSERT_TRUE(shown) << "the launcher's window did not appear";
  ASSERT_TRUE(ended) << "the launcher did not end on Cancel";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(server.ReportReceived()) << "the run was not stuck: the test proves nothing";
}

}  // namespace
}  // namespace dockgate::testsupport
