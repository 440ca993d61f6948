// Basic and Digest authentication for the check server.
#include "HttpAuth.h"

#include <cctype>
#include <charconv>
#include <map>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "ReferenceSet.h"

namespace dockgate::checkserver {
namespace {

// The cap on Digest nonces remembered at once. Challenge drops the oldest first once this is
// exceeded.
constexpr std::size_t kMaxNonces = 4096;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The name=value pairs of a Digest header, values unquoted. False when it does not parse.
bool ParseDigestParameters(std::string_view text, std::map<std::string, std::string>& out) {
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
  };
  skipSpace();
  while (i < text.size()) {
    std::size_t nameStart = i;
    while (i < text.size() && text[i] != '=' && text[i] != ' ' && text[i] != ',') ++i;
    std::string name(text.substr(nameStart, i - nameStart));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (i < text.size() && text[i] == ' ') ++i;
    if (name.empty() || i >= text.size() || text[i] != '=') return false;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '\\' && i < text.size()) {
          value.push_back(text[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      // A quoted value with no closing quote makes the whole header unparsable.
      if (!closed) return false;
    } else {
      std::size_t valueStart = i;
      while (i < text.size() && text[i] != ',' && text[i] != ' ') ++i;
      value = std::string(text.substr(valueStart, i - valueStart));
    }
    if (out.count(name)) return false;  // a repeated parameter is ambiguous
    out[name] = value;
    skipSpace();
  }
  return true;
}

// Produces two hex digits per byte, so 16 bytes give a 32-character nonce. It throws when asked
// for more than 32 bytes or when no random bytes are available.
std::string RandomHex(std::size_t bytes) {
  unsigned char buffer[32];
  if (bytes > sizeof buffer || RAND_bytes(buffer, static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes for a nonce");
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < bytes; ++i) {
    hex.push_back(digits[buffer[i] >> 4]);
    hex.push_back(digits[buffer[i] & 15]);
  }
  return hex;
}

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Comparing digests hides the lengths as well as the contents.
  unsigned char da[EVP_MAX_MD_SIZE];
  unsigned char db[EVP_MAX_MD_SIZE];
  unsigned la = 0;
  unsigned lb = 0;
  bool ok = EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr) == 1 &&
            EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr) == 1 && la == lb;
  return ok && CRYPTO_memcmp(da, db, la) == 0;
}

// Spaces and tabs are trimmed first. Input that is empty, not a multiple of 4 characters, or
// longer than 4096 characters is refused.
bool DecodeBase64(std::string_view text, std::string& out) {
  text = Trim(text);
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return false;
  std::string decoded(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return false;
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  // EVP_DecodeBlock counts padding as zero bytes, so one byte is removed per trailing '='. "YQ=="
  // decodes to 3 bytes, of which 1 remains ("a"), while "YTpi" keeps all 3 ("a:b").
  decoded.resize(static_cast<std::size_t>(length) - padding);
  out = std::move(decoded);
  return true;
}

Authenticator::Authenticator(AuthScheme scheme, std::string user, std::string password,
                             std::string realm)
    : scheme(scheme),
      user(std::move(user)),
      password(std::move(password)),
      realm(std::move(realm)) {
  // HA1 depends only on fixed settings, so it is computed once here and reused by every Digest
  // check.
  ha1 = Md5Hex(this->user + ":" + this->realm + ":" + this->password);
}

AuthVerdict Authenticator::Check(std::string_view method, std::string_view target,
                                 std::string_view authorization) {
  // Without a scheme every request is granted. A header naming the wrong scheme, or none, is
  // Refused, never Stale.
  if (scheme == AuthScheme::None) return AuthVerdict::Granted;
  authorization = Trim(authorization);
  if (scheme == AuthScheme::Basic && StartsWithNoCase(authorization, "Basic ")) {
    return CheckBasic(authorization.substr(6));
  }
  if (scheme == AuthScheme::Digest && StartsWithNoCase(authorization, "Digest ")) {
    return CheckDigest(method, target, authorization.substr(7));
  }
  return AuthVerdict::Refused;
}

AuthVerdict Authenticator::CheckBasic(std::string_view credentials) const {
  std::string decoded;
  if (!DecodeBase64(credentials, decoded)) return AuthVerdict::Refused;
  // The split is at the first colon, so "a:b:c" is user "a" with password "b:c".
  auto colon = decoded.find(':');
  if (colon == std::string::npos) return AuthVerdict::Refused;
  // Both halves are always compared, so the time taken tells nothing about which was wrong.
  bool userOk = ConstantTimeEquals(std::string_view(decoded).substr(0, colon), user);
  bool passwordOk = ConstantTimeEquals(std::string_view(decoded).substr(colon + 1), password);
  return userOk && passwordOk ? AuthVerdict::Granted : AuthVerdict::Refused;
}

AuthVerdict Authenticator::CheckDigest(std::string_view method, std::string_view target,
                                       std::string_view parameters) {
  std::map<std::string, std::string> p;
  if (!ParseDigestParameters(parameters, p)) return AuthVerdict::Refused;
  auto get = [&](const char* name) -> const std::string& {
    static const std::string empty;
    auto it = p.find(name);
    return it == p.end() ? empty : it->second;
  };
  const std::string& nonce = get("nonce");
  const std::string& nc = get("nc");
  const std::string& cnonce = get("cnonce");
  const std::string& response = get("response");
  const std::string& algorithm = get("algorithm");
  // The uri must equal the request target byte for byte and qop must be exactly "auth". nc must
  // have 8 characters and response 32, and the algorithm must be absent or MD5 in any case.
  if (get("realm") != realm || get("uri") != target || get("qop") != "auth" ||
      nonce.empty() || cnonce.empty() || nc.size() != 8 || response.size() != 32 ||
      !(algorithm.empty() || EqualsNoCase(algorithm, "MD5"))) {
    return AuthVerdict::Refused;
  }
  std::uint32_t count = 0;
  // nc is hexadecimal and must be fully consumed, so "0000000a" is 10. A count of zero is refused.
  auto [end, ec] = std::from_chars(nc.data(), nc.data() + nc.size(), count, 16);
  if (ec != std::errc() || end != nc.data() + nc.size() || count == 0) {
    return AuthVerdict::Refused;
  }

  std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(target));
  // This is the qop=auth response: MD5 of HA1, nonce, nc, cnonce, "auth" and HA2, joined by
  // colons.
  std::string expected = Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
  std::string given = response;
  // Lowering the response lets a client send its hex digest in upper case.
  for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool userOk = ConstantTimeEquals(get("username"), user);
  bool responseOk = CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
  // Credentials are checked before the nonce. A wrong password is therefore Refused, and only a
  // correct response can be answered Stale, which tells the client to retry with a fresh nonce.
  if (!(userOk && responseOk)) return AuthVerdict::Refused;

  std::lock_guard<std::mutex> lock(nonceMutex);
  auto it = nonces.find(nonce);
  // An unknown nonce, or a count not above the last one seen, could be a replay.
  if (it == nonces.end() || count <= it->second) return AuthVerdict::Stale;
  // The last count is stored per nonce. After nc=1 on a nonce, another nc=1 is Stale and nc=2 is
  // granted.
  it->second = count;
  return AuthVerdict::Granted;
}

std::string Authenticator::Challenge(bool stale) {
  // A Basic challenge leaves the nonce table untouched.
  if (scheme == AuthScheme::Basic) {
    return "Basic realm=\"" + realm + "\", charset=\"UTF-8\"";
  }
  std::string nonce = RandomHex(16);
  {
    std::lock_guard<std::mutex> lock(nonceMutex);
    // Each Digest challenge registers a new nonce with count 0. Past kMaxNonces the oldest are
    // erased, and a client still using one is then answered Stale.
    nonces[nonce] = 0;
    nonceOrder.push_back(nonce);
    while (nonceOrder.size() > kMaxNonces) {
      nonces.erase(nonceOrder.front());
      nonceOrder.pop_front();
    }
  }
  // opaque is derived from the realm alone. stale=true is added only when the caller asks for it,
  // after a correct response on an unknown or reused nonce.
  return "Digest realm=\"" + realm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce +
         "\", opaque=\"" + Md5Hex(realm) + "\"" + (stale ? ", stale=true" : "");
}

}  // namespace dockgate::checkserver
