// HTTP authentication on the server side: Basic (RFC 7617) and Digest with MD5 (RFC 7616).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ServerOptions.h"

namespace dockgate::checkserver {

enum class AuthVerdict {
  Granted,
  Refused,
  // Digest only: the credentials were right but the nonce is not (or no longer) one of
  // ours, or its count was used before; the challenge then says stale=true so the client
  // retries without asking its user again.
  Stale,
};

// Whether two secrets are equal, in time that depends on neither's contents.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Decodes standard Base64 (with padding); false for anything else.
bool DecodeBase64(std::string_view text, std::string& out);

// Thread-safe: the nonces of digest challenges are shared by all connections.
class Authenticator {
 public:
  Authenticator(AuthScheme scheme, std::string user, std::string password, std::string realm);

  bool Required() const { return scheme != AuthScheme::None; }

  // Checks the Authorization header (empty when absent) of a request with this method and
  // request target (path and query as on the request line).
  AuthVerdict Check(std::string_view method, std::string_view target,
                    std::string_view authorization);

  // The WWW-Authenticate value for a 401; every digest challenge carries a fresh nonce.
  std::string Challenge(bool stale);

 private:
  AuthVerdict CheckBasic(std::string_view credentials) const;
  AuthVerdict CheckDigest(std::string_view method, std::string_view target,
                          std::string_view parameters);

  AuthScheme scheme;
  std::string user;
  std::string password;
  std::string realm;
  std::string ha1;  // MD5(user:realm:password), hex

  // Nonces handed out and the highest nonce count seen with each; the oldest are forgotten
  // first when there are too many.
  std::mutex nonceMutex;
  std::unordered_map<std::string, std::uint32_t> nonces;
  std::deque<std::string> nonceOrder;
};

}  // namespace dockgate::checkserver
