// File fingerprints: the MD5 digest of a file as 32 lowercase hexadecimal digits.
#pragma once

#include <string>

namespace dockgate {

// Digests the file at path through a fixed 32,768-byte buffer. True with the fingerprint in
// fingerprint (replaced as a whole); false when the file cannot be opened, leaving
// fingerprint unchanged. A read error part-way ends the digest there and still gives true.
bool FingerprintFile(const std::string& path, std::string& fingerprint);

}  // namespace dockgate
