// File fingerprints for the check report and the launcher's own executable.
#include "check/Fingerprint.h"

#include <cstdint>
#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "platform/Files.h"

namespace dockgate {
namespace {

// Size of the heap buffer each read fills, so a file of any size is digested in chunks of at most
// this many bytes.
constexpr std::uint32_t readBufferSize = 32768;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* digest) const { EVP_MD_CTX_free(digest); }
};

}  // namespace

bool FingerprintFile(const std::string& path, std::string& fingerprint) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  // A digest that cannot be made or set up fails before any file is opened, so there is no handle
  // to close on this path.
  if (digest == nullptr || EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) != 1) return false;

  // Readers may share the file; a writer would change it under the digest.
  const platform::Handle file = platform::CreateFile(
      path, platform::FileAccess::Read, platform::FileShareRead,
      platform::FileDisposition::OpenExisting);
  if (file == platform::InvalidHandleValue) return false;

  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(readBufferSize);
  std::uint32_t bytesRead = 0;
  // The loop stops at end of file (zero bytes read) or at the first failed read.
  while (platform::ReadFile(file, buffer.get(), readBufferSize, &bytesRead) && bytesRead > 0) {
    EVP_DigestUpdate(digest.get(), buffer.get(), bytesRead);
  }
  platform::CloseHandle(file);

  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), bytes, &length) != 1) return false;
  static constexpr char hexDigits[] = "0123456789abcdef";
  // Two hex digits per digest byte, so MD5's 16 bytes give 32 characters; for 0xA7 the high nibble
  // 10 picks 'a' and the low nibble 7 picks '7'.
  std::string text(length * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    text[2 * i] = hexDigits[bytes[i] >> 4];
    text[2 * i + 1] = hexDigits[bytes[i] & 0x0F];
  }
  // Assigned only after a successful finalise, so a failure leaves the caller's string as it was.
  fingerprint = std::move(text);
  return true;
}

}  // namespace dockgate
