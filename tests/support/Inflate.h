// Decoding zlib and gzip streams in tests, to compare what was sent with what was meant.
#pragma once

#include <zlib.h>

#include <string>

namespace dockgate::testsupport {

// Inflates a whole stream: windowBits 15 for zlib (RFC 1950), 15 + 16 for gzip. True only when
// the stream ended with a matching checksum and nothing follows it; output holds what was
// decoded either way.
inline bool InflateStream(const std::string& input, int windowBits, std::string& output) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  output.clear();
  char buffer[4096];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    output.append(buffer, sizeof buffer - stream.avail_out);
  }
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return complete;
}

}  // namespace dockgate::testsupport
