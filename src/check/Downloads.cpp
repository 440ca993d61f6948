// Repair downloads into the game folder.
#include "check/Downloads.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "check/Settings.h"
#include "check/Transport.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

namespace dockgate {
namespace {

// Only 2xx succeeds; 0, the code libcurl reports when no response arrived, fails too.
bool IsSuccessStatus(long status) { return status >= 200 && status < 300; }

// Scheme, host and port of a URL, as libcurl itself would connect to them.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

bool ReadOrigin(const std::string& url, Origin& origin) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (parsed == nullptr || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const auto part = [&](CURLUPart which, unsigned int flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return false;
    out = text;
    curl_free(text);
    return true;
  };
  if (!part(CURLUPART_SCHEME, 0, origin.scheme) || !part(CURLUPART_HOST, 0, origin.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port)) {
    return false;
  }
  for (std::string* text : {&origin.scheme, &origin.host}) {
    for (char& c : *text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return true;
}

// False when either URL fails to parse, which keeps the credentials off the request.
bool SameOrigin(const std::string& url, const std::string& serverUrl) {
  Origin download, server;
  return ReadOrigin(url, download) && ReadOrigin(serverUrl, server) &&
         download.scheme == server.scheme && download.host == server.host &&
         download.port == server.port;
}

}  // namespace

// Streams the body through WritePartFile into target plus .part, then moves it over target only
// when libcurl succeeded with a 2xx status; on any failure target is untouched and the CURLcode is
// returned.
CURLcode DownloadFile(TransferHandle transfer, const std::string& url, const std::string& target) {
  PartFile partFile;
  partFile.path = target + ".part";
  partFile.transfer = transfer;
  if (transfer == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;

  curl_easy_setopt(transfer, CURLOPT_URL, url.c_str());
  curl_easy_setopt(transfer, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(transfer, CURLOPT_WRITEFUNCTION, WritePartFile);
  curl_easy_setopt(transfer, CURLOPT_WRITEDATA, static_cast<void*>(&partFile));
  // No CURLOPT_VERBOSE: its trace would write the request headers, credentials included,
  // to stderr. The rest (encodings, user agent, authentication) carries over from the check
  // requests. The check server's credentials go only to the check server itself: the
  // download address is the server's choice and may name any host.
  const TransportSettings settings = CurrentTransportSettings();
  std::string credentials;
  if (SameOrigin(url, settings.checkServerUrl)) {
    DecodeBase64(settings.checkServerCredentials.c_str(), credentials);
    curl_easy_setopt(transfer, CURLOPT_USERPWD, credentials.c_str());
  } else {
    // Null clears credentials an earlier request left on the shared handle.
    curl_easy_setopt(transfer, CURLOPT_USERPWD, static_cast<char*>(nullptr));
  }
  CURLcode result = curl_easy_perform(transfer);

  const bool wrotePart =
      partFile.file != platform::NullHandle && partFile.file != platform::InvalidHandleValue;
  if (wrotePart) platform::CloseHandle(partFile.file);

  long status = 0;
  curl_easy_getinfo(transfer, CURLINFO_RESPONSE_CODE, &status);
  // A 404 with a body makes WritePartFile refuse, so libcurl returns a write error that is
  // replaced here; a 404 with no body arrives as CURLE_OK and is caught by the status.
  if (partFile.statusRefused || (result == CURLE_OK && !IsSuccessStatus(status))) {
    // An error page or an unfollowed redirect is not the file.
    result = CURLE_HTTP_RETURNED_ERROR;
  }
  if (result != CURLE_OK) return result;

  platform::SetFileAttributes(target, platform::FileAttributeNormal);
  if (wrotePart) {
    // One rename replaces the target, so it is never missing.
    platform::MoveFile(partFile.path, target, true);
  } else {
    // A 2xx reply with an empty body never opened a part file, so the target is removed.
    platform::DeleteFile(target);
  }
  return result;
}

// libcurl write callback: the first chunk checks the status and creates the part file afresh,
// later chunks append. Returning anything but size times count makes libcurl abort the transfer.
std::size_t WritePartFile(char* chunk, std::size_t size, std::size_t count, void* partFile) {
  auto* part = static_cast<PartFile*>(partFile);
  const std::size_t length = size * count;
  if (part->file == platform::NullHandle) {
    long status = 0;
    if (part->transfer != nullptr) {
      curl_easy_getinfo(part->transfer, CURLINFO_RESPONSE_CODE, &status);
    }
    if (!IsSuccessStatus(status)) {
      part->statusRefused = true;
      return 0;
    }
    part->file = platform::CreateFile(part->path, platform::FileAccess::Write,
                                      platform::FileShareRead | platform::FileShareWrite,
                                      platform::FileDisposition::CreateAlways);
  }
  if (part->file == platform::InvalidHandleValue) return static_cast<std::size_t>(-1);
  if (!platform::SetFilePointerToEnd(part->file)) return 0;

  // WriteFile takes 32-bit sizes; libcurl's chunks are far smaller (CURL_MAX_WRITE_SIZE).
  std::size_t written = 0;
  while (written < length) {
    // Pieces of at most 1 GiB fit the 32-bit count; a 16 KiB chunk goes in one piece.
    const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(length - written, 1u << 30));
    std::uint32_t pieceWritten = 0;
    if (!platform::WriteFile(part->file, chunk + written, piece, &pieceWritten)) {
      return written + pieceWritten;
    }
    written += pieceWritten;
    if (pieceWritten < piece) break;
  }
  return written;
}

// Creates missing folders outermost first by recursing on the part before the last backslash,
// restoring path afterwards. With A present and A\B missing: cut to A, return, restore A\B, create
// it.
void CreateDirectoryPath(std::string& path) {
  if (platform::GetFileAttributes(path) != platform::InvalidFileAttributes) return;
  const std::size_t backslash = platform::FindLastBackslash(path, platform::AnsiLeadBytes());
  if (backslash != std::string_view::npos) {
    const std::string rest = path.substr(backslash);
    path.resize(backslash);
    CreateDirectoryPath(path);
    path += rest;
  }
  platform::CreateDirectory(path);
}

bool RepairPathAccepted(const std::string& path) {
  if (!path.empty() && (path.front() == '\\' || path.front() == '/')) return false;
  if (path.find(':') != std::string::npos) return false;
  std::string_view rest = path;
  while (true) {
    const std::size_t separator = rest.find_first_of("\\/");
    if (rest.substr(0, separator) == "..") return false;
    if (separator == std::string_view::npos) return true;
    rest.remove_prefix(separator + 1);
  }
}

}  // namespace dockgate
