// The check server library run in-process, driven over loopback HTTP with libcurl.
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include "CheckClient.h"
#include "Codec.h"
#include "ReferenceSet.h"
#include "ServerTestSupport.h"

namespace checkserver_test {
namespace {

using dockgate::checkserver::FaultOnFiles;
using dockgate::checkserver::FaultOnGet;
using dockgate::checkserver::FaultOnPost;
using dockgate::checkserver::ServerOptions;

// The list the fixture's reference must produce: every file, backslash-separated, in sorted order.
const std::string kList =
    "<checklist><hashlist><file>DATA\\EQUIPMENT\\weapon_equip.ini</file>"
    "<file>DATA\\SHIPS\\shiparch.ini</file><file>EXE\\freelancer.exe</file></hashlist></checklist>";

// Builds 3000 bytes. Since 7 and 256 share no factor, the first 256 values cover every byte value,
// including NUL; for example, i=37 gives 259 % 256 = 3. Transfer and gzip are therefore checked on
// binary data.
std::string BinaryContents() {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  return bytes;
}

// Tests may change options before calling Start(); each Start() builds a server from the options
// as they are then.
class CheckServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.Write("reference/DATA/EQUIPMENT/weapon_equip.ini", "[Gun]\nnickname = li_gun01_mark01\n");
    root.Write("reference/DATA/SHIPS/shiparch.ini", "[Ship]\nnickname = li_elite\n");
    root.Write("reference/EXE/freelancer.exe", BinaryContents());
    fs::copy(Reference(), Game(), fs::copy_options::recursive);
    options.referenceDir = Reference().string();
    options.listenPort = 0;
  }

  fs::path Reference() const { return root.Dir() / "reference"; }
  fs::path Game() const { return root.Dir() / "game"; }

  // Failure is reported through EXPECT and not ASSERT, so a test can go on and read server->error.
  std::unique_ptr<InProcessServer> Start() {
    auto server = std::make_unique<InProcessServer>(options);
    EXPECT_TRUE(server->Started()) << server->error;
    return server;
  }

  // A null acceptEncoding is the no-header case in the gzip test.
  Reply Get(const InProcessServer& server, const std::string& pathAndQuery,
            const char* acceptEncoding = nullptr) {
    Request request;
    request.url = server.Url() + pathAndQuery;
    request.acceptEncoding = acceptEncoding;
    return Fetch(request);
  }

  // The body is posted as given, so callers decide whether and how it is compressed.
  Reply Post(const InProcessServer& server, const std::string& body,
             const char* acceptEncoding = nullptr) {
    Request request;
    request.url = server.CheckUrl();
    request.post = true;
    request.body = body;
    request.acceptEncoding = acceptEncoding;
    return Fetch(request);
  }

  TempFolder root;
  ServerOptions options;
};

// The signature "SIG" must not change the list.
TEST_F(CheckServerTest, CheckListNamesEveryReferenceFileSorted) {
  auto server = Start();
  Reply reply = Get(*server, "/dockgate/checkclient.exe?SIG&wxp");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kList);
}

TEST_F(CheckServerTest, SecondServerCannotShareThePort) {
  auto first = Start();
  options.listenPort = std::stoi(first->Url().substr(first->Url().rfind(':') + 1));
  InProcessServer second(options);
  EXPECT_FALSE(second.Started());
  EXPECT_NE(second.error.find("cannot listen"), std::string::npos) << second.error;
}

TEST_F(CheckServerTest, CheckListRequestWithoutSuffixIsRefused) {
  auto server = Start();
  // The query must be a signature followed by exactly "&wxp". A missing suffix, extra characters
  // after it, or no ampersand all give 400 and no list, while an empty signature is accepted.
  for (const char* query : {"", "?", "?SIG", "?SIG&wxpx", "?wxp"}) {
    Reply reply = Get(*server, std::string("/dockgate/checkclient.exe") + query);
    EXPECT_EQ(reply.status, 400) << query;
    EXPECT_EQ(reply.body.find("checklist"), std::string::npos) << query;
  }
  EXPECT_EQ(Get(*server, "/dockgate/checkclient.exe?&wxp").status, 200) << "empty signature";
}

TEST_F(CheckServerTest, ReportPathsCompareWithoutCaseAndEitherSeparator) {
  // Quotes, ampersand and angle brackets must come back escaped in the attribute and read back as
  // the original.
  options.flparam = "-s \"a\" & <b>";
  auto server = Start();
  std::string report = MakeReport(kList, Game(), "");
  // The same files named as a Windows launcher might: other case, forward slashes.
  std::string renamed = report;
  // Replaces the first occurrence of each path; the new text may differ in length.
  for (auto [from, to] : {std::pair{"DATA\\EQUIPMENT\\weapon_equip.ini", "data/equipment/WEAPON_EQUIP.INI"},
                          std::pair{"EXE\\freelancer.exe", "exe/Freelancer.EXE"}}) {
    renamed.replace(renamed.find(from), std::string(from).size(), to);
  }
  // Both texts must pass, so paths compare without case and with either separator.
  for (const std::string& text : {report, renamed}) {
    Reply reply = Post(*server, ZlibCompress(text));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              "<checkanswer><checkresult flparam=\"-s &quot;a&quot; &amp; &lt;b&gt;\">passed"
              "</checkresult></checkanswer>");
    EXPECT_EQ(ReadAnswer(reply.status, reply.body).flparam, options.flparam);
  }
}

TEST_F(CheckServerTest, MissingHashOrFileCountsAsDiffering) {
  auto server = Start();
  std::string report = MakeReport(kList, Game(), "");
  struct Case {
    const char* name;
    std::string report;
    std::vector<std::string> differing;
  } cases[] = {
      {"hash attribute dropped",
       [&] {
         std::string r = report;
         // Searches for " hash=" from 60 characters before "shiparch", which finds that file's
         // attribute. Erasing 40 characters removes ` hash="` (7), a 32-character hash and the
         // closing quote.
         auto at = r.find(" hash=", r.find("shiparch") - 60);
         r.erase(at, 40);
         return r;
       }(),
       {"DATA\\SHIPS\\shiparch.ini"}},
      {"file element missing",
       [&] {
         std::string r = report;
         auto begin = r.rfind("<file", r.find("freelancer.exe"));
         auto end = r.find("</file>", begin) + 7;
         r.erase(begin, end - begin);
         return r;
       }(),
       {"EXE\\freelancer.exe"}},
      {"empty hashlist", "<checklist><hashlist loaderver=\"\"/></checklist>",
       {"DATA\\EQUIPMENT\\weapon_equip.ini", "DATA\\SHIPS\\shiparch.ini", "EXE\\freelancer.exe"}},
      {"duplicate with one wrong hash",
       [&] {
         // Appends a second entry with a wrong hash for a file that is already reported correctly.
         // The file must still fail and be listed once.
         std::string r = report;
         r.insert(r.find("</hashlist>"),
                  "<file hash=\"00000000000000000000000000000000\">DATA\\SHIPS\\shiparch.ini</file>");
         return r;
       }(),
       {"DATA\\SHIPS\\shiparch.ini"}},
  };
  for (const auto& c : cases) {
    // Status is passed as 0 because only the body matters here.
    Answer answer = ReadAnswer(0, Post(*server, ZlibCompress(c.report)).body);
    EXPECT_EQ(answer.verdict, "failed") << c.name;
    std::vector<std::string> paths;
    for (const auto& [path, url] : answer.urls) paths.push_back(path);
    // Differing paths come back in backslash form and in list order.
    EXPECT_EQ(paths, c.differing) << c.name;
  }
}

TEST_F(CheckServerTest, BadReportBodiesAreRefusedWith400) {
  // A 1 MiB inflate limit; the "past the limit" case inflates to one byte more.
  options.maxReportBytes = 1 << 20;
  auto server = Start();
  std::string good = ZlibCompress(MakeReport(kList, Game(), ""));
  // In the NUL case the explicit length keeps the embedded NUL and the bytes after it, which the
  // C-string constructor would stop at.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"not zlib", "<checklist><hashlist/></checklist>"},
      {"empty body", ""},
      {"truncated stream", good.substr(0, good.size() - 5)},
      {"bytes after the stream", good + "x"},
      {"inflates past the limit", ZlibCompress(std::string((1 << 20) + 1, '<'))},
      {"not well-formed", ZlibCompress("<checklist><hashlist><file>x</hashlist></checklist>")},
      {"two top-level elements", ZlibCompress("<a><hashlist/></a><b/>")},
      {"no hashlist", ZlibCompress("<checklist><file>DATA\\SHIPS\\shiparch.ini</file></checklist>")},
      {"NUL inside", ZlibCompress(std::string("<checklist><hashlist/>\0</checklist>", 36))},
  };
  for (const auto& c : cases) {
    Reply reply = Post(*server, c.body);
    // Each bad body must get a complete 400 reply, not a dropped connection, and no verdict.
    EXPECT_EQ(reply.code, CURLE_OK) << c.name;
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_FALSE(reply.body.empty()) << c.name;
    EXPECT_EQ(reply.body.find("checkresult"), std::string::npos) << c.name;
  }
  // Refused bodies must leave the server able to judge a later good report.
  EXPECT_EQ(Post(*server, good).status, 200) << "the good report still passes";
}

TEST_F(CheckServerTest, LoaderverFilterFailsUnknownLaunchers) {
  // With an allow-list, loaderver must equal one of its entries exactly; anything else, empty
  // included, fails.
  options.loaderVersions = {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"};
  auto server = Start();
  struct Case {
    std::string loaderver;
    const char* verdict;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", "passed"},
      {"fedcba9876543210fedcba9876543210", "passed"},
      {"00000000000000000000000000000000", "failed"},
      {"", "failed"},
  };
  for (const auto& c : cases) {
    Answer answer = ReadAnswer(0, Post(*server, ZlibCompress(MakeReport(kList, Game(), c.loaderver))).body);
    EXPECT_EQ(answer.verdict, c.verdict) << c.loaderver;
    // A loaderver failure names no files, because every hash matches.
    EXPECT_TRUE(answer.urls.empty()) << c.loaderver;
  }
  // Without the attribute at all.
  Answer answer = ReadAnswer(0, Post(*server, ZlibCompress(kList)).body);
  // The raw list has no hashes and no loaderver, so it fails on both counts and all three files
  // are listed.
  EXPECT_EQ(answer.verdict, "failed");
  EXPECT_EQ(answer.urls.size(), 3u);
}

TEST_F(CheckServerTest, ManifestLimitsTheList) {
  // The manifest mixes a comment line, a blank line, CRLF endings, surrounding spaces, a doubled
  // slash and a "." segment. The two lines for shiparch must collapse into one entry.
  root.Write("manifest.txt",
             "# the files that matter\r\n\r\nEXE\\freelancer.exe\r\n  DATA/SHIPS//shiparch.ini  \n"
             "DATA/./SHIPS/shiparch.ini\n");
  options.manifestFile = (root.Dir() / "manifest.txt").string();
  auto server = Start();
  EXPECT_EQ(Get(*server, "/dockgate/checkclient.exe?s&wxp").body,
            "<checklist><hashlist><file>DATA\\SHIPS\\shiparch.ini</file>"
            "<file>EXE\\freelancer.exe</file></hashlist></checklist>");
  // A file outside the manifest is neither judged nor served.
  fs::remove(Game() / "DATA/EQUIPMENT/weapon_equip.ini");
  // weapon_equip.ini is gone from the game, yet the check passes because the file is outside the
  // manifest.
  EXPECT_EQ(RunCheck(server->CheckUrl(), Game(), "").verdict, "passed");
  EXPECT_EQ(Get(*server, "/files/DATA/EQUIPMENT/weapon_equip.ini").status, 404);
}

TEST_F(CheckServerTest, ManifestThatLeavesTheReferenceIsRefused) {
  root.Write("secret.txt", "secret");
  // The link target resolves from DATA, so "../../secret.txt" reaches root/secret.txt, outside the
  // reference.
  fs::create_symlink("../../secret.txt", Reference() / "DATA/link.ini");
  for (const char* line : {"../secret.txt", "DATA/../../secret.txt", "/etc/passwd",
                           "C:\\secret.txt", "DATA/link.ini", "DATA/missing.ini", "DATA"}) {
    root.Write("manifest.txt", std::string(line) + "\n");
    dockgate::checkserver::ReferenceSet set;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(dockgate::checkserver::ReferenceSet::Load(
        Reference().string(), (root.Dir() / "manifest.txt").string(), set, error, warnings))
        << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST_F(CheckServerTest, FilesServesOnlyTheReferenceSet) {
  root.Write("secret.txt", "secret");
  root.Write("outside/x.ini", "outside");
  fs::create_symlink("../../secret.txt", Reference() / "DATA/link.ini");
  fs::create_directory_symlink("../outside", Reference() / "linkdir");
  auto server = Start();

  Reply good = Get(*server, "/files/EXE/freelancer.exe");
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, BinaryContents());
  // Percent-encoded slash and dot are decoded before lookup, so this names
  // DATA/SHIPS/shiparch.ini.
  EXPECT_EQ(Get(*server, "/files/DATA%2FSHIPS/shiparch%2Eini").body, "[Ship]\nnickname = li_elite\n");
  // Symbolic links in the reference folder are not part of the set.
  EXPECT_EQ(Get(*server, "/dockgate/checkclient.exe?s&wxp").body, kList);

  // Every path must give 404 and no content: plain or encoded traversal, absolute paths, an empty
  // path, raw or encoded backslashes, other case, a directory, links, an encoded NUL, a "."
  // segment and an unknown prefix.
  for (const char* path : {
           "/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/%2E%2E%2Fsecret.txt",
           "/files/DATA/../../secret.txt", "/files/DATA/%2e%2e/%2e%2e/secret.txt",
           "/files//etc/passwd", "/files/%2Fetc%2Fpasswd", "/files/" ,
           "/files/DATA\\SHIPS\\shiparch.ini", "/files/DATA%5CSHIPS%5Cshiparch.ini",
           "/files/..\\secret.txt", "/files/data/ships/shiparch.ini", "/files/DATA/SHIPS/",
           "/files/DATA/link.ini", "/files/linkdir/x.ini", "/files/DATA/SHIPS/shiparch.ini%00.txt",
           "/files/./DATA/SHIPS/shiparch.ini", "/reference/DATA/SHIPS/shiparch.ini"}) {
    Reply reply = Get(*server, path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << path;
    EXPECT_EQ(reply.body.find("outside"), std::string::npos) << path;
  }

  // A listed file swapped for a link after start-up is not followed.
  fs::remove(Reference() / "DATA/SHIPS/shiparch.ini");
  // Swaps the file for a link after start-up; the server must still answer 404 and not follow it.
  fs::create_symlink("../../../secret.txt", Reference() / "DATA/SHIPS/shiparch.ini");
  EXPECT_EQ(Get(*server, "/files/DATA/SHIPS/shiparch.ini").status, 404);
}

TEST_F(CheckServerTest, GzipOnlyWhenSwitchedOnAndAccepted) {
  struct Case {
    bool gzip;
    const char* acceptEncoding;
    // Gzip needs both the switch and an Accept-Encoding that allows it. "*" allows it, while
    // "gzip;q=0", a header without gzip or no header refuse it.
    bool encoded;
  } cases[] = {
      {true, "gzip,deflate", true}, {true, "deflate, gzip;q=0.5", true}, {true, "*", true},
      {true, "gzip;q=0", false},    {true, "deflate", false},           {true, nullptr, false},
      {false, "gzip,deflate", false},
  };
  std::string report = ZlibCompress(MakeReport(kList, Game(), ""));
  for (const auto& c : cases) {
    options.gzip = c.gzip;
    auto server = Start();
    std::string label = std::string(c.gzip ? "--gzip " : "") + (c.acceptEncoding ? c.acceptEncoding : "(none)");
    struct Exchange {
      Reply reply;
      std::string plain;
    } exchanges[] = {
        {Get(*server, "/dockgate/checkclient.exe?s&wxp", c.acceptEncoding), kList},
        {Post(*server, report, c.acceptEncoding),
         "<checkanswer><checkresult flparam=\"\">passed</checkresult></checkanswer>"},
        {Get(*server, "/files/EXE/freelancer.exe", c.acceptEncoding), BinaryContents()},
    };
    for (const auto& e : exchanges) {
      EXPECT_EQ(e.reply.status, 200) << label;
      if (c.encoded) {
        EXPECT_EQ(e.reply.Header("Content-Encoding"), "gzip") << label;
        // "\x1f\x8b" is the gzip magic number that every gzip stream begins with.
        EXPECT_EQ(e.reply.body.substr(0, 2), "\x1f\x8b") << label;
        EXPECT_EQ(GzipDecode(e.reply.body), e.plain) << label;
      } else {
        EXPECT_EQ(e.reply.Header("Content-Encoding"), "") << label;
        EXPECT_EQ(e.reply.body, e.plain) << label;
      }
    }
  }
}

TEST_F(CheckServerTest, EncodedRequestBodiesAreRefused) {
  // httplib would inflate such a body itself, without any bound.
  auto server = Start();
  Request request;
  request.url = server->CheckUrl();
  request.post = true;
  request.body = dockgate::checkserver::GzipEncode(std::string(1 << 16, 'x'));
  request.extraHeaders = {"Content-Encoding: gzip"};
  Reply reply = Fetch(request);
  // The compressed body is refused with 415 and no verdict.
  EXPECT_EQ(reply.status, 415);
  EXPECT_EQ(reply.body.find("checkresult"), std::string::npos);
}

TEST_F(CheckServerTest, RecordDirHoldsTheBytesThatArrived) {
  options.recordDir = (root.Dir() / "records").string();
  auto server = Start();
  // Records are numbered per request: 0001 for this GET and 0002 for the POST. Each gets a request
  // head and a body, and only a POST report also gets report.xml.
  Reply list = Get(*server, "/dockgate/checkclient.exe?7D2C9E4A&wxp", "gzip,deflate");
  std::string report = MakeReport(list.body, Game(), "0123456789abcdef0123456789abcdef");
  std::string body = ZlibCompress(report);
  Post(*server, body);

  fs::path records = root.Dir() / "records";
  std::string first = ReadWholeFile(records / "0001-request.txt");
  EXPECT_EQ(first.rfind("GET /dockgate/checkclient.exe?7D2C9E4A&wxp HTTP/1.1\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("\r\nUser-Agent: dockgate-agent/1.0\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\r\nAccept-Encoding: gzip,deflate\r\n"), std::string::npos) << first;
  // The head holds only what arrived, nothing added such as a remote address, and it ends with the
  // blank line.
  EXPECT_EQ(first.find("REMOTE_ADDR"), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 4), "\r\n\r\n");
  EXPECT_EQ(ReadWholeFile(records / "0001-body.bin"), "");
  EXPECT_FALSE(fs::exists(records / "0001-report.xml"));

  std::string second = ReadWholeFile(records / "0002-request.txt");
  EXPECT_EQ(second.rfind("POST /dockgate/checkclient.exe HTTP/1.1\r\n", 0), 0u) << second;
  EXPECT_NE(second.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos) << second;
  EXPECT_EQ(ReadWholeFile(records / "0002-body.bin"), body);
  // report.xml must hold the inflated report exactly as MakeReport built it.
  EXPECT_EQ(ReadWholeFile(records / "0002-report.xml"), report);
}

TEST_F(CheckServerTest, LogHasOneLinePerRequestWithoutTheSignature) {
  auto server = Start();
  // With freelancer.exe removed, the check fails with exactly one differing file.
  fs::remove(Game() / "EXE/freelancer.exe");
  RunCheck(server->CheckUrl(), Game(), "");
  Get(*server, "/files/EXE/freelancer.exe");
  Get(*server, "/nothing");
  server->Stop();  // every line is in once the server has ended
  std::vector<std::string> lines = server->LogLines();
  // Four lines: RunCheck's GET and POST, one download and one unknown path.
  ASSERT_EQ(lines.size(), 4u);
  // Lines are written once each answer is out, so requests on other connections may
  // overtake one another.
  auto lineWith = [&](std::initializer_list<std::string> parts) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return std::all_of(parts.begin(), parts.end(),
                         [&](const std::string& part) { return line.find(part) != std::string::npos; });
    });
  };
  // The GET line shows the signature only as an md5 digest. The final loop checks that the raw
  // signature RunCheck sends appears on no line.
  EXPECT_EQ(lineWith({" GET /dockgate/checkclient.exe signature=md5:",
                      " 200 " + std::to_string(kList.size()) + " list"}), 1);
  EXPECT_EQ(lineWith({" POST /dockgate/checkclient.exe 200 ", " failed differing=1"}), 1);
  EXPECT_EQ(lineWith({" GET /files/EXE/freelancer.exe 200 3000"}), 1);
  EXPECT_EQ(lineWith({" GET /nothing 404 "}), 1);
  for (const auto& line : lines) EXPECT_EQ(line.find("7D2C9E4A1B5F8036"), std::string::npos) << line;
}

// --- Fault switches -------------------------------------------------------------------

TEST_F(CheckServerTest, FaultCloseAfterCutsTheBodyShort) {
  // Cuts the list GET after 10 body bytes. Content-Length still gives the full size, so libcurl
  // reports a partial file.
  options.faultCloseAfter = 10;
  options.faultScope = FaultOnGet;
  auto server = Start();
  Reply cut = Get(*server, "/dockgate/checkclient.exe?s&wxp");
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, kList.substr(0, 10));
  EXPECT_EQ(cut.Header("Content-Length"), std::to_string(kList.size()));
  // Outside the scope answers are whole.
  EXPECT_EQ(Post(*server, ZlibCompress(MakeReport(kList, Game(), ""))).code, CURLE_OK);
  EXPECT_EQ(Get(*server, "/files/EXE/freelancer.exe").body, BinaryContents());
}

TEST_F(CheckServerTest, FaultCloseAfterZeroSendsOnlyTheHead) {
  options.faultCloseAfter = 0;
  // Zero sends the head with its status and no body bytes, for POST and downloads only.
  options.faultScope = FaultOnPost | FaultOnFiles;
  auto server = Start();
  EXPECT_EQ(Get(*server, "/dockgate/checkclient.exe?s&wxp").body, kList);
  Reply post = Post(*server, ZlibCompress(MakeReport(kList, Game(), "")));
  EXPECT_EQ(post.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(Get(*server, "/files/EXE/freelancer.exe").code, CURLE_PARTIAL_FILE);
}

TEST_F(CheckServerTest, FaultNulSplitsTheCheckList) {
  // One NUL goes in at index kList.size()/2, and the rest of the list shifts by one byte.
  options.faultNul = true;
  auto server = Start();
  Reply reply = Get(*server, "/dockgate/checkclient.exe?s&wxp");
  ASSERT_EQ(reply.body.size(), kList.size() + 1);
  EXPECT_EQ(reply.body[kList.size() / 2], '\0');
  EXPECT_EQ(reply.body.substr(0, kList.size() / 2) + reply.body.substr(kList.size() / 2 + 1), kList);
  // Answers and files stay as they are.
  EXPECT_EQ(Get(*server, "/files/EXE/freelancer.exe").body, BinaryContents());
  EXPECT_EQ(ReadAnswer(0, Post(*server, ZlibCompress(MakeReport(kList, Game(), ""))).body).verdict,
            "passed");
}

TEST_F(CheckServerTest, FaultStatusAnswersWithThatStatusInScope) {
  struct Case {
    unsigned scope;
    long get, post, files;
  } cases[] = {
      {FaultOnGet | FaultOnPost | FaultOnFiles, 500, 500, 500},
      {FaultOnGet, 500, 200, 200},
      {FaultOnPost, 200, 500, 200},
      {FaultOnFiles, 200, 200, 500},
  };
  // Only request kinds in the scope get the 500; the others answer normally.
  for (const auto& c : cases) {
    options.faultStatus = 500;
    options.faultScope = c.scope;
    auto server = Start();
    Reply get = Get(*server, "/dockgate/checkclient.exe?s&wxp");
    Reply post = Post(*server, ZlibCompress(MakeReport(kList, Game(), "")));
    Reply files = Get(*server, "/files/EXE/freelancer.exe");
    EXPECT_EQ(get.status, c.get) << c.scope;
    EXPECT_EQ(post.status, c.post) << c.scope;
    EXPECT_EQ(files.status, c.files) << c.scope;
    for (const Reply* reply : {&get, &post, &files}) {
      // A fault reply still carries a body, but never a verdict.
      if (reply->status == 500) {
        EXPECT_FALSE(reply->body.empty());
        EXPECT_EQ(reply->body.find("checkresult"), std::string::npos);
      }
    }
  }
}

TEST_F(CheckServerTest, FaultDelayStillAnswersAndStopCutsItShort) {
  // A short delay still gives the whole list.
  options.faultDelayMs = 50;
  options.faultScope = FaultOnGet;
  {
    auto server = Start();
    EXPECT_EQ(Get(*server, "/dockgate/checkclient.exe?s&wxp").body, kList);
  }
  // A delay far longer than any test: stopping the server must not wait for it.
  options.faultDelayMs = 600000;
  options.recordDir = (root.Dir() / "records").string();
  auto server = Start();
  Reply reply;
  std::thread client([&] { reply = Get(*server, "/dockgate/checkclient.exe?s&wxp"); });
  // Stop only once the request is inside the handler (it is recorded before the delay).
  for (int i = 0; i < 20000 && !fs::exists(root.Dir() / "records/0001-body.bin"); ++i) usleep(1000);
  server->Stop();
  client.join();
  // Either the transfer failed or it finished; what matters is that Stop and join return without
  // waiting out the 600000 ms.
  EXPECT_TRUE(reply.code != CURLE_OK || reply.body == kList);
}

}  // namespace
}  // namespace checkserver_test
