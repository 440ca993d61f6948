// Building check lists and judging reports.
#include "CheckDocuments.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "markup/MarkupDocument.h"

namespace dockgate::checkserver {
namespace {

// Report paths are compared as a Windows file system would: without case, either separator.
std::string PathKey(std::string_view path) {
  // Each backslash becomes '/' and every other byte is lowered, so "DATA\Sub\X.INI" and
  // "data/sub/x.ini" both give the key "data/sub/x.ini".
  std::string key(path);
  for (char& c : key) {
    if (c == '\\') {
      c = '/';
    } else {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return key;
}

// Lowers every byte, so the report's hashes and the loader versions (the report's and the accepted
// ones) compare without regard to case.
std::string LowerHex(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Outside an attribute only &, < and > are replaced. Inside one, the double quote, line feed,
// carriage return and tab become references as well, so the attribute value `a"b` comes out as
// a&quot;b.
std::string XmlEscape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // In an attribute a parser would fold line breaks and tabs into blanks; references
      // keep them.
      case '"':
      case '\n':
      case '\r':
      case '\t':
        if (attribute) {
          out += c == '"' ? "&quot;" : c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : "&#9;";
          break;
        }
        // Outside an attribute, a quote or whitespace character drops through and is copied
        // unchanged.
        [[fallthrough]];
      default: out.push_back(c);
    }
  }
  return out;
}

std::string PercentEncodePath(std::string_view relativePath) {
  // Unreserved ASCII bytes and '/' stay as they are, and every other byte becomes %XY in
  // upper-case hex. For example, "data/a b.ini" becomes "data/a%20b.ini".
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : relativePath) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble is written first and then the low one, so the byte 0xE9 gives "%E9".
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Lists only wirePath, escaped as element text, in the order that reference.Files() yields.
std::string BuildCheckList(const ReferenceSet& reference) {
  std::string list = "<checklist><hashlist>";
  for (const auto& file : reference.Files()) {
    list += "<file>";
    list += XmlEscape(file.wirePath, false);
    list += "</file>";
  }
  list += "</hashlist></checklist>";
  return list;
}

Judgement JudgeReport(const std::string& report, const ReferenceSet& reference,
                      const JudgeSettings& settings) {
  Judgement judgement;
  // The document class reads up to the first NUL; a report with one inside would be judged
  // on less than was sent.
  if (report.find('\0') != std::string::npos) {
    judgement.problem = "report holds a NUL byte";
    return judgement;
  }
  MarkupDocument document(report.c_str());
  if (!document.WellFormed()) {
    judgement.problem = "report is not well-formed: " + document.GetError();
    return judgement;
  }
  // The file entries are searched under the hashlist element that this call finds. Failing here
  // makes the report a BadReport rather than a failed check.
  if (!document.FindChildElement("hashlist")) {
    judgement.problem = "report has no hashlist";
    return judgement;
  }
  // Read from the hashlist element just found, and lowered so it can match an accepted version
  // written in any case.
  std::string loaderver = LowerHex(document.GetChildAttribute("loaderver"));

  // Every hash that the report gives a path; one path listed twice must carry the reference
  // fingerprint every time.
  std::unordered_map<std::string, std::vector<std::string>> reported;
  // This loop depends on each FindChildElement call moving on to the next file element. Paths from
  // different spellings fold into one key, so "DATA\x.ini" and "data/x.ini" both add to the same
  // list.
  if (document.EnterElement()) {
    while (document.FindChildElement("file")) {
      reported[PathKey(document.GetChildData())].push_back(
          LowerHex(document.GetChildAttribute("hash")));
    }
  }

  for (const auto& file : reference.Files()) {
    // Only reference files are looked up, so files in the report that are not in the reference set
    // are ignored.
    auto it = reported.find(PathKey(file.wirePath));
    // A missing path counts as differing. So does a path with any one of its hashes unequal to the
    // fingerprint.
    bool same = it != reported.end() &&
                std::all_of(it->second.begin(), it->second.end(),
                            [&](const std::string& hash) { return hash == file.fingerprint; });
    if (!same) judgement.differing.push_back(&file);
  }
  // With no accepted versions, loaderRefused stays false and any loader passes.
  if (!settings.loaderVersions.empty()) {
    judgement.loaderRefused =
        std::none_of(settings.loaderVersions.begin(), settings.loaderVersions.end(),
                     [&](const std::string& accepted) { return LowerHex(accepted) == loaderver; });
  }

  // Passing needs both every reference file to match and the loader to be accepted. Only then does
  // the answer carry flparam.
  if (judgement.differing.empty() && !judgement.loaderRefused) {
    judgement.outcome = Judgement::Outcome::Passed;
    judgement.answer = "<checkanswer><checkresult flparam=\"" +
                       XmlEscape(settings.flparam, true) +
                       "\">passed</checkresult></checkanswer>";
    return judgement;
  }
  // A refused loader with all files matching still fails, but with an empty url list.
  judgement.outcome = Judgement::Outcome::Failed;
  std::string answer = "<checkanswer><checkresult>failed</checkresult><urllist>";
  for (const ReferenceFile* file : judgement.differing) {
    answer += "<url path=\"" + XmlEscape(file->wirePath, true) + "\">";
    // The URL joins the base, '/' and the encoded relative path, so base B with "data/a b.ini"
    // gives "B/data/a%20b.ini". The wirePath goes in the attribute.
    answer += XmlEscape(settings.filesBaseUrl + "/" + PercentEncodePath(file->relativePath), false);
    answer += "</url>";
  }
  answer += "</urllist></checkanswer>";
  judgement.answer = std::move(answer);
  return judgement;
}

}  // namespace dockgate::checkserver
