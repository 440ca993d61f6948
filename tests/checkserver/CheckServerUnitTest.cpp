// Pieces of the check server without HTTP: arguments, digest checks, escaping.
#include <gtest/gtest.h>

#include "CheckDocuments.h"
#include "HttpAuth.h"
#include "ReferenceSet.h"
#include "ServerOptions.h"
#include "ServerTestSupport.h"

namespace checkserver_test {
namespace {

using namespace dockgate::checkserver;

// Several conversions are checked in one parse: the bracketed IPv6 host loses its brackets, port 0
// is kept as 0, with a user given and no scheme named the scheme comes out Basic, and the password
// file gives only its first line with the trailing CR removed. Repeated --loaderver values are
// kept in order, the public URL loses its trailing slash, and the comma list of scopes becomes a
// bitwise OR of flags.
TEST(ServerOptionsTest, ParsesWhatOperatorsWrite) {
  TempFolder folder;
  folder.Write("pw", "from-file\r\nsecond line\n");
  ServerOptions options;
  std::string message;
  ASSERT_EQ(ParseArguments({"--reference", "/srv/ref", "--listen=[::1]:0", "--user", "u",
                            "--password-file", (folder.Dir() / "pw").string(), "--loaderver", "A",
                            "--loaderver", "B", "--public-url", "http://checks.example:80/",
                            "--fault-on", "get,files"},
                           options, message),
            ParseOutcome::Run)
      << message;
  EXPECT_EQ(options.listenHost, "::1");
  EXPECT_EQ(options.listenPort, 0);
  EXPECT_EQ(options.auth, AuthScheme::Basic);
  EXPECT_EQ(options.password, "from-file");
  EXPECT_EQ(options.loaderVersions, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(options.publicUrl, "http://checks.example:80");
  EXPECT_EQ(options.faultScope, FaultOnGet | FaultOnFiles);
}

// RFC 7616 response for qop=auth, computed the long way.
std::string DigestHeader(const std::string& user, const std::string& password, const std::string& nonce,
                         const std::string& uri, const std::string& nc, const std::string& method = "GET") {
  // HA1 hashes the realm "dockgate", so it must match the realm the Authenticator below is built
  // with, or every response comes out different.
  std::string ha1 = Md5Hex(user + ":dockgate:" + password);
  std::string ha2 = Md5Hex(method + ":" + uri);
  // The cnonce is fixed to "abc". A different method or URI changes HA2 and so the response, which
  // is how the cases below with another target or POST get refused.
  std::string response = Md5Hex(ha1 + ":" + nonce + ":" + nc + ":abc:auth:" + ha2);
  return "Digest username=\"" + user + "\", realm=\"dockgate\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", cnonce=\"abc\", nc=" + nc + ", qop=auth, response=\"" + response + "\", algorithm=MD5";
}

std::string NonceOf(const std::string& challenge) {
  // Adding 7, the length of nonce=", puts the start just after the opening quote; the value runs
  // to the next quote.
  auto at = challenge.find("nonce=\"") + 7;
  return challenge.substr(at, challenge.find('"', at) - at);
}

TEST(DigestAuthTest, AcceptsOnlyFreshCountsOnOurNonces) {
  Authenticator auth(AuthScheme::Digest, "player", "pw", "dockgate");
  std::string challenge = auth.Challenge(false);
  EXPECT_NE(challenge.find("qop=\"auth\""), std::string::npos);
  EXPECT_NE(challenge.find("algorithm=MD5"), std::string::npos);
  std::string nonce = NonceOf(challenge);
  const std::string uri = "/dockgate/checkclient.exe?sig&wxp";

  // Counts 1 and then 2 on the same nonce are both granted, so a count only has to be higher than
  // the last one seen.
  EXPECT_EQ(auth.Check("GET", uri, DigestHeader("player", "pw", nonce, uri, "00000001")), AuthVerdict::Granted);
  EXPECT_EQ(auth.Check("GET", uri, DigestHeader("player", "pw", nonce, uri, "00000002")), AuthVerdict::Granted);
  // A replayed count, or a nonce we never gave out, asks the client for a fresh nonce.
  EXPECT_EQ(auth.Check("GET", uri, DigestHeader("player", "pw", nonce, uri, "00000002")), AuthVerdict::Stale);
  // "0123" was never issued, so the verdict is Stale rather than Refused, which tells the client
  // to retry with a new nonce.
  EXPECT_EQ(auth.Check("GET", uri, DigestHeader("player", "pw", "0123", uri, "00000001")), AuthVerdict::Stale);
  // Challenge(true) is the challenge that goes with a Stale verdict.
  EXPECT_NE(auth.Challenge(true).find("stale=true"), std::string::npos);
  // Wrong secrets, another request target or method, a mangled header: refused.
  EXPECT_EQ(auth.Check("GET", uri, DigestHeader("player", "px", nonce, uri, "00000003")), AuthVerdict::Refused);
  EXPECT_EQ(auth.Check("GET", uri, DigestHeader("playe", "pw", nonce, uri, "00000003")), AuthVerdict::Refused);
  EXPECT_EQ(auth.Check("GET", "/files/x", DigestHeader("player", "pw", nonce, uri, "00000003")),
            AuthVerdict::Refused);
  EXPECT_EQ(auth.Check("POST", uri, DigestHeader("player", "pw", nonce, uri, "00000003")), AuthVerdict::Refused);
  // A header cut off inside a quoted value cannot be parsed and is refused.
  EXPECT_EQ(auth.Check("GET", uri, "Digest username=\"player"), AuthVerdict::Refused);
  // Basic credentials sent to a Digest authenticator are refused outright, not answered with
  // Stale.
  EXPECT_EQ(auth.Check("GET", uri, "Basic cGxheWVyOnB3"), AuthVerdict::Refused);
  EXPECT_EQ(auth.Check("GET", uri, ""), AuthVerdict::Refused);
}

TEST(BasicAuthTest, ComparesUserAndPassword) {
  Authenticator auth(AuthScheme::Basic, "player", "pw:x", "dockgate");
  // The password itself holds a colon and is still granted, so the decoded text is split at its
  // first colon only.
  EXPECT_EQ(auth.Check("GET", "/", "Basic cGxheWVyOnB3Ong="), AuthVerdict::Granted);  // player:pw:x
  // The scheme name is compared without regard to case.
  EXPECT_EQ(auth.Check("GET", "/", "basic cGxheWVyOnB3Ong="), AuthVerdict::Granted);
  EXPECT_EQ(auth.Check("GET", "/", "Basic cGxheWVyOnB3"), AuthVerdict::Refused);      // player:pw
  EXPECT_EQ(auth.Check("GET", "/", "Basic cGxheWVy"), AuthVerdict::Refused);          // player
  // Invalid base64 and an empty payload both produce a plain Refused verdict.
  EXPECT_EQ(auth.Check("GET", "/", "Basic !!!!"), AuthVerdict::Refused);
  EXPECT_EQ(auth.Check("GET", "/", "Basic "), AuthVerdict::Refused);
  // rfind with position 0 returns 0 only when the challenge starts with that text.
  EXPECT_EQ(auth.Challenge(false).rfind("Basic realm=\"dockgate\"", 0), 0u);
}

TEST(CheckDocumentsTest, EscapesForTheLauncherReader) {
  // With the second argument true, quotes, newline and tab are turned into entities as well; with
  // false, quotes pass through unchanged.
  EXPECT_EQ(XmlEscape("a&b<c>\"d\"\n\t", true), "a&amp;b&lt;c&gt;&quot;d&quot;&#10;&#9;");
  EXPECT_EQ(XmlEscape("a&b \"d\"", false), "a&amp;b \"d\"");
  // Slashes and dots are kept, while space, & and % become %XX with uppercase hex digits.
  EXPECT_EQ(PercentEncodePath("DATA/odd name &%.ini"), "DATA/odd%20name%20%26%25.ini");
  // A byte above 0x7F is encoded as a single byte: \xe4 becomes %E4.
  EXPECT_EQ(PercentEncodePath("\xe4.ini"), "%E4.ini");
}

}  // namespace
}  // namespace checkserver_test
