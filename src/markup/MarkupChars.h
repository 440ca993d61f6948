// Character classes of the markup scanners, one table lookup per byte.
#pragma once

#include <array>
#include <cstdint>

namespace dockgate::detail {

enum CharClass : std::uint8_t {
  kWhitespace = 1,      // " \t\n\r"
  kTagNameStop = 2,     // ends a tag name in ScanName: whitespace, "<>=\\/?!" and NUL
  kAttributeStop = 4,   // ends an attribute name token: whitespace, "=>/?" and NUL
  kValueStop = 8,       // ends an unquoted value: whitespace, '>' and NUL
  kEscaped = 16,        // written as a reference by EscapeText: "<&>'\"" (and NUL, which ends the value)
  kNameEnd = 32,        // ends a tag name in ScanNode: whitespace, '/', '>' and NUL
};

constexpr std::array<std::uint8_t, 256> MakeCharClasses() {
  std::array<std::uint8_t, 256> table{};
  auto mark = [&table](const char* chars, std::uint8_t bits) {
    for (const char* p = chars; *p != '\0'; ++p) table[static_cast<unsigned char>(*p)] |= bits;
  };
  mark(" \t\n\r", kWhitespace | kTagNameStop | kAttributeStop | kValueStop | kNameEnd);
  mark("/>", kNameEnd);
  mark("<>=\\/?!", kTagNameStop);
  mark("=>/?", kAttributeStop);
  mark(">", kValueStop);
  mark("<&>'\"", kEscaped);
  table[0] = kTagNameStop | kAttributeStop | kValueStop | kEscaped | kNameEnd;
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kCharClasses = MakeCharClasses();

inline bool HasClass(char c, CharClass bits) { return (kCharClasses[static_cast<unsigned char>(c)] & bits) != 0; }

}  // namespace dockgate::detail
