// The server's side of the check documents: the list it sends and the judgement of a report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ReferenceSet.h"

namespace dockgate::checkserver {

// Escapes &, <, > and (for attributes) the double quote.
std::string XmlEscape(std::string_view text, bool attribute);

// Percent-encodes every byte of a '/'-separated relative path except unreserved characters
// and the separators.
std::string PercentEncodePath(std::string_view relativePath);

// <checklist><hashlist><file>DATA\x.ini</file>...</hashlist></checklist>, in the order of
// the set (sorted).
std::string BuildCheckList(const ReferenceSet& reference);

struct JudgeSettings {
  std::string flparam;
  std::vector<std::string> loaderVersions;  // empty: any
  std::string filesBaseUrl;                 // e.g. http://127.0.0.1:7780/files
};

struct Judgement {
  enum class Outcome { Passed, Failed, BadReport };
  Outcome outcome = Outcome::BadReport;
  std::string answer;     // the CheckAnswer for Passed and Failed
  std::string problem;    // why a BadReport was refused
  std::vector<const ReferenceFile*> differing;  // files named in the url list
  bool loaderRefused = false;
};

// Judges an inflated report. A report must be well-formed with a hashlist child of its root;
// every reference file must appear there (paths compared without case, '\' and '/' alike)
// carrying its reference fingerprint, and the launcher fingerprint must be accepted.
Judgement JudgeReport(const std::string& report, const ReferenceSet& reference,
                      const JudgeSettings& settings);

}  // namespace dockgate::checkserver
