// Repair downloads: what lands on disk, and what the servers see.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "check/Downloads.h"
#include "check/Transport.h"

namespace dockgate {
namespace {

using test::Exists;
using test::ReadTextFile;
using test::TestServer;
using test::WriteTextFile;

class DownloadsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Created with no stop flag, so nothing here can abort a transfer.
    transfer = CreateTransferHandle(nullptr);
    ASSERT_NE(transfer, nullptr);
    // The fixture's server becomes the check server, which is the only host whose credentials may
    // be sent.
    SetTransportSettings({server.Url(), test::Base64("user:pw")});
    target = folder / "x.dll";
  }
  void TearDown() override {
    curl_easy_cleanup(transfer);
    SetTransportSettings({});
  }
  // Installs a handler that answers every request the same way. Its arguments are captured by
  // value so the handler outlives them. A 3xx status adds a Location header, so the failure tests
  // can show that a redirect is not followed.
  void Answer(TestServer& on, std::string body, int status = 200,
              std::string encoding = {}) {
    on.SetHandler([=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/octet-stream");
      if (!encoding.empty()) response.set_header("Content-Encoding", encoding);
      if (status / 100 == 3) response.set_header("Location", "/elsewhere");
    });
  }
  std::string Content(const std::string& path) const {
    std::string content;
    return ReadTextFile(path, content) ? content : "<missing>";
  }

  TestServer server;
  test::TempFolder folder;
  TransferHandle transfer = nullptr;
  std::string target;
};

TEST_F(DownloadsTest, BodyGoesThroughPartFileIntoPlace) {
  const struct {
    const char* name;
    std::string leftover;  // an earlier download's part file, or none
    bool readOnly;
    std::string encoding;
  } cases[] = {
      {"plain", "", false, ""},
      {"read-only target", "", true, ""},
      {"left-over part file", "LEFT OVER FROM AN EARLIER, LONGER DOWNLOAD", false, ""},
      {"gzip answer", "", false, "gzip"},
  };
  const std::string body = "new game file contents\n";
  // A download follows the check requests, whose accepted encodings it keeps.
  std::string list;
  ASSERT_EQ(RequestCheckList(transfer, list, "sig"), CURLE_OK);
  for (const auto& c : cases) {
    // Each case starts from a target holding "old". The leftover part file is longer than the
    // body, so it must be truncated, not overwritten in place, for the content to match exactly.
    ASSERT_TRUE(WriteTextFile(target, "old"));
    if (c.readOnly) {
      ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    }
    if (!c.leftover.empty()) {
      ASSERT_TRUE(WriteTextFile(target + ".part", c.leftover));
    }
    // The gzip case sends the body compressed and labelled gzip, and the target must end up with
    // the decoded text.
    Answer(server, c.encoding.empty() ? body : test::Deflate(body, 31), 200, c.encoding);

    EXPECT_EQ(DownloadFile(transfer, server.Url("/files/x.dll"), target), CURLE_OK) << c.name;
    EXPECT_EQ(Content(target), body) << c.name;
    EXPECT_FALSE(Exists(target + ".part")) << c.name;
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The replaced file is writable even when the old one was read-only.
    EXPECT_TRUE(info.st_mode & S_IWUSR) << c.name;
  }
}

TEST_F(DownloadsTest, DownloadCarriesOverCheckRequestOptionsWithoutVerboseTrace) {
  std::string list;
  ASSERT_EQ(RequestCheckList(transfer, list, "sig"), CURLE_OK);
  Answer(server, "data");
  // Stderr is captured to show that the download emits no verbose trace.
  testing::internal::CaptureStderr();
  EXPECT_EQ(DownloadFile(transfer, server.Url("/files/x.dll"), target), CURLE_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/files/x.dll");
  // The download sends the same User-Agent and Accept-Encoding as the check request made on this
  // handle.
  EXPECT_EQ(requests[1].Header("User-Agent"), "dockgate-agent/1.0");
  EXPECT_EQ(requests[1].Header("Accept-Encoding"), "gzip,deflate");
}

TEST_F(DownloadsTest, FailedTransfersLeaveTargetUnchanged) {
  const struct {
    const char* name;
    int status;
    std::string body;
  } statuses[] = {
      {"not found page", 404, "<html>not found</html>"},
      {"server error without body", 500, ""},
      {"unfollowed redirect", 302, "moved"},
      {"no content redirect", 301, ""},
  };
  // Any non-2xx answer fails the download, redirects included, leaving the target as it was and no
  // part file behind.
  for (const auto& s : statuses) {
    ASSERT_TRUE(WriteTextFile(target, "old"));
    Answer(server, s.body, s.status);
    EXPECT_NE(DownloadFile(transfer, server.Url("/files/x.dll"), target), CURLE_OK) << s.name;
    EXPECT_EQ(Content(target), "old") << s.name;
    EXPECT_FALSE(Exists(target + ".part")) << s.name;
  }
  // The check requests on the same handle still take any answer's body.
  Answer(server, "<error/>", 404);
  std::string list;
  // The check request on the same handle still returns CURLE_OK and the 404 body.
  EXPECT_EQ(RequestCheckList(transfer, list, "sig"), CURLE_OK);
  EXPECT_EQ(list, "<error/>");
}

TEST_F(DownloadsTest, BrokenTransferKeepsTargetAndPartialPartFile) {
  ASSERT_TRUE(WriteTextFile(target, "old"));
  server.SetHandler([](const httplib::Request&, httplib::Response& response) {
    // The provider announces 100 bytes, writes 4, then fails. The download reports
    // CURLE_PARTIAL_FILE, keeps the target and leaves those 4 bytes in the part file.
    response.set_content_provider(100, "application/octet-stream",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write("half", 4);
                                    return false;
                                  });
  });
  EXPECT_EQ(DownloadFile(transfer, server.Url("/files/x.dll"), target), CURLE_PARTIAL_FILE);
  EXPECT_EQ(Content(target), "old");
  EXPECT_EQ(Content(target + ".part"), "half");
}

TEST_F(DownloadsTest, EmptySuccessfulAnswerDeletesTarget) {
  ASSERT_TRUE(WriteTextFile(target, "old"));
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  // An empty 200 body deletes the target, even a read-only one, and leaves no part file.
  Answer(server, "");
  EXPECT_EQ(DownloadFile(transfer, server.Url("/files/x.dll"), target), CURLE_OK);
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(target + ".part"));
}

TEST_F(DownloadsTest, UnopenablePartFileIsWriteErrorAndTouchesNothing) {
  // The target lies under missing, a folder that does not exist. The download gives
  // CURLE_WRITE_ERROR and creates no folder.
  const std::string inMissingFolder = folder / "missing\\x.dll";
  Answer(server, "data");
  EXPECT_EQ(DownloadFile(transfer, server.Url("/x"), inMissingFolder), CURLE_WRITE_ERROR);
  EXPECT_FALSE(Exists(folder / "missing"));
}

TEST_F(DownloadsTest, NullHandleGivesBadFunctionArgumentAndTouchesNoFile) {
  ASSERT_TRUE(WriteTextFile(target, "old"));
  ASSERT_TRUE(WriteTextFile(target + ".part", "leftover"));
  // A null handle returns before any request or file access.
  EXPECT_EQ(DownloadFile(nullptr, server.Url("/x"), target), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(Content(target), "old");
  EXPECT_EQ(Content(target + ".part"), "leftover");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadsTest, CredentialsNeverReachAnotherHost) {
  // Both servers want Basic; the check server is the fixture's, the other one differs only
  // in its port, which makes it another origin.
  TestServer other;
  const auto askForBasic = [](const httplib::Request& request, httplib::Response& response) {
    if (request.has_header("Authorization")) {
      response.set_content("file", "application/octet-stream");
    } else {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Basic realm=\"files\"");
    }
  };
  server.SetHandler(askForBasic);
  other.SetHandler(askForBasic);
  // The check request comes first, so the handle has already used the credentials with the check
  // server.
  std::string list;
  ASSERT_EQ(RequestCheckList(transfer, list, "sig"), CURLE_OK);

  ASSERT_TRUE(WriteTextFile(target, "old"));
  // The other host keeps answering 401, because no Authorization header is ever sent to it, so the
  // download fails.
  EXPECT_NE(DownloadFile(transfer, other.Url("/x.dll"), target), CURLE_OK);
  EXPECT_EQ(Content(target), "old");
  for (const auto& request : other.Requests()) EXPECT_FALSE(request.HasHeader("Authorization"));
  EXPECT_FALSE(other.Requests().empty());

  // The check server's own host still gets them, also right after the other host.
  EXPECT_EQ(DownloadFile(transfer, server.Url("/x.dll"), target), CURLE_OK);
  EXPECT_EQ(Content(target), "file");
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic " + test::Base64("user:pw"));
}

TEST_F(DownloadsTest, CreateDirectoryPathCreatesChainAndRestoresPath) {
  const std::string gameFolder = folder.Path() + "/";
  // Paths end with a backslash, and each level is created. The string is handed back as given,
  // including the bare game folder and an empty string.
  for (std::string path : {gameFolder + "a\\b\\c\\", gameFolder + "a\\d\\", gameFolder,
                           std::string()}) {
    const std::string before = path;
    CreateDirectoryPath(path);
    EXPECT_EQ(path, before);
  }
  struct stat info {};
  EXPECT_EQ(stat((folder / "a/b/c").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(stat((folder / "a/d").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(RepairPathRuleTest, RefusesEscapesAndAcceptsRelativePaths) {
  const struct {
    const char* path;
    bool accepted;
  } cases[] = {
      {"..\\x.dll", false},      {"a\\..\\..\\x.dll", false}, {"a/../x.dll", false},
      {"\\x.dll", false},        {"/x.dll", false},           {"C:\\x.dll", false},
      {"a\\x.dll:stream", false}, {"a\\..", false},           {"..", false},
      {"a\\x.dll", true},        {"x.dll", true},             {"a/b/x.dll", true},
      {"...\\x.dll", true},      {"a..b\\x.dll", true},       {"", true},
  };
  // Refused: any ".." component, a leading slash or backslash, and any colon, whether a drive or a
  // stream. Names merely containing dots, such as "..." or "a..b", are accepted, and forward
  // slashes pass.
  for (const auto& c : cases) EXPECT_EQ(RepairPathAccepted(c.path), c.accepted) << c.path;
}

}  // namespace
}  // namespace dockgate
