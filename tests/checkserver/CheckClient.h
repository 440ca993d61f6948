// A minimal launcher-side check for the tests: fetch the list, fingerprint, report, read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ServerTestSupport.h"

namespace checkserver_test {

struct Answer {
  long status = 0;
  std::string text;
  std::string verdict;
  std::string flparam;
  std::vector<std::pair<std::string, std::string>> urls;  // path attribute, address
};

struct Credentials {
  std::string user;
  std::string password;
};

// The report a launcher in `gameFolder` would send for this check list.
std::string MakeReport(const std::string& checkList, const fs::path& gameFolder,
                       const std::string& loaderver);

// Reads a check answer as the launcher does.
Answer ReadAnswer(long status, const std::string& text);

// One whole check against `checkUrl`.
Answer RunCheck(const std::string& checkUrl, const fs::path& gameFolder,
                const std::string& loaderver, const Credentials& credentials = {});

}  // namespace checkserver_test
