// The real dockgate-checkserver program: a whole repair cycle, credentials, arguments, signals.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include "CheckClient.h"
#include "ServerTestSupport.h"

namespace checkserver_test {
namespace {

// Each test gets a fresh temporary root holding a reference tree and an identical game copy, which
// the test then alters.
class CheckServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.Write("reference/DATA/EQUIPMENT/weapon_equip.ini", "[Gun]\nnickname = li_gun01_mark01\n");
    // The space and ampersand in this name test escaping in the list XML and percent-encoding in
    // download URLs (%20, %26).
    root.Write("reference/DATA/odd name &.ini", "odd\n");
    root.Write("reference/DATA/SHIPS/shiparch.ini", std::string(100000, 's'));
    // The copy is made before any test edits, so the game starts equal to the reference.
    fs::copy(root.Dir() / "reference", Game(), fs::copy_options::recursive);
  }
  fs::path Game() const { return root.Dir() / "game"; }
  std::string Reference() const { return (root.Dir() / "reference").string(); }

  TempFolder root;
};

TEST_F(CheckServerProcessTest, RepairsAModifiedInstallationThenPasses) {
  // Port 0 lets the system pick a free port. An empty Url() means start-up failed, and firstLine
  // shows the reason.
  ServerProcess server({"--reference", Reference(), "--listen", "127.0.0.1:0", "--gzip",
                        "--flparam", "-s demo \"x\" & y"});
  ASSERT_FALSE(server.Url().empty()) << server.firstLine;
  // This makes two differences, one changed file and one removed file, so exactly these two should
  // come back, with backslash paths.
  root.Write("game/DATA/EQUIPMENT/weapon_equip.ini", "[Gun]\nnickname = cheat\n");
  fs::remove(Game() / "DATA/odd name &.ini");

  Answer failed = RunCheck(server.CheckUrl(), Game(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(failed.status, 200);
  ASSERT_EQ(failed.verdict, "failed") << failed.text;
  std::vector<std::pair<std::string, std::string>> expected = {
      {"DATA\\EQUIPMENT\\weapon_equip.ini", server.Url() + "/files/DATA/EQUIPMENT/weapon_equip.ini"},
      {"DATA\\odd name &.ini", server.Url() + "/files/DATA/odd%20name%20%26.ini"},
  };
  EXPECT_EQ(failed.urls, expected);

  // Downloads each named file and writes it back under the game, turning its backslash path into a
  // relative one. Afterwards the game should match the reference.
  for (const auto& [path, url] : failed.urls) {
    Request download;
    download.url = url;
    download.decode = true;
    Reply file = Fetch(download);
    ASSERT_EQ(file.code, CURLE_OK) << url;
    ASSERT_EQ(file.status, 200) << url;
    std::string relative = path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    root.Write("game/" + relative, file.body);
  }

  Answer passed = RunCheck(server.CheckUrl(), Game(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(passed.verdict, "passed") << passed.text;
  EXPECT_EQ(passed.flparam, "-s demo \"x\" & y");

  // SIGTERM must end the process with exit status 0. Its output must hold the failed line with
  // differing=2 and the later passed line.
  int status = server.SignalAndWait(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(server.Output().find(" failed differing=2"), std::string::npos) << server.Output();
  EXPECT_NE(server.Output().find(" passed"), std::string::npos) << server.Output();
}

TEST_F(CheckServerProcessTest, SigintEndsCleanlyToo) {
  ServerProcess server({"--reference", Reference(), "--listen", "127.0.0.1:0"});
  ASSERT_FALSE(server.Url().empty()) << server.firstLine;
  // An open keep-alive connection must not hold the exit up.
  Request request;
  // "s" is a one-letter signature before the required "&wxp".
  request.url = server.CheckUrl() + "?s&wxp";
  EXPECT_EQ(Fetch(request).status, 200);
  // SIGINT must end the process just as cleanly as SIGTERM.
  int status = server.SignalAndWait(SIGINT);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CheckServerProcessTest, CredentialsAreRequiredEverywhere) {
  root.Write("password.txt", "s3cret-pw\n");
  // Each scheme gets its own server process reading the same password file. The "right" case
  // passing proves that the file's trailing newline is not part of the password.
  for (const char* scheme : {"basic", "digest"}) {
    ServerProcess server({"--reference", Reference(), "--listen", "127.0.0.1:0", "--user", "player",
                          "--password-file", (root.Dir() / "password.txt").string(), "--auth", scheme});
    ASSERT_FALSE(server.Url().empty()) << server.firstLine;
    const std::string challenge = std::string(scheme) == "basic" ? "Basic realm=\"dockgate\""
                                                                  : "Digest realm=\"dockgate\"";
    // CURLAUTH_ANY answers whatever challenge comes, methods 0 sends no credentials, and the last
    // case offers only the scheme the server does not use.
    struct Case {
      const char* name;
      std::string user, password;
      unsigned long methods;
      long status;
    } cases[] = {
        {"right, any method", "player", "s3cret-pw", CURLAUTH_ANY, 200},
        {"wrong password", "player", "s3cret-px", CURLAUTH_ANY, 401},
        {"wrong user", "playe", "s3cret-pw", CURLAUTH_ANY, 401},
        {"no credentials", "", "", 0, 401},
        {"the other scheme", "player", "s3cret-pw",
         std::string(scheme) == "basic" ? CURLAUTH_DIGEST : CURLAUTH_BASIC, 401},
    };
    // The report is built once from the game copy and reused by every case and target.
    std::string report = ZlibCompress(MakeReport(
        "<checklist><hashlist><file>DATA\\odd name &amp;.ini</file></hashlist></checklist>", Game(), ""));
    for (const auto& c : cases) {
      // The targets are 0 for the list GET, 1 for the report POST and 2 for a file download. Each
      // case must give the same status on all three.
      for (int target = 0; target < 3; ++target) {
        Request request;
        request.url = target == 0 ? server.CheckUrl() + "?s&wxp"
                    : target == 1 ? server.CheckUrl()
                                  : server.Url() + "/files/DATA/SHIPS/shiparch.ini";
        request.post = target == 1;
        request.body = report;
        request.user = c.user;
        request.password = c.password;
        request.authMethods = c.methods;
        Reply reply = Fetch(request);
        std::string label = std::string(scheme) + ", " + c.name + ", target " + std::to_string(target);
        EXPECT_EQ(reply.status, c.status) << label;
        if (c.status == 401) {
          // A 401 must start its challenge with the configured scheme and the realm, and must not
          // leak the check list.
          EXPECT_EQ(reply.Header("WWW-Authenticate").rfind(challenge, 0), 0u) << label;
          EXPECT_EQ(reply.body.find("checklist"), std::string::npos) << label;
        } else {
          EXPECT_FALSE(reply.body.empty()) << label;
        }
      }
    }
    EXPECT_EQ(server.SignalAndWait(SIGTERM), 0);
    // The password must appear nowhere in the server's output.
    EXPECT_EQ(server.Output().find("s3cret"), std::string::npos) << server.Output();
  }
}

// Without --user, credentials the client offers must draw no challenge, and the first recorded
// request must hold no Authorization header.
TEST_F(CheckServerProcessTest, WithoutUserNoChallengeAndNoCredentialsSent) {
  std::string records = (root.Dir() / "records").string();
  ServerProcess server({"--reference", Reference(), "--listen", "127.0.0.1:0", "--record-dir", records});
  ASSERT_FALSE(server.Url().empty()) << server.firstLine;
  Request request;
  request.url = server.CheckUrl() + "?s&wxp";
  request.user = "player";
  request.password = "unused-pw";
  Reply reply = Fetch(request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.find("WWW-Authenticate"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(root.Dir() / "records/0001-request.txt").find("Authorization"), std::string::npos);
  EXPECT_EQ(server.SignalAndWait(SIGTERM), 0);
}

TEST_F(CheckServerProcessTest, RecordedCredentialsAreRedacted) {
  std::string records = (root.Dir() / "records").string();
  ServerProcess server({"--reference", Reference(), "--listen", "127.0.0.1:0", "--user", "player",
                        "--password", "s3cret-pw", "--record-dir", records});
  ASSERT_FALSE(server.Url().empty()) << server.firstLine;
  Request request;
  request.url = server.CheckUrl() + "?s&wxp";
  request.user = "player";
  request.password = "s3cret-pw";
  EXPECT_EQ(Fetch(request).status, 200);
  EXPECT_EQ(server.SignalAndWait(SIGTERM), 0);
  // Request 0001 is the first try that drew the challenge. 0002 is the retry with credentials,
  // whose Basic value must be recorded only as [redacted].
  std::string challenged = ReadWholeFile(root.Dir() / "records/0001-request.txt");
  std::string answered = ReadWholeFile(root.Dir() / "records/0002-request.txt");
  EXPECT_EQ(challenged.find("Authorization"), std::string::npos) << challenged;
  EXPECT_NE(answered.find("\r\nAuthorization: Basic [redacted]\r\n"), std::string::npos) << answered;
  EXPECT_EQ(answered.find("cGxheWVy"), std::string::npos) << answered;  // base64 of "player"
}

// Each argument set must exit with status 2, print something and never reach listening. The sets
// cover a missing or bad value, a port above 65535, a user without a password, two password
// sources, an unknown scheme, bad fault values, a non-http public URL and a value glued to a flag.
TEST_F(CheckServerProcessTest, BadArgumentsExitWith2) {
  std::string reference = Reference();
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--listen", "127.0.0.1:0"},
      {"--reference"},
      {"--reference", reference, "--bogus"},
      {"--reference", reference, "--listen", "nowhere"},
      {"--reference", reference, "--listen", "127.0.0.1:70000"},
      {"--reference", reference, "--user", "player"},
      {"--reference", reference, "--password", "pw"},
      {"--reference", reference, "--auth", "digest"},
      {"--reference", reference, "--user", "player", "--password", "pw", "--auth", "ntlm"},
      {"--reference", reference, "--user", "player", "--password", "pw", "--password-file", "/dev/null"},
      {"--reference", reference, "--user", "player", "--password-file", "/nonexistent/pw"},
      {"--reference", reference, "--fault-status", "99"},
      {"--reference", reference, "--fault-on", "put"},
      {"--reference", reference, "--fault-close-after", "-1"},
      {"--reference", reference, "--public-url", "ftp://host"},
      {"--reference", reference, "--gzip=yes"},
  };
  for (const auto& args : cases) {
    std::string output;
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    // RunToEnd returns the exit status and gathers the output.
    EXPECT_EQ(RunToEnd(args, output), 2) << joined;
    EXPECT_FALSE(output.empty()) << joined;
    EXPECT_EQ(output.find("listening"), std::string::npos) << joined;
  }
}

// --help exits 0 and names test-only options too. A missing reference folder exits 1, apart from
// the 2 used for bad arguments.
TEST_F(CheckServerProcessTest, HelpAndUnusableReference) {
  std::string output;
  EXPECT_EQ(RunToEnd({"--help"}, output), 0);
  for (const char* word : {"--reference", "--manifest", "--password-file", "--record-dir",
                           "--fault-close-after", "Test-only"}) {
    EXPECT_NE(output.find(word), std::string::npos) << word;
  }
  output.clear();
  EXPECT_EQ(RunToEnd({"--reference", (root.Dir() / "missing").string(), "--listen", "127.0.0.1:0"}, output), 1);
  EXPECT_EQ(output.find("listening"), std::string::npos);
}

}  // namespace
}  // namespace checkserver_test
