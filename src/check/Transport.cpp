// The check requests: the check-list GET and the compressed report POST.
#include "check/Transport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "check/Settings.h"

namespace dockgate {
namespace {

constexpr const char* acceptedEncodings = "gzip,deflate";
constexpr const char* userAgent = "dockgate-agent/1.0";

int AbortWhenAsked(void* abortFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(abortFlag)->load() ? 1 : 0;
}

std::string DecodedCredentials(const TransportSettings& settings) {
  std::string credentials;
  DecodeBase64(settings.checkServerCredentials.c_str(), credentials);
  return credentials;
}

// Hands the collected body to the caller up to its first NUL and frees it.
void DeliverResponse(ResponseBuffer& buffer, std::string& text) {
  if (buffer.data != nullptr) {
    text.append(buffer.data, strnlen(buffer.data, buffer.size));
    std::free(buffer.data);
    buffer = {};
  }
}

}  // namespace

TransferHandle CreateTransferHandle(std::atomic<bool>* abortFlag) {
  CURL* transfer = curl_easy_init();
  if (transfer != nullptr && abortFlag != nullptr) {
    // The progress callback is libcurl's only way into a transfer that is under way.
    curl_easy_setopt(transfer, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(transfer, CURLOPT_XFERINFOFUNCTION, AbortWhenAsked);
    curl_easy_setopt(transfer, CURLOPT_XFERINFODATA, static_cast<void*>(abortFlag));
  }
  return transfer;
}

CURLcode RequestCheckList(TransferHandle transfer, std::string& response,
                          const std::string& signature) {
  if (transfer == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  const TransportSettings settings = CurrentTransportSettings();
  // The signature goes in as it is: the server reads it unescaped.
  const std::string url = settings.checkServerUrl + "?" + signature + "&wxp";
  const std::string credentials = DecodedCredentials(settings);
  ResponseBuffer buffer;

  curl_easy_setopt(transfer, CURLOPT_ACCEPT_ENCODING, acceptedEncodings);
  curl_easy_setopt(transfer, CURLOPT_URL, url.c_str());
  curl_easy_setopt(transfer, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(transfer, CURLOPT_USERPWD, credentials.c_str());
  curl_easy_setopt(transfer, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  curl_easy_setopt(transfer, CURLOPT_WRITEFUNCTION, CollectResponse);
  curl_easy_setopt(transfer, CURLOPT_WRITEDATA, static_cast<void*>(&buffer));
  curl_easy_setopt(transfer, CURLOPT_USERAGENT, userAgent);
  const CURLcode result = curl_easy_perform(transfer);

  // What arrived before a broken-off transfer is handed back as well.
  DeliverResponse(buffer, response);
  return result;
}

CURLcode SendReport(TransferHandle transfer, const std::string& report, std::string& answer) {
  if (transfer == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  const TransportSettings settings = CurrentTransportSettings();

  // compressBound covers a report that zlib makes longer, so the stream is always complete.
  uLongf bodySize = compressBound(static_cast<uLong>(report.size()));
  std::unique_ptr<Bytef[]> body(new (std::nothrow) Bytef[bodySize]);
  if (body == nullptr ||
      compress(body.get(), &bodySize, reinterpret_cast<const Bytef*>(report.data()),
               static_cast<uLong>(report.size())) != Z_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  const std::string credentials = DecodedCredentials(settings);
  ResponseBuffer buffer;

  curl_easy_setopt(transfer, CURLOPT_URL, settings.checkServerUrl.c_str());
  curl_easy_setopt(transfer, CURLOPT_ACCEPT_ENCODING, acceptedEncodings);
  curl_easy_setopt(transfer, CURLOPT_POST, 1L);
  // POSTFIELDS is not copied: the body must live until curl_easy_perform returns, and a
  // later GET (CURLOPT_HTTPGET) stops libcurl from looking at it again.
  curl_easy_setopt(transfer, CURLOPT_POSTFIELDS, static_cast<void*>(body.get()));
  // Without the size libcurl would call strlen() on the binary body.
  curl_easy_setopt(transfer, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodySize));
  curl_easy_setopt(transfer, CURLOPT_USERPWD, credentials.c_str());
  curl_easy_setopt(transfer, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  curl_easy_setopt(transfer, CURLOPT_WRITEFUNCTION, CollectResponse);
  curl_easy_setopt(transfer, CURLOPT_WRITEDATA, static_cast<void*>(&buffer));
  curl_easy_setopt(transfer, CURLOPT_USERAGENT, userAgent);
  const CURLcode result = curl_easy_perform(transfer);

  // The handle keeps a pointer to the body; clear it before the body goes.
  curl_easy_setopt(transfer, CURLOPT_POSTFIELDS, static_cast<void*>(nullptr));
  body.reset();
  DeliverResponse(buffer, answer);
  return result;
}

void DecodeBase64(const char* text, std::string& output) {
  BIO* source = BIO_new_mem_buf(text, -1);
  BIO* base64 = BIO_new(BIO_f_base64());
  if (source == nullptr || base64 == nullptr) {
    BIO_free(source);
    BIO_free(base64);
    return;
  }
  // The credentials are one line without line breaks.
  BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
  BIO* chain = BIO_push(base64, source);
  char decoded[512];
  const int length = BIO_read(chain, decoded, sizeof decoded);
  BIO_free_all(chain);
  if (length > 0) output.append(decoded, static_cast<std::size_t>(length));
}

std::size_t CollectResponse(char* chunk, std::size_t size, std::size_t count, void* buffer) {
  auto* response = static_cast<ResponseBuffer*>(buffer);
  const std::size_t length = size * count;
  if (count != 0 && length / count != size) return 0;
  if (length > SIZE_MAX - response->size - 1) return 0;
  // Room for the bytes so far, this chunk and the NUL behind them.
  char* grown = static_cast<char*>(std::realloc(response->data, response->size + length + 1));
  if (grown == nullptr) return 0;
  std::memcpy(grown + response->size, chunk, length);
  response->data = grown;
  response->size += length;
  response->data[response->size] = '\0';
  return length;
}

}  // namespace dockgate
