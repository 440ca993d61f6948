// The two requests of a check on the one transfer handle, and the helpers they share.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <curl/curl.h>

#include "check/CheckContext.h"

namespace dockgate {

// The body bytes collected so far, followed by a NUL that size does not count.
// Null data and size 0 before the first chunk; the request that made it frees data.
struct ResponseBuffer {
  char* data = nullptr;
  std::size_t size = 0;
};

// The program's transfer handle; null when libcurl cannot make one. With abortFlag, every
// transfer on the handle is aborted (CURLE_ABORTED_BY_CALLBACK) once *abortFlag is true, so
// the shutdown ends a running check promptly. The flag must outlive the handle.
TransferHandle CreateTransferHandle(std::atomic<bool>* abortFlag);

// GET of checkServerUrl?signature&wxp. The body, up to its first NUL, is appended to response
// whatever the result; the HTTP status is not looked at. Returns libcurl's result, 43 for a
// null handle.
CURLcode RequestCheckList(TransferHandle transfer, std::string& response,
                          const std::string& signature);

// POST of the zlib-compressed report to checkServerUrl; the answer body is appended to answer
// as in RequestCheckList. When the report cannot be compressed nothing is sent and the result
// is CURLE_OUT_OF_MEMORY.
CURLcode SendReport(TransferHandle transfer, const std::string& report, std::string& answer);

// Appends the bytes that the Base64 text decodes to (at most 512); a text that does not decode
// appends nothing.
void DecodeBase64(const char* text, std::string& output);

// libcurl body sink for a ResponseBuffer. Returns a short count, which ends the transfer with
// a write error, when the buffer cannot grow; the bytes collected before stay.
std::size_t CollectResponse(char* chunk, std::size_t size, std::size_t count, void* buffer);

}  // namespace dockgate
