// The system's ANSI code page, as far as the scanners of texts need it: which bytes begin a
// two-byte character. A character is one byte, or two bytes when its first byte is a lead
// byte and the byte after it is not NUL.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace dockgate::platform {

using LeadByteTable = std::array<bool, 256>;

// The lead bytes of the ANSI code page in force. On POSIX the locale's UTF-8 texts pass
// through byte by byte, so the table has no lead bytes.
const LeadByteTable& AnsiLeadBytes();

// A double-byte table with the lead bytes 0x81-0x9F and 0xE0-0xFC (as code page 932 has).
const LeadByteTable& DoubleByteLeadBytes();

// Offset of the last '\\' in text that is not the trail byte of a two-byte character, or
// std::string_view::npos.
std::size_t FindLastBackslash(std::string_view text, const LeadByteTable& leadBytes);

}  // namespace dockgate::platform
