// Character classes of the markup scanners, one table lookup per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Offset of the first byte from i on, below length, that EscapeText writes as a reference;
// length when there is none. Reads only below length.
inline std::size_t FindEscaped(const char* value, std::size_t i, std::size_t length) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), gt = _mm_set1_epi8('>');
  const __m128i apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"');
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, apos)),
                                                  _mm_cmpeq_epi8(v, quot)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < length && !HasClass(value[i], kEscaped)) ++i;
  return i;
}

}  // namespace dockgate::detail
