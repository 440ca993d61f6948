// The check cycle as the window drives it: the scheduler, real check runs, the reference
// check server as a separate process on 127.0.0.1, real game files and the stand-in game.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "check/Fingerprint.h"
#include "check/GameProbes.h"
#include "check/Settings.h"
#include "check/Transport.h"
#include "markup/MarkupDocument.h"
#include "platform/Thread.h"
#include "shell/CheckScheduler.h"
#include "support/RecorderWindow.h"
#include "support/TempFolder.h"

extern char** environ;

namespace dockgate {
namespace {

namespace fs = std::filesystem;
using testsupport::LogRow;
using testsupport::RecorderWindow;
using testsupport::TempFolder;

const std::string kConnecting = std::string("Connecting to ") + serverDisplayName;
const std::string kSending = std::string("Sending data to ") + serverDisplayName;
const std::string kErrorConnecting = std::string("Error connecting to ") + serverDisplayName;

// The rows of one run that gets a well-formed check list and sends its report.
std::vector<LogRow> Exchange() {
  // These texts, spelling included, are exactly what the window rows are compared against.
  return {{kConnecting, LogIcon::Send},
          {"Recieved data", LogIcon::Receive},
          {"Recieved data is ok", LogIcon::Ok},
          {kSending, LogIcon::Send}};
}

// Appends b to a copy of a, so the expected row lists below can be built up with +.
std::vector<LogRow> operator+(std::vector<LogRow> a, const std::vector<LogRow>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The reference check server as a child process.
class CheckServer {
 public:
  // The log goes next to the record folder. Listening on port 0 leaves the port choice to the
  // system, and the real URL is then read back from the log.
  CheckServer(const fs::path& reference, const fs::path& records, std::vector<std::string> extra) {
    log = records.parent_path() / "server.log";
    std::vector<std::string> args = {DOCKGATE_CHECKSERVER, "--reference", reference.string(),
                                     "--listen", "127.0.0.1:0", "--user", "player",
                                     "--password", "integration-pw", "--flparam", "-s integration",
                                     "--record-dir", records.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log file is opened as the child's stdout, and the dup2 that follows sends stderr into it
    // too, so the listening line and any error both end up in the file that StartServer prints on
    // failure.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // pid 0 marks a failed spawn; it makes the loop below and the destructor skip the child.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    const std::regex listening("listening on (http://127\\.0\\.0\\.1:[0-9]+)");
    // The log is polled up to 200 times, 25 ms apart, which is about 5 s. If the listening line
    // never appears, url stays empty and StartServer's assertion fails.
    for (int i = 0; i < 200 && pid != 0 && url.empty(); ++i) {
      std::smatch m;
      const std::string text = testsupport::ReadWholeFile(log);
      if (std::regex_search(text, m, listening)) url = m[1];
      else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~CheckServer() {
    if (pid != 0) {
      // SIGTERM followed by waitpid makes sure the child has exited before the next test starts.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string Endpoint() const { return url + "/dockgate/checkclient.exe"; }

  pid_t pid = 0;
  std::string url;
  fs::path log;
};

class CheckCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path reference = root.Dir() / "reference";
    root.Write("reference/DATA/EQUIPMENT/weapon_equip.ini", "[Gun]\nnickname = li_gun01_mark01\n");
    root.Write("reference/DATA/SHIPS/shiparch.ini", "[Ship]\nnickname = li_elite\n");
    root.Write("reference/DATA/INTERFACE/infocards.txt", std::string(70000, 'i'));
    // The game folder starts as an exact copy of the reference, so each test damages only what it
    // needs to.
    fs::copy(reference, root.Dir() / "game", fs::copy_options::recursive);
    // The trailing slash is needed because paths are built by plain concatenation, as in
    // gameFolder + "DATA/...".
    gameFolder = (root.Dir() / "game").string() + "/";

    // The same signature is used again, without its quotes, when the second test asks for the
    // check list.
    root.Write("prefix/user.reg",
               testsupport::UserRegWithSignature("\"7D2C9E4A1B5F8036DA2E7C41B9F05E3A8C1\""));
    setenv("WINEPREFIX", (root.Dir() / "prefix").c_str(), 1);
    setenv("DOCKGATE_TESTGAME_RECORD", (root.Dir() / "game-args.txt").c_str(), 1);
    setenv("DOCKGATE_TESTGAME_QUIT", (root.Dir() / "game-quit").c_str(), 1);

    scheduler = std::make_unique<CheckScheduler>(window, context);
    scheduler->SetGameFolder(gameFolder);
    context.launcherFingerprint = "0123456789abcdef0123456789abcdef";
    // The transfer handle is given the context's stop flag; TearDown cleans it up.
    context.transfer = CreateTransferHandle(context.stopRequested);
  }

  void TearDown() override {
    fs::path quit = root.Dir() / "game-quit";
    std::ofstream{quit};
    window.Close();
    // The window is closed before the worker is stopped, waiting up to 10 s.
    scheduler->StopWorker(10000);
    scheduler.reset();
    if (context.transfer) curl_easy_cleanup(context.transfer);
    auto& game = ProgramGameProcess();
    if (game.process != platform::NullHandle) {
      std::uint32_t code = 0;
      // The loop waits up to 200 × 25 ms for the game process to end before its handles are
      // closed.
      for (int i = 0; i < 200 && platform::GetExitCodeProcess(game.process, &code) &&
                      code == platform::StillActive; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    CloseGameProcessHandles(game);
    // Clearing the game record keeps a game launched in one test from being seen by the next.
    game = {};
  }

  void StartServer(std::vector<std::string> extra = {}) {
    server = std::make_unique<CheckServer>(root.Dir() / "reference", root.Dir() / "requests",
                                           std::move(extra));
    ASSERT_FALSE(server->url.empty()) << testsupport::ReadWholeFile(server->log);
    SetTransportSettings({server->Endpoint(), "cGxheWVyOmludGVncmF0aW9uLXB3"});  // player:integration-pw
  }

  // Runs the worker's calls until the worker has ended; its exit code.
  std::uint32_t FinishRun() {
    std::uint32_t code = platform::StillActive;
    // The window's queue is pumped while waiting, because the worker's calls arrive through the
    // window; code holds the worker thread's exit code once it ends.
    EXPECT_TRUE(window.PumpUntil([&] {
      platform::GetExitCodeThread(scheduler->WorkerThread(), &code);
      return code != platform::StillActive;
    }, std::chrono::seconds(60)));
    return code;
  }

  void Tick() { scheduler->OnCheckTimer(CheckTimerId); }

  std::string GameArgs() { return testsupport::ReadWholeFile(root.Dir() / "game-args.txt"); }

  TempFolder root;
  std::string gameFolder;
  RecorderWindow window;
  CheckContext context;
  std::unique_ptr<CheckScheduler> scheduler;
  std::unique_ptr<CheckServer> server;
};

TEST_F(CheckCycleTest, RepairThenPassThenGameEndsThenRestartStopsAtTheRecordedGame) {
  StartServer();
  const std::string damaged = gameFolder + "DATA/EQUIPMENT/weapon_equip.ini";
  // Appending a line changes the file's fingerprint, and removing shiparch.ini makes the check
  // report that file as missing.
  std::ofstream(damaged, std::ios::app) << "hit_pts = 999999\n";
  fs::remove(gameFolder + "DATA/SHIPS/shiparch.ini");

  scheduler->StartCheck();
  // Even a run whose check fails and then repairs files ends with exit code 0.
  EXPECT_EQ(FinishRun(), 0u);
  EXPECT_EQ(testsupport::ReadWholeFile(damaged),
            testsupport::ReadWholeFile(root.Dir() / "reference/DATA/EQUIPMENT/weapon_equip.ini"));
  EXPECT_TRUE(fs::exists(gameFolder + "DATA/SHIPS/shiparch.ini"));
  // No .part file is left behind from the download.
  EXPECT_FALSE(fs::exists(damaged + ".part"));

  Tick();  // the repaired installation passes and the game starts
  EXPECT_EQ(FinishRun(), 0u);
  ASSERT_TRUE(window.PumpUntil([&] { return GameArgs().find("integration") != std::string::npos; }));
  std::istringstream args(GameArgs());
  std::string cwd, line;
  std::getline(args, cwd);
  // The first recorded line is the game's working directory, which is the test process's own.
  EXPECT_EQ(fs::canonical(cwd), fs::canonical(fs::current_path()));
  std::vector<std::string> argv;
  while (std::getline(args, line)) argv.push_back(line);
  // The --flparam value "-s integration" reaches the game as two arguments after -w.
  EXPECT_EQ(argv, (std::vector<std::string>{"-w", "-s", "integration"}));
  EXPECT_TRUE(scheduler->GameLaunched());

  Tick();  // the game runs: the check repeats, no second launch
  EXPECT_EQ(FinishRun(), 0u);

  std::ofstream{root.Dir() / "game-quit"};
  std::uint32_t code = 0;
  ASSERT_TRUE(window.PumpUntil([&] {
    return platform::GetExitCodeProcess(ProgramGameProcess().process, &code) && code != platform::StillActive;
  }));
  Tick();  // the launched game is gone: the series ends with Start enabled
  // Exit code 1 ends the series: Start is enabled again and no timer is armed.
  EXPECT_EQ(FinishRun(), 1u);
  EXPECT_TRUE(window.startEnabled);
  EXPECT_EQ(window.armedTimer, 0u);
  EXPECT_FALSE(scheduler->GameLaunched());

  scheduler->StartCheck();  // the record still holds the ended game: stop, Start stays disabled
  EXPECT_EQ(FinishRun(), 1u);
  EXPECT_FALSE(window.startEnabled);
  EXPECT_EQ(window.armedTimer, 0u);

  // The expected rows cover the repairing run, then the passing run that launches the game, then
  // the repeat run, then the run that finds the game gone, then the restart.
  const std::vector<LogRow> expected =
      std::vector<LogRow>{{"Freelancer installkey found", LogIcon::Info},
                          {kConnecting, LogIcon::Send},
                          {"Recieved data", LogIcon::Receive},
                          {"Recieved data is ok", LogIcon::Ok},
                          {"File DATA\\SHIPS\\shiparch.ini not found!!!", LogIcon::Error},
                          {kSending, LogIcon::Send},
                          {"Check failed", LogIcon::Error},
                          {"Downloading weapon_equip.ini", LogIcon::Download},
                          {"Downloading shiparch.ini", LogIcon::Download}} +
      Exchange() +
      std::vector<LogRow>{{"Check passed", LogIcon::Ok}, {"Starting Freelancer", LogIcon::Ok}} +
      Exchange() +
      std::vector<LogRow>{{"Check passed", LogIcon::Ok},
                          {"Freelancer is not running!!!", LogIcon::Error},
                          {"Freelancer installkey found", LogIcon::Info},
                          {"Freelancer is not running!!!", LogIcon::Error}};
  EXPECT_EQ(window.rows, expected);
}

TEST_F(CheckCycleTest, ReportThatArrivesIsTheCheckListWithTheFingerprintsWrittenIn) {
  StartServer();
  fs::remove(gameFolder + "DATA/INTERFACE/infocards.txt");
  scheduler->StartCheck();
  EXPECT_EQ(FinishRun(), 0u);

  // The check list as the server sends it, and the report as it arrived.
  std::string checkList;
  // A separate handle with no stop flag fetches the check list without touching the scheduler's
  // handle.
  TransferHandle own = CreateTransferHandle(nullptr);
  ASSERT_EQ(RequestCheckList(own, checkList, "7D2C9E4A1B5F8036DA2E7C41B9F05E3A8C1"), CURLE_OK);
  curl_easy_cleanup(own);
  std::string report;
  // The server records each request in the record folder; the file whose name ends in -report.xml
  // holds the report.
  for (const auto& entry : fs::directory_iterator(root.Dir() / "requests")) {
    if (entry.path().filename().string().ends_with("-report.xml")) report = testsupport::ReadWholeFile(entry.path());
  }
  ASSERT_FALSE(report.empty());

  // The failed check brought the file back; the report was made without it.
  fs::remove(gameFolder + "DATA/INTERFACE/infocards.txt");
  MarkupDocument expected(checkList.c_str());
  ASSERT_TRUE(expected.FindChildElement("hashlist"));
  expected.EnterElement();
  while (expected.FindChildElement("file")) {
    std::string hash;
    if (FingerprintFile(gameFolder + expected.GetChildData(), hash)) {
      expected.SetChildAttribute("hash", hash.c_str());
    }
  }
  expected.LeaveElement();
  // After leaving hashlist, the launcher fingerprint is added as loaderver, so the expected text
  // matches the report byte for byte.
  expected.SetChildAttribute("loaderver", context.launcherFingerprint.c_str());
  EXPECT_EQ(report, expected.GetText());
  // Row 4 comes after the installkey, connecting, received and ok rows.
  EXPECT_EQ(window.rows[4], (LogRow{"File DATA\\INTERFACE\\infocards.txt not found!!!", LogIcon::Error}));
}

TEST_F(CheckCycleTest, RunThatOutlastsATickIsReportedAndLeftAlone) {
  // A 1.5 s delay on GET keeps the run waiting long enough for the two ticks below to arrive
  // during it.
  StartServer({"--fault-delay-ms", "1500", "--fault-on", "get"});
  scheduler->StartCheck();
  ASSERT_TRUE(window.PumpUntil([&] { return window.rows.size() >= 2; }));
  // Each tick during a run adds a warning row and does not start a second run.
  Tick();
  Tick();
  EXPECT_EQ(FinishRun(), 0u);
  EXPECT_EQ(window.rows[2], (LogRow{"Check is running...", LogIcon::Warning}));
  EXPECT_EQ(window.rows[3], (LogRow{"Check is running...", LogIcon::Warning}));
  EXPECT_EQ(window.rows[4], (LogRow{"Recieved data", LogIcon::Receive}));
  ASSERT_GE(window.rows.size(), 2u);
  EXPECT_EQ(window.rows[window.rows.size() - 2], (LogRow{"Check passed", LogIcon::Ok}));
  EXPECT_EQ(window.rows.back(), (LogRow{"Starting Freelancer", LogIcon::Ok}));
}

TEST_F(CheckCycleTest, FailedRequestEndsTheSeriesWithStartEnabled) {
  struct Case {
    const char* name;
    bool nullHandle;
  };
  for (const Case& c : {Case{"server unreachable", false}, Case{"no transfer handle", true}}) {
    SCOPED_TRACE(c.name);
    window.rows.clear();
    // A port nobody listens on: the server has gone.
    SetTransportSettings({"http://127.0.0.1:9/dockgate/checkclient.exe", ""});
    TransferHandle saved = context.transfer;
    // A null transfer handle has to give the same rows and outcome as a server that cannot be
    // reached.
    if (c.nullHandle) context.transfer = nullptr;
    scheduler->StartCheck();
    EXPECT_EQ(FinishRun(), 1u);
    // The handle is put back so the next case and TearDown use the real one.
    context.transfer = saved;
    EXPECT_EQ(window.rows, (std::vector<LogRow>{{"Freelancer installkey found", LogIcon::Info},
                                                {kConnecting, LogIcon::Send},
                                                {kErrorConnecting, LogIcon::Error}}));
    EXPECT_TRUE(window.startEnabled);
    EXPECT_EQ(window.armedTimer, 0u);
  }
}

TEST_F(CheckCycleTest, ShutdownDuringASlowRequestEndsTheRunPromptly) {
  // With a 20 s delay on GET, finishing in under 3 s shows that closing the window cuts the
  // request short instead of waiting it out.
  StartServer({"--fault-delay-ms", "20000", "--fault-on", "get"});
  scheduler->StartCheck();
  ASSERT_TRUE(window.PumpUntil([&] { return window.rows.size() >= 2; }));
  const auto started = std::chrono::steady_clock::now();
  window.Close();
  EXPECT_TRUE(scheduler->StopWorker(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace dockgate
