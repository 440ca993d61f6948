// Repair downloads: a replacement game file fetched through a side file into its place.
#pragma once

#include <cstddef>
#include <string>

#include <curl/curl.h>

#include "check/CheckContext.h"
#include "platform/Types.h"

namespace dockgate {

// The sink's record for one download. The handle is 0 before the first chunk,
// InvalidHandleValue after a failed open and the open part file otherwise; DownloadFile owns
// the record and closes the handle after the transfer.
struct PartFile {
  std::string path;
  platform::Handle file = platform::NullHandle;
  // The transfer that feeds the sink, asked for the status before the first byte is stored.
  TransferHandle transfer = nullptr;
  // Set when the answer's status was not 2xx: its body is an error page, not the file.
  bool statusRefused = false;
};

// GET of url into target + ".part", which then replaces target in one atomic rename (a
// read-only mark is lifted first). A 2xx answer without body deletes target. Any other status
// counts as a failed transfer (CURLE_HTTP_RETURNED_ERROR unless the transfer failed
// otherwise); a failed transfer leaves target unchanged and the part file as far as it got.
// The check server's credentials are offered only when url names the check server's own
// scheme, host and port. A null handle gives CURLE_BAD_FUNCTION_ARGUMENT and touches no file.
CURLcode DownloadFile(TransferHandle transfer, const std::string& url, const std::string& target);

// libcurl body sink for a PartFile: opens (emptying) the part file at the first chunk and
// appends each chunk. Returns a count other than size * count, which ends the transfer with a
// write error, when the status is not 2xx or the file cannot be opened or written.
std::size_t WritePartFile(char* chunk, std::size_t size, std::size_t count, void* partFile);

// Creates every missing folder of path, outermost first. path is a folder path ending in a
// backslash, or empty; it is shortened during the call and restored before the call returns.
// Failures are not reported.
void CreateDirectoryPath(std::string& path);

// The path rule for a repair target relative to the game folder: no leading backslash or
// slash, no colon, and no ".." component between backslashes and slashes.
bool RepairPathAccepted(const std::string& path);

}  // namespace dockgate
