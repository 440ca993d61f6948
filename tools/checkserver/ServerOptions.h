// Command-line settings of the check server and their parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace dockgate::checkserver {

enum class AuthScheme { None, Basic, Digest };

// Which answers a test-only fault switch touches.
enum FaultScope : unsigned {
  FaultOnGet = 1,    // the check-list request
  FaultOnPost = 2,   // the report
  FaultOnFiles = 4,  // repair downloads under /files/
  FaultOnAll = 7,
};

struct ServerOptions {
  std::string referenceDir;
  std::string manifestFile;  // empty: every regular file below referenceDir
  std::string listenHost = "127.0.0.1";
  int listenPort = 7780;     // 0 picks a free port
  std::string publicUrl;     // base of download addresses; empty: the listen address
  std::string flparam;
  std::vector<std::string> loaderVersions;  // empty: any launcher fingerprint is accepted

  AuthScheme auth = AuthScheme::None;
  std::string user;
  std::string password;
  std::string realm = "dockgate";

  bool gzip = false;
  std::string recordDir;
  // Largest report accepted, compressed and inflated alike.
  std::size_t maxReportBytes = 8u << 20;

  // Test-only fault switches.
  std::optional<std::size_t> faultCloseAfter;
  bool faultNul = false;
  int faultStatus = 0;
  unsigned faultDelayMs = 0;
  unsigned faultScope = FaultOnAll;
};

enum class ParseOutcome { Run, Help, Error };

// Reads the arguments after the program name. On Error, `message` says what was wrong.
// Reads the password file when one is named, so a Run outcome carries the password itself.
ParseOutcome ParseArguments(const std::vector<std::string>& args, ServerOptions& options,
                            std::string& message);

std::string UsageText();

}  // namespace dockgate::checkserver
