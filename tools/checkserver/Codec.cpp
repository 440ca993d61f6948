// zlib in both directions for the check server.
#include "Codec.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <stdexcept>

#include <zlib.h>

namespace dockgate::checkserver {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

InflateResult InflateZlib(std::string_view body, std::size_t limit, std::string& out) {
  out.clear();
  // avail_in is a uInt, so a body longer than UINT_MAX cannot be handed to zlib in one piece and
  // is refused as TooLarge.
  if (body.size() > UINT_MAX) return InflateResult::TooLarge;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return InflateResult::NotZlib;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());

  // Output is produced in 32 KiB chunks on the stack, and each chunk is checked against the limit
  // before it is kept.
  char buffer[1 << 15];
  InflateResult result = InflateResult::NotZlib;
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    int status = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = sizeof buffer - stream.avail_out;
    // The check comes before appending. With limit 100, 90 bytes kept and 20 produced, the result
    // is TooLarge and nothing more is added.
    if (out.size() + produced > limit) {
      result = InflateResult::TooLarge;
      break;
    }
    out.append(buffer, produced);
    if (status == Z_STREAM_END) {
      // Bytes after the end of the stream mean this was not one zlib stream.
      result = stream.avail_in == 0 ? InflateResult::Ok : InflateResult::NotZlib;
      break;
    }
    // Z_BUF_ERROR with input left over cannot happen while output space is free, so it
    // means the input ended before the stream did.
    if (status != Z_OK) break;
  }
  inflateEnd(&stream);
  // On every failure the output is emptied, so a caller never sees a partial report.
  if (result != InflateResult::Ok) out.clear();
  return result;
}

std::string GzipEncode(std::string_view data) {
  z_stream stream{};
  // 15 window bits plus 16 asks zlib for a gzip wrapper instead of a zlib one.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    // Any initialisation failure is reported as std::bad_alloc.
    throw std::bad_alloc();
  }
  std::string out;
  // The output is sized once, so a single Z_FINISH call is expected to finish the stream; if it
  // does not, the check below throws.
  out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  // total_out is the count actually written, and the spare capacity is trimmed off.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("gzip encoding did not finish");
  return out;
}

// Items are split at commas and their codings lowered, so "GZIP;q=0.5" admits gzip. When an item
// has several q parameters, the last one decides. "*;q=0, gzip" still returns true, because the
// second item is accepted.
bool AcceptsGzip(std::string_view acceptEncoding) {
  std::string value = Lower(acceptEncoding);
  std::string_view rest = value;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

    auto semicolon = item.find(';');
    std::string_view coding = TrimView(item.substr(0, semicolon));
    if (coding != "gzip" && coding != "x-gzip" && coding != "*") continue;
    bool refused = false;
    while (semicolon != std::string_view::npos) {
      item = item.substr(semicolon + 1);
      semicolon = item.find(';');
      std::string_view param = TrimView(item.substr(0, semicolon));
      if (param.rfind("q=", 0) == 0) {
        std::string_view q = param.substr(2);
        // A q made only of zeros and dots, such as "0" or "0.000", refuses the coding. A q with
        // any other character, or an empty one, does not.
        refused = !q.empty() && std::all_of(q.begin(), q.end(),
                                            [](char c) { return c == '0' || c == '.'; });
      }
    }
    if (!refused) return true;
  }
  return false;
}

}  // namespace dockgate::checkserver
