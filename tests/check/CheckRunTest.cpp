// Whole check runs on a worker thread against a loopback check server, with real game files,
// a real game process and a window stand-in that records every call it gets.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "check/CheckContext.h"
#include "check/GameProbes.h"
#include "check/Transport.h"

namespace dockgate {
namespace {

using test::ScopedEnv;
using test::TempFolder;

// Path to the test game program, fixed at build time; SetUp skips every test when it is empty,
// since the game folder needs a real program to start.
const std::string gameProgram = DOCKGATE_TESTGAME;

// One log row as the window receives it. The defaulted == lets EXPECT_EQ compare whole row
// vectors, so text, icon and order are all checked at once.
struct Row {
  std::string text;
  LogIcon icon;
  bool operator==(const Row&) const = default;
};

// Prints the icon as its integer value, so a failed row comparison shows both the text and the
// icon.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{\"" << row.text << "\", " << static_cast<int>(row.icon) << "}";
}

// The window as the run sees it. Every call lands in one journal, so the order of the closing
// steps shows as well as the rows.
class RecorderOwner : public CheckOwner {
 public:
  // The folder is const and fixed at construction, so GameFolder reads it without taking the lock.
  explicit RecorderOwner(std::string folder) : gameFolder(std::move(folder)) {}

  // Runs on the worker thread while the test reads from its own thread, hence the lock. Returns
  // the row count after the push, which is the 1-based position of the new row.
  int AddLogEntry(std::string text, LogIcon icon) override {
    std::lock_guard<std::mutex> guard(lock);
    rows.push_back({text, icon});
    journal.push_back("row " + text);
    return static_cast<int>(rows.size());
  }
  // Goes only into the journal, so Rows never shows it; the closing-step checks read Journal
  // instead.
  void SetStartEnabled(bool enabled) override {
    std::lock_guard<std::mutex> guard(lock);
    journal.push_back(enabled ? "start on" : "start off");
  }
  // The series number is journaled so a test can tell which series' timer was stopped, 7 or 8.
  void StopCheckTimer(std::uint64_t series) override {
    std::lock_guard<std::mutex> guard(lock);
    journal.push_back("timer stop " + std::to_string(series));
  }
  bool GameLaunched() const override {
    std::lock_guard<std::mutex> guard(lock);
    return gameLaunched;
  }
  // Journals the flag and the series together, as in "launched 1 7" after a passed run of series
  // 7.
  void SetGameLaunched(bool launched, std::uint64_t series) override {
    std::lock_guard<std::mutex> guard(lock);
    gameLaunched = launched;
    journal.push_back(std::string("launched ") + (launched ? "1 " : "0 ") + std::to_string(series));
  }
  std::string GameFolder() const override { return gameFolder; }

  // What the scheduler does when the player presses Start.
  void NewSeries() {
    // Unlike Clear, this also resets the launched flag. A run after NewSeries therefore starts as
    // if the game had never been launched in this series.
    std::lock_guard<std::mutex> guard(lock);
    gameLaunched = false;
    rows.clear();
    journal.clear();
  }
  // Returns a copy taken under the lock, so assertions work on a snapshot while no run is active.
  std::vector<Row> Rows() const {
    std::lock_guard<std::mutex> guard(lock);
    return rows;
  }
  std::vector<std::string> Journal() const {
    std::lock_guard<std::mutex> guard(lock);
    return journal;
  }
  void Clear() {
    // Keeps the launched flag. That lets run 2 of the first test see the game as launched by run 1
    // of the same series.
    std::lock_guard<std::mutex> guard(lock);
    rows.clear();
    journal.clear();
  }

 private:
  // Mutable so the const getters can lock it.
  mutable std::mutex lock;
  const std::string gameFolder;
  bool gameLaunched = false;
  std::vector<Row> rows;
  std::vector<std::string> journal;
};

// Expected rows, compared text for text with what the run logs. Tests build their tables from
// these so a wording change is made in one place.
const Row connecting{"Connecting to Nadir Central 24/7", LogIcon::Send};
const Row received{"Recieved data", LogIcon::Receive};
const Row receivedOk{"Recieved data is ok", LogIcon::Ok};
const Row sending{"Sending data to Nadir Central 24/7", LogIcon::Send};
const Row passed{"Check passed", LogIcon::Ok};
const Row starting{"Starting Freelancer", LogIcon::Ok};
const Row notRunning{"Freelancer is not running!!!", LogIcon::Error};

// Fixed value that the run must write as the loaderver attribute of the report's hashlist.
constexpr const char* launcherFingerprint = "0123456789abcdef0123456789abcdef";
constexpr const char* signature = "SIGNATURE-0123456789abcdefghijklmno";

class CheckRunTest : public testing::Test {
 protected:
  void SetUp() override {
    if (gameProgram.empty()) GTEST_SKIP() << "the test game program is not built";
    // Builds the game folder: EXE/freelancer.exe is a copy of the test game, and first.dll and
    // sub/third.ini hold known contents whose fingerprints appear in the reports.
    ASSERT_EQ(mkdir((root / "EXE").c_str(), 0755), 0);
    std::filesystem::copy_file(gameProgram, root / "EXE/freelancer.exe");
    // The trailing slash is part of what GameFolder hands to the run.
    gameFolder = root.Path() + "/";
    owner.emplace(gameFolder);
    WriteGameFile("first.dll", "first contents");
    ASSERT_EQ(mkdir((root / "sub").c_str(), 0755), 0);
    WriteGameFile("sub/third.ini", "third contents");

    // The scheduler reads the signature from the registry before every series.
    ASSERT_TRUE(test::WriteTextFile(
        prefix / "user.reg",
        "WINE REGISTRY Version 2\n\n[Software\\\\Microsoft\\\\Microsoft Games\\\\Freelancer\\\\1.0]"
        " 1700000000\n\"MPAccountNameSig\"=\"" + std::string(signature) + "\"\n"));
    // Points WINEPREFIX at the folder holding user.reg, so the ReadAccountSignature call at the
    // end of SetUp finds the signature.
    wine.emplace("WINEPREFIX", prefix.Path());
    // Puts EXE first on PATH. The "game program missing" case replaces PATH to hide it, which
    // turns the launch into a not-found row.
    path.emplace("PATH", (root / "EXE") + ":" + std::getenv("PATH"));
    // The test game writes its working folder and arguments to the record file. It exits once the
    // quit file exists, which is how run 3 and TearDown end it.
    recordEnv.emplace("DOCKGATE_TESTGAME_RECORD", work / "record");
    quitEnv.emplace("DOCKGATE_TESTGAME_QUIT", work / "quit");

    // Runs on the server's thread. The check client path gives the check list on GET and the
    // verdict answer on POST; any other path is looked up in files and gets 404 when absent. Each
    // stopAt flag sets stop inside its request, so the shutdown arrives while that transfer is in
    // flight.
    server.SetHandler([this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> guard(documentsLock);
      if (request.path == "/dockgate/checkclient.exe") {
        if (request.method == "POST") {
          if (stopAtPost) stop = true;
          response.set_content(answer, "text/xml");
        } else {
          if (stopAtGet) stop = true;
          response.set_content(checkList, "text/xml");
        }
        return;
      }
      if (stopAtFile) stop = true;
      const auto file = files.find(request.path);
      if (file == files.end()) {
        response.status = 404;
      } else {
        response.set_content(file->second, "application/octet-stream");
      }
    });
    // The server's URL and base64 credentials become the transport settings; TearDown resets them
    // to empty.
    SetTransportSettings({server.Url(), test::Base64("user:pw")});
    // The handle gets the address of stop, so setting stop can abort a transfer in progress, as
    // the shutdown tests rely on.
    transfer = CreateTransferHandle(&stop);
    ASSERT_NE(transfer, nullptr);

    // Series 7 is what later shows in journal entries such as "timer stop 7" and "launched 1 7".
    context.owner = &*owner;
    ASSERT_TRUE(ReadAccountSignature(context.accountSignature));
    context.launcherFingerprint = launcherFingerprint;
    context.transfer = transfer;
    context.series = 7;
    context.stopRequested = &stop;
  }

  void TearDown() override {
    // The game process record is shared across tests. If a game was started, TearDown writes the
    // quit file and polls every 10 ms until it has exited. It then closes the handles and resets
    // the record, so the next test begins with no game.
    GameProcess& game = ProgramGameProcess();
    if (game.process != 0) {
      test::WriteTextFile(work / "quit", "");
      while (!HasGameExited(game)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CloseGameProcessHandles(game);
    game = GameProcess{};
    if (transfer != nullptr) curl_easy_cleanup(transfer);
    SetTransportSettings({});
  }

  void WriteGameFile(const std::string& name, const std::string& content) {
    ASSERT_TRUE(test::WriteTextFile(root / name, content));
  }
  void Serve(std::string list, std::string verdictAnswer) {
    // Replaces both documents under the lock the handler takes, so a request never sees a
    // half-updated pair.
    std::lock_guard<std::mutex> guard(documentsLock);
    checkList = std::move(list);
    answer = std::move(verdictAnswer);
  }
  void ServeFile(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> guard(documentsLock);
    files[path] = content;
  }

  // One run on a worker thread, as the scheduler starts it.
  std::uint32_t RunOnce() {
    // The run gets its own thread, as the scheduler gives it. Joining before returning means every
    // window call has finished when the test reads the journal.
    std::uint32_t exitCode = 99;
    std::thread worker([&] { exitCode = CheckRun(&context); });
    worker.join();
    return exitCode;
  }

  // The reports that reached the server, inflated.
  std::vector<std::string> Reports() const {
    // Keeps only POST bodies, which are the reports, and inflates each one. It uses EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::vector<std::string> reports;
    for (const auto& request : server.Requests()) {
      if (request.method != "POST") continue;
      std::string report;
      EXPECT_TRUE(test::Inflate(request.body, report));
      reports.push_back(report);
    }
    return reports;
  }

  // MD5 in hex, which is the form of the hash attribute the run writes for each file it finds.
  std::string Fingerprint(const std::string& content) const { return test::Md5Hex(content); }
  // Polls every 10 ms until the run's own check would also see the game as gone.
  void WaitUntilGameGone() const {
    while (IsGameRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // root is the game folder, prefix holds the registry file, and work holds the record and quit
  // files.
  TempFolder root, prefix, work;
  std::string gameFolder;
  // Optional so it can be built in SetUp once gameFolder is known.
  std::optional<RecorderOwner> owner;
  std::optional<ScopedEnv> wine, path, recordEnv, quitEnv;
  // What the server's handler reads; declared before the server, which stops first.
  std::mutex documentsLock;
  std::string checkList, answer;
  std::map<std::string, std::string> files;
  // stop is the shutdown flag read by the run and by the transfer handle. The stopAt flags choose
  // which request sets it.
  std::atomic<bool> stop{false}, stopAtGet{false}, stopAtPost{false}, stopAtFile{false};
  test::TestServer server;
  TransferHandle transfer = nullptr;
  CheckContext context;
};

TEST_F(CheckRunTest, PassedSeriesLaunchesOnceAndStopsWhenGameEnds) {
  // first.dll has no hash, so one is filled in. sub\second.ini is missing on disk, so it gets an
  // error row and keeps the server's hash. sub\THIRD.ini is found although sub/third.ini differs
  // in case, so its old hash is replaced.
  const std::string list =
      "<root><hashlist><file>first.dll</file><file hash=\"fromserver\">sub\\second.ini</file>"
      "<file hash=\"old\">sub\\THIRD.ini</file></hashlist></root>";
  Serve(list, "<root><checkresult flparam=\"-opt two words\">passed</checkresult></root>");

  // Run 1: the check passes and the game starts.
  EXPECT_EQ(RunOnce(), 0u);
  const std::vector<Row> firstRun = {
      connecting, received, receivedOk, {"File sub\\second.ini not found!!!", LogIcon::Error},
      sending,    passed,   starting,
  };
  EXPECT_EQ(owner->Rows(), firstRun);
  EXPECT_EQ(owner->Journal().back(), "launched 1 7");
  EXPECT_TRUE(owner->GameLaunched());
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 1u);
  // The check list request carries the signature followed by the fixed "&wxp" suffix.
  EXPECT_EQ(requests[0].target, "/dockgate/checkclient.exe?" + std::string(signature) + "&wxp");
  ASSERT_EQ(Reports().size(), 1u);
  // The report is the check list with loaderver added and each found file's hash filled in, while
  // the missing file keeps "fromserver".
  EXPECT_EQ(Reports()[0],
            "<root><hashlist loaderver=\"" + std::string(launcherFingerprint) +
                "\"><file hash=\"" + Fingerprint("first contents") +
                "\">first.dll</file><file hash=\"fromserver\">sub\\second.ini</file>"
                "<file hash=\"" + Fingerprint("third contents") +
                "\">sub\\THIRD.ini</file></hashlist></root>");
  while (!test::Exists(work / "record")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The record's first line is the game's working folder, which equals the test's current path.
  // The launch arguments follow one per line.
  std::string record;
  ASSERT_TRUE(test::ReadTextFile(work / "record", record));
  EXPECT_EQ(record, std::filesystem::current_path().string() + "\n-w\n-opt\ntwo\nwords\n");
  // The process id is kept to show that run 2 starts no second game.
  const std::uint32_t gamePid = ProgramGameProcess().processId;
  EXPECT_NE(gamePid, 0u);

  // Run 2: the game runs, the check passes again, no second launch.
  owner->Clear();
  EXPECT_EQ(RunOnce(), 0u);
  const std::vector<Row> laterRun = {
      connecting, received, receivedOk, {"File sub\\second.ini not found!!!", LogIcon::Error},
      sending,    passed,
  };
  EXPECT_EQ(owner->Rows(), laterRun);
  EXPECT_EQ(ProgramGameProcess().processId, gamePid);
  EXPECT_TRUE(owner->GameLaunched());

  // Run 3: the game has ended; the series stops at the first step.
  ASSERT_TRUE(test::WriteTextFile(work / "quit", ""));
  WaitUntilGameGone();
  owner->Clear();
  EXPECT_EQ(RunOnce(), 1u);
  EXPECT_EQ(owner->Journal(), (std::vector<std::string>{"start on", "timer stop 7",
                                                         "row Freelancer is not running!!!",
                                                         "launched 0 7"}));
  EXPECT_EQ(owner->Rows(), std::vector<Row>{notRunning});

  // A new series: the recorded process has ended, so its first run stops at step 2 and
  // leaves Start disabled.
  owner->NewSeries();
  // A new series number shows in the journal which series this stop belongs to.
  context.series = 8;
  EXPECT_EQ(RunOnce(), 1u);
  EXPECT_EQ(owner->Journal(), (std::vector<std::string>{"timer stop 8",
                                                         "row Freelancer is not running!!!",
                                                         "launched 0 8"}));
  // The count was taken after run 1's GET and POST; run 2 added the other two.
  EXPECT_EQ(server.Requests().size(), requests.size() + 2);  // runs 3 and 4 sent nothing
}

TEST_F(CheckRunTest, FailedVerdictDownloadsAcceptedReplacements) {
  // evil.dll is served, yet must never be requested, because every path naming it is refused.
  ServeFile("/files/second.ini", "second repaired");
  ServeFile("/files/new.dll", "new library");
  ServeFile("/files/first.dll", "first repaired");
  ServeFile("/files/evil.dll", "outside the game folder");
  const std::string url = server.Url("/files/");
  // The urllist before checkresult is not used, so early.dll is never written. Refused paths get
  // neither a row nor a request. The rows show only the part after the last backslash, which is
  // why flat/x.dll, having none, appears whole.
  Serve("<root><hashlist><file>first.dll</file></hashlist></root>",
        "<root><urllist><url path=\"early.dll\">" + url + "first.dll</url></urllist>"
        "<checkresult>failed</checkresult><urllist>"
        "<url path=\"sub\\second.ini\">" + url + "second.ini</url>"
        "<url path=\"..\\evil.dll\">" + url + "evil.dll</url>"
        "<url path=\"/evil.dll\">" + url + "evil.dll</url>"
        "<url path=\"C:\\evil.dll\">" + url + "evil.dll</url>"
        "<url path=\"a\\..\\..\\outside\\evil.dll\">" + url + "evil.dll</url>"
        "<url path=\"a\\b\\new.dll\">" + url + "new.dll</url>"
        "<url path=\"flat/x.dll\">" + url + "new.dll</url>"
        "<url path=\"first.dll\">" + url + "first.dll</url>"
        "</urllist></root>");
  ASSERT_EQ(chmod((root / "first.dll").c_str(), 0444), 0);

  EXPECT_EQ(RunOnce(), 0u);
  const std::vector<Row> rows = {
      connecting,
      received,
      receivedOk,
      sending,
      {"Check failed", LogIcon::Error},
      {"Downloading second.ini", LogIcon::Download},
      {"Downloading new.dll", LogIcon::Download},
      {"Downloading flat/x.dll", LogIcon::Download},
      {"Downloading first.dll", LogIcon::Download},
  };
  EXPECT_EQ(owner->Rows(), rows);
  const auto content = [](const std::string& path) {
    std::string text;
    return test::ReadTextFile(path, text) ? text : "<missing>";
  };
  EXPECT_EQ(content(root / "sub/second.ini"), "second repaired");
  EXPECT_EQ(content(root / "a/b/new.dll"), "new library");
  EXPECT_EQ(content(root / "first.dll"), "first repaired");
  EXPECT_FALSE(test::Exists(root / "flat"));  // forward slashes make no folders
  EXPECT_FALSE(test::Exists(root / "early.dll"));
  const auto parent = std::filesystem::path(root.Path()).parent_path();
  EXPECT_FALSE(test::Exists(parent / "evil.dll"));
  EXPECT_FALSE(test::Exists(parent / "outside"));
  for (const auto& request : server.Requests()) EXPECT_NE(request.target, "/files/evil.dll");
  // Every journal entry is a row: a failed verdict with downloads returns 0 without enabling Start
  // or stopping the timer.
  for (const auto& call : owner->Journal()) EXPECT_EQ(call.rfind("row ", 0), 0u) << call;
}

TEST_F(CheckRunTest, EachExitLogsItsRowsAndClosingSteps) {
  const std::string goodList = "<root><hashlist><file>first.dll</file></hashlist></root>";
  // Each case gives the documents served, what to break (the handle, the server or the game
  // program on PATH) and the expected exit code, rows and closing steps. The closing steps are the
  // journal entries after the last row.
  const struct {
    const char* name;
    std::string list;
    std::string answer;
    bool nullHandle = false;
    bool deadServer = false;
    bool hideGame = false;
    std::uint32_t exitCode;
    std::vector<Row> rows;
    std::vector<std::string> closing;  // the journal after the last row
  } cases[] = {
      {"request fails", goodList, "", false, true, false, 1,
       {connecting, {"Error connecting to Nadir Central 24/7", LogIcon::Error}},
       {"start on", "timer stop 7"}},
      {"no transfer handle", goodList, "", true, false, false, 1,
       {connecting, {"Error connecting to Nadir Central 24/7", LogIcon::Error}},
       {"start on", "timer stop 7"}},
      {"check list not well-formed", "<root><hashlist></root>", "", false, false, false, 1,
       {connecting, received, {"Recieved data is bad", LogIcon::Error}},
       {"start on", "timer stop 7"}},
      {"check list empty", "", "", false, false, false, 1,
       {connecting, received, {"Recieved data is bad", LogIcon::Error}},
       {"start on", "timer stop 7"}},
      {"no checkresult", goodList, "<root><other>passed</other></root>", false, false, false, 0,
       {connecting, received, receivedOk, sending},
       {}},
      {"empty answer", goodList, "", false, false, false, 0,
       {connecting, received, receivedOk, sending},
       {}},
      {"verdict in other case", goodList, "<root><checkresult>PASSED</checkresult></root>", false,
       false, false, 1,
       {connecting, received, receivedOk, sending, {"Check state unknown", LogIcon::Warning}},
       {"start on", "timer stop 7"}},
      {"blanks around passed", goodList, "<root><checkresult> passed </checkresult></root>",
       false, false, false, 1,
       {connecting, received, receivedOk, sending, {"Check state unknown", LogIcon::Warning}},
       {"start on", "timer stop 7"}},
      {"game program missing", goodList, "<root><checkresult>passed</checkresult></root>", false,
       false, true, 1,
       {connecting, received, receivedOk, sending, passed, starting,
        {"Freelancer.exe not found!!!", LogIcon::Error}},
       {"timer stop 7"}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty journal and a cleared launched flag. The settings are
    // restored at the end of the loop, because the dead-server case replaces them.
    owner->NewSeries();
    Serve(c.list, c.answer);
    // Loopback port 1 with no credentials makes the check list request fail.
    if (c.deadServer) SetTransportSettings({"http://127.0.0.1:1/dockgate/checkclient.exe", ""});
    std::optional<ScopedEnv> noGame;
    // Hides the EXE folder from PATH for this case only.
    if (c.hideGame) noGame.emplace("PATH", "/usr/bin:/bin");
    // The null-handle case logs the same rows as a failed connection.
    context.transfer = c.nullHandle ? nullptr : transfer;

    EXPECT_EQ(RunOnce(), c.exitCode) << c.name;
    EXPECT_EQ(owner->Rows(), c.rows) << c.name;
    std::vector<std::string> journal = owner->Journal();
    std::vector<std::string> closing;
    // Walks back from the end, collecting entries until the last row and inserting at the front to
    // keep their order. For example, {"row a", "start on", "timer stop 7"} yields {"start on",
    // "timer stop 7"}.
    for (auto call = journal.rbegin(); call != journal.rend() && call->rfind("row ", 0) != 0;
         ++call) {
      closing.insert(closing.begin(), *call);
    }
    if (c.hideGame) {
      // The failed launch is recorded before its row; nothing enables Start.
      EXPECT_NE(std::find(journal.begin(), journal.end(), "launched 0 7"), journal.end());
    }
    EXPECT_EQ(closing, c.closing) << c.name;
    // No case, including a failed launch, leaves the launched flag set.
    EXPECT_FALSE(owner->GameLaunched()) << c.name;
    SetTransportSettings({server.Url(), test::Base64("user:pw")});
  }
}

TEST_F(CheckRunTest, ReportIsCheckListWithOnlyHashAndLoaderverEdits) {
  // On disk the name is a&b.dll. The list escapes it as a&amp;b.dll, so the lookup must use the
  // unescaped name while the report keeps the escaped text.
  WriteGameFile("a&b.dll", "ampersand");
  const std::string first = Fingerprint("first contents");
  const std::string loader = launcherFingerprint;
  // step5 holds the rows expected between "Recieved data is ok" and "Sending data". Only a missing
  // file adds one, shown there with its name unescaped.
  const struct {
    std::string list;
    std::string report;
    std::vector<Row> step5;
  } cases[] = {
      // The root itself named hashlist has no hashlist child: nothing changes.
      {"<hashlist><file>first.dll</file></hashlist>", "<hashlist><file>first.dll</file></hashlist>",
       {}},
      {"<root><other/></root>", "<root><other/></root>", {}},
      {"<root><hashlist/></root>", "<root><hashlist loaderver=\"" + loader + "\"/></root>", {}},
      {"<root a=\"1\">\n  <hashlist loaderver=\"old\" x='y'>\n    <file>first.dll</file>\n"
       "    <file>first.dll</file>\n    <dir><file>first.dll</file></dir>\n  </hashlist>\n"
       "  <hashlist><file>first.dll</file></hashlist>\n</root>",
       "<root a=\"1\">\n  <hashlist loaderver=\"" + loader + "\" x='y'>\n    <file hash=\"" +
           first + "\">first.dll</file>\n    <file hash=\"" + first +
           "\">first.dll</file>\n    <dir><file>first.dll</file></dir>\n  </hashlist>\n"
           "  <hashlist><file>first.dll</file></hashlist>\n</root>",
       {}},
      {"<root><hashlist><file>a&amp;b.dll</file><file>gone&amp;.dll</file></hashlist></root>",
       "<root><hashlist loaderver=\"" + loader + "\"><file hash=\"" + Fingerprint("ampersand") +
           "\">a&amp;b.dll</file><file>gone&amp;.dll</file></hashlist></root>",
       {{"File gone&.dll not found!!!", LogIcon::Error}}},
  };
  // The answer is empty, so each run ends after sending with exit 0 and no verdict. That leaves
  // the report as the only thing under test. In the long case, loaderver is replaced in place with
  // the other attributes and whitespace kept; both duplicate entries are hashed; the file inside
  // dir is left alone; and only the first hashlist is edited.
  for (const auto& c : cases) {
    owner->NewSeries();
    Serve(c.list, "");
    // The server keeps every request across iterations, so only the count added by this run is
    // checked.
    const std::size_t before = Reports().size();
    EXPECT_EQ(RunOnce(), 0u) << c.list;
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back(), c.report);
    std::vector<Row> rows = {connecting, received, receivedOk};
    rows.insert(rows.end(), c.step5.begin(), c.step5.end());
    rows.push_back(sending);
    EXPECT_EQ(owner->Rows(), rows) << c.list;
  }
}

TEST_F(CheckRunTest, ShutdownEndsRunWithoutFurtherCallsIntoWindow) {
  Serve("<root><hashlist><file>first.dll</file></hashlist></root>",
        "<root><checkresult>passed</checkresult></root>");
  // With stop set before the run starts, it returns 1 with no window call and no request at all.
  stop = true;
  EXPECT_EQ(RunOnce(), 1u);
  EXPECT_TRUE(owner->Journal().empty());
  EXPECT_TRUE(server.Requests().empty());

  // Asked while the check list is on its way: the transfer is aborted and the run leaves.
  stop = false;
  // The handler sets stop during the GET. The transfer is aborted and the run leaves after the
  // connecting row, with no error row and no closing step.
  stopAtGet = true;
  EXPECT_EQ(RunOnce(), 1u);
  EXPECT_EQ(owner->Journal(), std::vector<std::string>{"row " + connecting.text});

  // Asked while the report is on its way: no verdict, no launch.
  owner->NewSeries();
  stop = false;
  stopAtGet = false;
  // Stopping during the POST leaves no verdict row, and no game process is started.
  stopAtPost = true;
  EXPECT_EQ(RunOnce(), 1u);
  EXPECT_EQ(owner->Rows(), (std::vector<Row>{connecting, received, receivedOk, sending}));
  EXPECT_EQ(ProgramGameProcess().process, 0);
}

TEST_F(CheckRunTest, ShutdownDuringDownloadsLeavesBeforeNextOne) {
  ServeFile("/files/one.dll", "one");
  ServeFile("/files/two.dll", "two");
  const std::string url = server.Url("/files/");
  Serve("<root><hashlist/></root>",
        "<root><checkresult>failed</checkresult><urllist>"
        "<url path=\"one.dll\">" + url + "one.dll</url>"
        "<url path=\"two.dll\">" + url + "two.dll</url></urllist></root>");
  // stop is set while one.dll is being requested. The run returns 1 after its download row, and
  // two.dll is never fetched.
  stopAtFile = true;
  EXPECT_EQ(RunOnce(), 1u);
  EXPECT_EQ(owner->Rows(), (std::vector<Row>{connecting, received, receivedOk, sending,
                                             {"Check failed", LogIcon::Error},
                                             {"Downloading one.dll", LogIcon::Download}}));
  EXPECT_FALSE(test::Exists(root / "one.dll"));  // the aborted transfer put nothing in place
  EXPECT_FALSE(test::Exists(root / "two.dll"));
}

}  // namespace
}  // namespace dockgate
