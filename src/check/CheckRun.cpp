// One check run on the worker thread: probe, check list, report, verdict.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "check/CheckContext.h"
#include "check/Downloads.h"
#include "check/Fingerprint.h"
#include "check/GameProbes.h"
#include "check/Transport.h"
#include "markup/MarkupDocument.h"
#include "platform/CodePage.h"

namespace dockgate {
namespace {

constexpr std::uint32_t seriesGoesOn = 0;
constexpr std::uint32_t seriesEnds = 1;

std::string WithServerName(const char* prefix) { return prefix + std::string(serverDisplayName); }

// Everything the run takes from the context, copied when it begins: once the run has enabled
// Start, the window may refill the context for the next series at any moment.
struct RunState {
  CheckOwner* owner;
  TransferHandle transfer;
  std::uint64_t series;
  std::atomic<bool>* stopRequested;
  std::string gameFolder;
  std::string signature;
  std::string launcherFingerprint;

  // True once the window is shutting down; the run then leaves without another call into it.
  bool Stopping() const { return stopRequested != nullptr && stopRequested->load(); }
  void Log(std::string text, LogIcon icon) const { owner->AddLogEntry(std::move(text), icon); }
};

// Step 10: each url element of the urllist after the checkresult element.
std::uint32_t DownloadReplacements(const RunState& run, MarkupDocument& document) {
  document.LeaveElement();
  if (!document.FindChildElement("urllist")) return seriesGoesOn;
  document.EnterElement();
  while (document.FindChildElement("url")) {
    if (run.Stopping()) return seriesEnds;
    const std::string path = document.GetChildAttribute("path");
    if (!RepairPathAccepted(path)) continue;
    const std::string target = run.gameFolder + path;
    // The folder is cut after the last backslash of the path attribute (stepping over
    // double-byte characters), or right after the game folder when the attribute has none;
    // this keeps the game folder whole whatever separator ends it.
    const std::size_t backslash = platform::FindLastBackslash(path, platform::AnsiLeadBytes());
    const std::size_t nameStart =
        run.gameFolder.size() + (backslash == std::string_view::npos ? 0 : backslash + 1);
    std::string folder = target.substr(0, nameStart);
    CreateDirectoryPath(folder);
    run.Log("Downloading " + target.substr(nameStart), LogIcon::Download);
    DownloadFile(run.transfer, document.GetChildData(), target);
  }
  return run.Stopping() ? seriesEnds : seriesGoesOn;
}

std::uint32_t Run(const RunState& run) {
  CheckOwner& owner = *run.owner;
  if (run.Stopping()) return seriesEnds;

  // Steps 1 and 2: the game that this launcher started has gone.
  if (owner.GameLaunched() && !IsGameRunning()) {
    if (run.Stopping()) return seriesEnds;
    owner.SetStartEnabled(true);
    owner.StopCheckTimer(run.series);
    run.Log("Freelancer is not running!!!", LogIcon::Error);
    owner.SetGameLaunched(false, run.series);
    return seriesEnds;
  }
  if (HasGameExited(ProgramGameProcess())) {
    if (run.Stopping()) return seriesEnds;
    owner.StopCheckTimer(run.series);
    run.Log("Freelancer is not running!!!", LogIcon::Error);
    owner.SetGameLaunched(false, run.series);
    return seriesEnds;
  }

  // Step 3: the check list.
  if (run.Stopping()) return seriesEnds;
  run.Log(WithServerName("Connecting to "), LogIcon::Send);
  std::string text;
  const CURLcode requested = RequestCheckList(run.transfer, text, run.signature);
  if (run.Stopping()) return seriesEnds;
  if (requested != CURLE_OK) {
    run.Log(WithServerName("Error connecting to "), LogIcon::Error);
    owner.SetStartEnabled(true);
    owner.StopCheckTimer(run.series);
    return seriesEnds;
  }

  // Step 4.
  run.Log("Recieved data", LogIcon::Receive);
  MarkupDocument document(text.c_str());
  if (!document.WellFormed()) {
    run.Log("Recieved data is bad", LogIcon::Error);
    owner.SetStartEnabled(true);
    owner.StopCheckTimer(run.series);
    return seriesEnds;
  }
  run.Log("Recieved data is ok", LogIcon::Ok);

  // Step 5: a fingerprint on every listed file, the launcher's own on the hashlist.
  if (document.FindChildElement("hashlist")) {
    document.EnterElement();
    while (document.FindChildElement("file")) {
      if (run.Stopping()) return seriesEnds;
      const std::string name = document.GetChildData();
      std::string fingerprint;
      if (FingerprintFile(run.gameFolder + name, fingerprint)) {
        document.SetChildAttribute("hash", fingerprint.c_str());
      } else {
        run.Log("File " + name + " not found!!!", LogIcon::Error);
      }
    }
    document.LeaveElement();
    document.SetChildAttribute("loaderver", run.launcherFingerprint.c_str());
  }

  // Step 6: the report. A failed send shows only as an answer without a verdict.
  if (run.Stopping()) return seriesEnds;
  text = document.GetText();
  run.Log(WithServerName("Sending data to "), LogIcon::Send);
  std::string answer;
  SendReport(run.transfer, text, answer);
  if (run.Stopping()) return seriesEnds;

  // Steps 7 and 8: the verdict, compared byte for byte.
  document.SetText(answer.c_str());
  if (!document.FindChildElement("checkresult")) return seriesGoesOn;
  const std::string verdict = document.GetChildData();

  if (verdict == "passed") {
    run.Log("Check passed", LogIcon::Ok);
    if (owner.GameLaunched()) return seriesGoesOn;
    run.Log("Starting Freelancer", LogIcon::Ok);
    std::string commandLine = "freelancer.exe -w " + document.GetChildAttribute("flparam");
    const bool launched = LaunchGame(ProgramGameProcess(), commandLine);
    owner.SetGameLaunched(launched, run.series);
    if (launched) return seriesGoesOn;
    run.Log("Freelancer.exe not found!!!", LogIcon::Error);
    owner.StopCheckTimer(run.series);
    return seriesEnds;
  }
  if (verdict == "failed") {
    run.Log("Check failed", LogIcon::Error);
    return DownloadReplacements(run, document);
  }
  run.Log("Check state unknown", LogIcon::Warning);
  owner.SetStartEnabled(true);
  owner.StopCheckTimer(run.series);
  return seriesEnds;
}

}  // namespace

std::uint32_t CheckRun(void* context) {
  const auto& checkContext = *static_cast<const CheckContext*>(context);
  const RunState run{checkContext.owner,
                     checkContext.transfer,
                     checkContext.series,
                     checkContext.stopRequested,
                     checkContext.owner->GameFolder(),
                     checkContext.accountSignature,
                     checkContext.launcherFingerprint};
  return Run(run);
}

}  // namespace dockgate
