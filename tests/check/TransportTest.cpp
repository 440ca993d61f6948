// The check requests against a recording loopback server: the bytes that arrive and the
// bytes handed back.
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "check/Transport.h"

namespace dockgate {
namespace {

using test::RecordedRequest;
using test::TestServer;

// Runs the transport calls RequestCheckList and SendReport on a real libcurl handle against a
// TestServer on the loopback address. It checks both the requests that arrive and what the calls
// hand back. The fixture creates one transfer handle and points the process-wide settings at its
// own server, with Base64 credentials built from the two constants here. Tests that need a clean
// request count start a fresh server and repoint the settings. DecodeBase64 and the write callback
// CollectResponse are tested directly at the end.
constexpr const char* userName = "dockgate";
constexpr const char* password = "s3cret:pw";

class TransportTest : public testing::Test {
 protected:
  // The settings are process-wide, so TearDown clears them again for later tests.
  void SetUp() override {
    transfer = CreateTransferHandle(nullptr);
    ASSERT_NE(transfer, nullptr);
    SetTransportSettings(
        {server.Url(), test::Base64(std::string(userName) + ":" + password)});
  }
  void TearDown() override {
    curl_easy_cleanup(transfer);
    SetTransportSettings({});
  }
  void Answer(std::string body, std::string encoding = {}, int status = 200) {
    // The handler copies its arguments, since it is called after Answer has returned.
    server.SetHandler([=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      // A type that the server never compresses by itself, so the body goes out as given.
      response.set_content(body, "application/octet-stream");
      if (!encoding.empty()) response.set_header("Content-Encoding", encoding);
    });
  }
  RecordedRequest OnlyRequest() const {
    const auto requests = server.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  TestServer server;
  TransferHandle transfer = nullptr;
};

// The signature goes into the query exactly as given, unescaped and followed by &wxp. With empty
// credentials no Authorization header is sent.
TEST_F(TransportTest, CheckListRequestCarriesSignatureUnchangedInQuery) {
  const struct {
    std::string signature;
    std::string target;
  } cases[] = {
      {"", "/dockgate/checkclient.exe?&wxp"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", "/dockgate/checkclient.exe?ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678&wxp"},
      {"a=b&c", "/dockgate/checkclient.exe?a=b&c&wxp"},
  };
  for (const auto& c : cases) {
    TestServer fresh;
    SetTransportSettings({fresh.Url(), ""});
    std::string response;
    EXPECT_EQ(RequestCheckList(transfer, response, c.signature), CURLE_OK);
    const auto requests = fresh.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.signature;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].Header("User-Agent"), "dockgate-agent/1.0");
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip,deflate");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  }
}

// The report goes out as a zlib stream in the body, with no Content-Encoding header. The cases
// include a report that the stream makes longer, one holding a NUL and an empty one.
TEST_F(TransportTest, ReportArrivesAsCompleteZlibStreamOfExactReport) {
  const std::string reports[] = {
      "<root><hashlist loaderver=\"0123456789abcdef0123456789abcdef\"><file hash=\""
      "00112233445566778899aabbccddeeff\">first.dll</file><file>sub\\second.ini</file>"
      "</hashlist></root>",
      "x",  // zlib makes this longer than the text
      std::string("a\0b", 3),
      "",
  };
  for (const std::string& report : reports) {
    TestServer fresh;
    SetTransportSettings({fresh.Url(), ""});
    std::string answer;
    EXPECT_EQ(SendReport(transfer, report, answer), CURLE_OK);
    const auto requests = fresh.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/dockgate/checkclient.exe");
    EXPECT_EQ(requests[0].Header("User-Agent"), "dockgate-agent/1.0");
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip,deflate");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(requests[0].HasHeader("Content-Encoding"));
    std::string inflated;
    ASSERT_TRUE(test::Inflate(requests[0].body, inflated)) << report;
    EXPECT_EQ(inflated, report);
  }
}

TEST_F(TransportTest, EncodedAnswersArriveDecoded) {
  const std::string body = "<root><checkresult flparam=\"-x\">passed</checkresult></root>";
  // Window bits 31 give a gzip member and 15 a zlib stream, matching the Content-Encoding sent
  // with each.
  for (const auto& [encoding, windowBits] : {std::pair{"gzip", 31}, std::pair{"deflate", 15}}) {
    Answer(test::Deflate(body, windowBits), encoding);
    std::string response, answer;
    EXPECT_EQ(RequestCheckList(transfer, response, "sig"), CURLE_OK);
    EXPECT_EQ(response, body) << encoding;
    EXPECT_EQ(SendReport(transfer, "<r/>", answer), CURLE_OK);
    EXPECT_EQ(answer, body) << encoding;
  }
}

// The answer's body is appended after what the string already held and is cut at its first NUL. A
// 404 or 500 still counts as a finished transfer.
TEST_F(TransportTest, BodyIsAppendedUpToItsFirstNulWhateverTheStatus) {
  const struct {
    std::string body;
    int status;
    std::string expected;
  } cases[] = {
      {std::string("<a>x</a>\0tail", 13), 200, "kept<a>x</a>"},
      {"", 200, "kept"},
      {"not found page", 404, "keptnot found page"},
      {"server broke", 500, "keptserver broke"},
  };
  for (const auto& c : cases) {
    Answer(c.body, {}, c.status);
    std::string response = "kept";
    std::string answer = "kept";
    EXPECT_EQ(RequestCheckList(transfer, response, "sig"), CURLE_OK);
    EXPECT_EQ(response, c.expected);
    EXPECT_EQ(SendReport(transfer, "<r/>", answer), CURLE_OK);
    EXPECT_EQ(answer, c.expected);
  }
}

TEST_F(TransportTest, BrokenTransferReturnsItsErrorAndAppendsWhatArrived) {
  server.SetHandler([](const httplib::Request&, httplib::Response& response) {
    // The provider promises 100 bytes, sends 10 and then fails, so the connection closes with the
    // body short.
    response.set_content_provider(100, "text/xml",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write("<root>half", 10);
                                    return false;  // the connection drops mid-body
                                  });
  });
  std::string response = "x";
  // The partial bytes are still appended, and the libcurl error is returned as it is.
  EXPECT_EQ(RequestCheckList(transfer, response, "sig"), CURLE_PARTIAL_FILE);
  EXPECT_EQ(response, "x<root>half");
  std::string answer;
  EXPECT_EQ(SendReport(transfer, "<r/>", answer), CURLE_PARTIAL_FILE);
  EXPECT_EQ(answer, "<root>half");
}

TEST_F(TransportTest, NullHandleGivesBadFunctionArgumentAndSendsNothing) {
  std::string response = "kept";
  // Both calls refuse a null handle before touching the output or the network.
  EXPECT_EQ(RequestCheckList(nullptr, response, "sig"), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(SendReport(nullptr, "<r/>", response), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(response, "kept");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TransportTest, EmptyServerUrlFailsLikeBrokenAddress) {
  SetTransportSettings({"", ""});
  std::string response;
  // An empty URL makes both calls fail and leaves the output empty.
  EXPECT_NE(RequestCheckList(transfer, response, "sig"), CURLE_OK);
  EXPECT_NE(SendReport(transfer, "<r/>", response), CURLE_OK);
  EXPECT_EQ(response, "");
}

// A GET sent on a handle that last posted must carry no body and none of the body's headers.
TEST_F(TransportTest, GetAfterPostGoesOutWithoutBody) {
  std::string text;
  ASSERT_EQ(SendReport(transfer, "<root>report</root>", text), CURLE_OK);
  ASSERT_EQ(RequestCheckList(transfer, text, "sig"), CURLE_OK);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].HasHeader("Content-Length"));
  EXPECT_FALSE(requests[1].HasHeader("Content-Type"));
}

TEST_F(TransportTest, AbortFlagEndsTransfers) {
  // The flag is already set before the first transfer, so that transfer is aborted. Once cleared,
  // the same handle transfers normally, so the flag is read during each transfer.
  std::atomic<bool> stop{true};
  TransferHandle aborting = CreateTransferHandle(&stop);
  ASSERT_NE(aborting, nullptr);
  std::string response;
  EXPECT_EQ(RequestCheckList(aborting, response, "sig"), CURLE_ABORTED_BY_CALLBACK);
  stop = false;
  EXPECT_EQ(RequestCheckList(aborting, response, "sig"), CURLE_OK);
  curl_easy_cleanup(aborting);
}

// Basic and Digest challenges; the credentials must be the decoded setting.
bool DigestAuthorizationMatches(const std::string& authorization, const std::string& method) {
  // Pulls a name=value field out of the header. A quoted value runs to its closing quote, a bare
  // one to the next comma or the end.
  const auto field = [&](const std::string& name) {
    const auto at = authorization.find(name + "=");
    if (at == std::string::npos) return std::string();
    auto start = at + name.size() + 1;
    const bool quoted = authorization[start] == '"';
    if (quoted) ++start;
    const auto end = authorization.find(quoted ? "\"" : ",", start);
    return authorization.substr(start, end == std::string::npos ? std::string::npos : end - start);
  };
  if (field("username") != userName) return false;
  // The realm test matches the challenge that the server sends.
  const std::string ha1 = test::Md5Hex(std::string(userName) + ":test:" + password);
  const std::string ha2 = test::Md5Hex(method + ":" + field("uri"));
  // The Digest response for qop=auth: the MD5 of HA1, nonce, nc, cnonce, qop and HA2 joined by
  // colons.
  const std::string expected = test::Md5Hex(ha1 + ":" + field("nonce") + ":" + field("nc") + ":" +
                                            field("cnonce") + ":" + field("qop") + ":" + ha2);
  return field("response") == expected;
}

TEST_F(TransportTest, CredentialsGoOnlyToServerThatAsks) {
  enum class Scheme { None, Basic, Digest };
  for (const Scheme scheme : {Scheme::None, Scheme::Basic, Scheme::Digest}) {
    // libcurl remembers the method a host picked; each server gets a handle of its own.
    curl_easy_cleanup(transfer);
    transfer = CreateTransferHandle(nullptr);
    TestServer fresh;
    SetTransportSettings({fresh.Url(), test::Base64(std::string(userName) + ":" + password)});
    fresh.SetHandler([scheme](const httplib::Request& request, httplib::Response& response) {
      const bool authorized = request.has_header("Authorization");
      // With no scheme every request is answered. Otherwise a request without Authorization gets a
      // 401 with the scheme's challenge.
      if (scheme == Scheme::None || authorized) {
        response.set_content("<root/>", "text/xml");
        return;
      }
      response.status = 401;
      response.set_header("WWW-Authenticate",
                          scheme == Scheme::Basic
                              ? "Basic realm=\"test\""
                              : "Digest realm=\"test\", nonce=\"abc123\", qop=\"auth\"");
      response.set_content("denied", "text/plain");
    });
    std::string response, answer;
    EXPECT_EQ(RequestCheckList(transfer, response, "sig"), CURLE_OK);
    EXPECT_EQ(response, "<root/>");
    EXPECT_EQ(SendReport(transfer, "<r/>", answer), CURLE_OK);
    EXPECT_EQ(answer, "<root/>");

    int authorized = 0;
    for (const RecordedRequest& request : fresh.Requests()) {
      if (!request.HasHeader("Authorization")) continue;
      ++authorized;
      const std::string header = request.Header("Authorization");
      if (scheme == Scheme::Basic) {
        EXPECT_EQ(header, "Basic " + test::Base64(std::string(userName) + ":" + password));
      } else if (scheme == Scheme::Digest) {
        EXPECT_EQ(header.rfind("Digest ", 0), 0u) << header;
        EXPECT_TRUE(DigestAuthorizationMatches(header, request.method)) << header;
      }
    }
    // When the server asks, each of the two calls ends in exactly one authorized request; when it
    // does not, none carries credentials.
    EXPECT_EQ(authorized, scheme == Scheme::None ? 0 : 2);
  }
}

TEST(DecodeBase64Test, AppendsDecodedBytes) {
  const struct {
    std::string text;
    std::string before;
    std::string expected;
  } cases[] = {
      {"dXNlcjpwYXNz", "", "user:pass"},
      {"ZG9ja2dhdGU6czNjcmV0OnB3", "x", "xdockgate:s3cret:pw"},
      {"", "kept", "kept"},
      {"!!!!", "kept", "kept"},
      {"AAEC", "", std::string("\0\1\2", 3)},
  };
  for (const auto& c : cases) {
    // Decoded bytes are appended; empty or invalid text leaves the output as it was.
    std::string output = c.before;
    DecodeBase64(c.text.c_str(), output);
    EXPECT_EQ(output, c.expected) << c.text;
  }
}

TEST(DecodeBase64Test, YieldsAtMost512Bytes) {
  // 700 bytes encode to 936 characters, well past what the decoder keeps. The output must be a
  // prefix of the input of at most 512 bytes.
  const std::string long_text(700, 'q');
  std::string output;
  DecodeBase64(test::Base64(long_text).c_str(), output);
  EXPECT_LE(output.size(), 512u);
  EXPECT_EQ(output, long_text.substr(0, output.size()));
}

TEST(CollectResponseTest, GrowsWithNulBehindAndRefusesImpossibleChunk) {
  ResponseBuffer buffer;
  char first[] = "abc";
  char second[] = "de";
  // Like a libcurl write callback, it takes an item size and a count and returns the bytes taken:
  // 1×3, then 2×1.
  EXPECT_EQ(CollectResponse(first, 1, 3, &buffer), 3u);
  EXPECT_EQ(CollectResponse(second, 2, 1, &buffer), 2u);
  ASSERT_NE(buffer.data, nullptr);
  // One byte past size is read to see the NUL kept behind the data.
  EXPECT_EQ(std::string(buffer.data, buffer.size + 1), std::string("abcde\0", 6));
  // A chunk the buffer cannot grow for ends the transfer; what was collected stays intact.
  EXPECT_EQ(CollectResponse(first, 1, SIZE_MAX, &buffer), 0u);
  // The product 2 × (SIZE_MAX/2 + 1) wraps around to zero in size_t, yet the call must still
  // refuse the chunk.
  EXPECT_EQ(CollectResponse(first, 2, SIZE_MAX / 2 + 1, &buffer), 0u);
  EXPECT_EQ(std::string(buffer.data, buffer.size), "abcde");
  std::free(buffer.data);
}

}  // namespace
}  // namespace dockgate
