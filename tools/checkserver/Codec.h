// zlib in both directions: inflating reports, gzip-encoding answers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dockgate::checkserver {

enum class InflateResult { Ok, NotZlib, TooLarge };

// Inflates one complete zlib stream (RFC 1950) that must fill `body` exactly. Stops as soon
// as the output would exceed `limit` bytes, so a small bomb costs little.
InflateResult InflateZlib(std::string_view body, std::size_t limit, std::string& out);

// A gzip member (RFC 1952) holding `data`.
std::string GzipEncode(std::string_view data);

// Whether an Accept-Encoding value admits gzip (gzip, x-gzip or *, without q=0).
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace dockgate::checkserver
