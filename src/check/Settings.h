// Where the check server lives and how the launcher signs in to it.
#pragma once

#include <string>

namespace dockgate {

struct TransportSettings {
  // The check server's endpoint, an HTTP URL without query.
  std::string checkServerUrl;
  // "user:password" in Base64; decoded anew by every request.
  std::string checkServerCredentials;
};

// Reads "dockgate.ini": one name=value a line, the two setting names as keys. Blank lines
// and lines that start with ';' or '#' are skipped; blanks around name and value and a
// trailing '\r' are trimmed. A missing file or key leaves that setting empty.
TransportSettings LoadSettings(const std::string& iniPath);

// The process-wide settings. Set once at start-up before any check worker runs; each request
// takes a copy, so a later change never reaches a transfer that is already under way.
void SetTransportSettings(const TransportSettings& settings);
TransportSettings CurrentTransportSettings();

}  // namespace dockgate
