// MarkupDocument: navigation by tag name and reading of character data and attributes.
#include <cstdlib>
#include <cstring>

#include "markup/MarkupDocument.h"
#include "markup/MarkupChars.h"

namespace dockgate {

namespace {

inline bool IsWhitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character takes two bytes only when its first byte is marked in leadBytes and the next byte is
// not NUL, so a lone lead byte before the terminator counts as one byte.
inline std::size_t CharBytes(const char* p, const platform::LeadByteTable& leadBytes) {
  return (leadBytes[static_cast<unsigned char>(*p)] && p[1] != '\0') ? 2 : 1;
}

}  // namespace

namespace detail {

// Decodes numeric references and the five named entities in a stretch of length bytes that need
// not end in NUL. An '&' that starts nothing decodable is copied as a literal '&', and the scan
// goes on at the next byte.
std::string UnescapeText(const char* bytes, std::size_t length, const platform::LeadByteTable& leadBytes) {
  std::string result;
  result.reserve(length);
  std::size_t i = 0;
  while (i < length) {
    const char c = bytes[i];
    if (c != '&') {
      // Copy the whole character, but never past the stretch.
      std::size_t n = CharBytes(bytes + i, leadBytes);
      if (i + n > length) n = length - i;
      result.append(bytes + i, n);
      i += n;
      continue;
    }
    // Only a lowercase 'x' selects hex: "&#x41;" reads "41" in base 16 and "&#65;" reads 65 in
    // base 10, and both give 'A'.
    if (i + 1 < length && bytes[i + 1] == '#') {
      std::size_t digits = i + 2;
      int base = 10;
      if (digits < length && bytes[digits] == 'x') {
        ++digits;
        base = 16;
      }
      // The ';' must come within eight bytes of the digits' start, inside the stretch.
      std::size_t semicolon = 0;
      bool haveSemicolon = false;
      for (std::size_t j = digits; j < digits + 8 && j < length && bytes[j] != '\0'; ++j) {
        if (bytes[j] == ';') {
          semicolon = j;
          haveSemicolon = true;
          break;
        }
      }
      if (haveSemicolon) {
        // The ';' lies at most seven bytes past digits, so the zeroed nine-byte buffer holds the
        // digits plus a NUL for strtol.
        char number[9] = {};
        std::memcpy(number, bytes + digits, semicolon - digits);
        const long value = std::strtol(number, nullptr, base);
        // Only the low 16 bits count. For "&#321;" the unit is 321, so "&#321;" is kept as text,
        // byte by byte. "&#;" also stays text, because strtol reads no digits there and the value
        // is 0.
        const unsigned codeUnit = static_cast<unsigned long>(value) & 0xFFFFu;
        // A UTF-16 code unit converts to one byte of the default C locale only below 256.
        if (value != 0 && codeUnit < 256) {
          result.push_back(static_cast<char>(codeUnit));
          i = semicolon + 1;
          continue;
        }
      }
      result.push_back('&');
      ++i;
      continue;
    }
    // Each name includes its ';' and is compared case-sensitively, so "&amp" and "&AMP;" stay
    // literal. The scan resumes past the ';', so "&amp;lt;" yields "&lt;" and is not decoded
    // twice.
    static constexpr struct {
      const char* name;
      std::size_t length;
      char replacement;
    } kEntities[] = {{"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
    bool decoded = false;
    for (const auto& entity : kEntities) {
      if (i + 1 + entity.length <= length && std::memcmp(bytes + i + 1, entity.name, entity.length) == 0) {
        result.push_back(entity.replacement);
        i += 1 + entity.length;
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      result.push_back('&');
      ++i;
    }
  }
  return result;
}

}  // namespace detail

// The text must be NUL-terminated; false means the cursor stopped on that terminator.
bool MarkupDocument::SkipWhitespace(ScanCursor& cursor) const {
  while (IsWhitespace(static_cast<unsigned char>(cursor.text[cursor.next]))) ++cursor.next;
  return cursor.text[cursor.next] != '\0';
}

// At the end of the text the token is left empty and false is returned: tokenEnd is one less than
// tokenStart, so end minus start plus one is 0.
bool MarkupDocument::ScanName(ScanCursor& cursor) const {
  if (!SkipWhitespace(cursor)) {
    cursor.tokenStart = cursor.next;
    cursor.tokenEnd = cursor.next - 1;
    return false;
  }
  const char* t = cursor.text;
  std::int32_t i = cursor.next;
  cursor.tokenStart = i;
  while (!detail::HasClass(t[i], detail::kTagNameStop)) {
    i += static_cast<std::int32_t>(CharLength(t + i));
  }
  if (i == cursor.tokenStart) ++i;  // the token is the one delimiter character
  cursor.tokenEnd = i - 1;
  cursor.next = i;
  return true;
}

// Walks parent's children in sibling order, starting after the sibling after, or at the first
// child when after is 0. 0 means no element, both as an input and as the result.
std::uint32_t MarkupDocument::FindMatchingElement(std::uint32_t parent, std::uint32_t after, const char* name) const {
  std::uint32_t candidate = after != 0 ? At(after).nextSibling : At(parent).firstChild;
  if (name == nullptr || name[0] == '\0') return candidate;
  if (!hasLeadBytes) {
    // ScanName and NamesMatch in one pass: the scanned name runs to the first stop byte, and
    // it matches when the wanted name holds the same bytes and then ends or goes on with one
    // of " =/[]". A start tag's first name byte is never whitespace or a stop byte.
    for (; candidate != 0; candidate = At(candidate).nextSibling) {
      const std::int32_t at = StartOf(candidate) + 1;
      const char* p = TextFrom(at) + at;
      if (detail::HasClass(*p, detail::kTagNameStop)) break;  // not a tag name: the full path below
      std::size_t i = 0;
      while (!detail::HasClass(p[i], detail::kTagNameStop) && name[i] == p[i]) ++i;
      if (detail::HasClass(p[i], detail::kTagNameStop)) {
        const char rest = name[i];
        if (rest == '\0' || rest == ' ' || rest == '=' || rest == '/' || rest == '[' || rest == ']') return candidate;
      }
    }
    // Candidate is 0 here only when every sibling was rejected. Otherwise the candidate that
    // stopped the fast loop goes on to the full scan below.
    if (candidate == 0) return 0;
  }
  // Here ScanName makes a name that starts at a stop byte into that single byte.
  for (; candidate != 0; candidate = At(candidate).nextSibling) {
    ScanCursor cursor;
    cursor.next = StartOf(candidate) + 1;
    cursor.text = TextFrom(cursor.next);
    ScanName(cursor);
    const std::string_view scanned(cursor.text + cursor.tokenStart,
                                   static_cast<std::size_t>(cursor.tokenEnd - cursor.tokenStart + 1));
    if (detail::NamesMatch(scanned, name)) return candidate;
  }
  return 0;
}

// On a miss the position is unchanged. On a hit childPos is reset, so a later FindChildElement
// starts at the first child.
bool MarkupDocument::FindElement(const char* name) {
  if (table == nullptr) return false;
  const std::uint32_t found = FindMatchingElement(parentPos, currentPos, name);
  if (found == 0) return false;
  currentPos = found;
  parentPos = At(found).parent;
  childPos = 0;
  return true;
}

bool MarkupDocument::FindChildElement(const char* name) {
  if (table == nullptr) return false;
  // With no current element, the first element at this level is selected first; whether that
  // succeeds is not checked.
  if (currentPos == 0) FindElement(nullptr);
  const std::uint32_t found = FindMatchingElement(currentPos, childPos, name);
  if (found == 0) return false;
  childPos = found;
  currentPos = At(found).parent;
  parentPos = At(currentPos).parent;
  return true;
}

// The current child, possibly 0, becomes current. When it is 0, the next FindElement searches from
// the first child.
bool MarkupDocument::EnterElement() {
  if (currentPos == 0) return false;
  parentPos = currentPos;
  currentPos = childPos;
  childPos = 0;
  return true;
}

// The element being left becomes childPos, so a following FindChildElement continues with its next
// sibling.
bool MarkupDocument::LeaveElement() {
  if (parentPos == 0) return false;
  childPos = currentPos;
  currentPos = parentPos;
  parentPos = At(parentPos).parent;
  return true;
}

std::string MarkupDocument::GetElementData(std::uint32_t position) const {
  if (table == nullptr) return std::string();
  ApplyPendingGrowth();
  const ElementEntry& e = At(position);
  // Text comes only from an element without child entries and with bytes after its start tag.
  if (e.firstChild != 0 || e.length == e.StartTagLength()) return std::string();
  const std::int32_t contentStart = StartOf(position) + e.StartTagLength();
  // For example, a length of 9 with a start tag length of 3 and an end tag length of 4 leaves 2
  // content bytes, starting 3 bytes in.
  const std::int32_t contentLength = e.length - e.StartTagLength() - e.EndTagLength();
  if (contentLength <= 0) return std::string();
  const char* t = TextFrom(contentStart);
  const auto size = static_cast<std::size_t>(contentLength);
  if (std::memchr(t + contentStart, '<', size) == nullptr) {
    return detail::UnescapeText(t + contentStart, size, leadBytes);
  }
  // Mixed content: keep character data and CDATA sections, drop everything else.
  std::string result;
  const std::int32_t contentEnd = contentStart + contentLength;
  ScanCursor cursor;
  cursor.text = t;
  cursor.next = contentStart;
  MarkupNode node;
  while (cursor.next < contentEnd) {
    const NodeKind kind = ScanNode(cursor, node);
    if (kind == NodeKind::EndOfText) break;
    if (kind == NodeKind::CharacterData) {
      result += detail::UnescapeText(t + node.start, static_cast<std::size_t>(node.length), leadBytes);
    } else if (kind == NodeKind::CData && node.length > 12) {
      result.append(t + node.start + 9, static_cast<std::size_t>(node.length - 12));
    }
  }
  return result;
}

std::string MarkupDocument::GetChildData() const { return GetElementData(childPos); }

// The first plain token is the tag name, and an '=' makes the next token a value. For <item
// id="7"> and "id", the token ends on 7. When no '=' follows the matched name, the token is the
// name itself and valueless is set.
bool MarkupDocument::FindAttribute(ScanCursor& cursor, const char* name) const {
  const char* t = cursor.text;
  bool found = false;
  std::int32_t foundEnd = 0;
  bool tagNameSeen = false;
  bool expectValue = false;
  cursor.valueless = false;
  cursor.openValue = false;

  // Makes the found attribute's name the cursor's token.
  auto tokenIsFoundName = [&] {
    cursor.tokenStart = cursor.spaceBeforeStart + cursor.spaceBeforeLength;
    cursor.tokenEnd = foundEnd;
    cursor.next = foundEnd + 1;
    cursor.valueless = true;
    return true;
  };

  for (;;) {
    const std::int32_t before = cursor.next;
    if (!SkipWhitespace(cursor)) break;
    std::int32_t i = cursor.next;
    const char first = t[i];
    if (first == '"' || first == '\'') {
      cursor.quoted = true;
      cursor.tokenStart = i + 1;
      std::int32_t j = i + 1;
      while (t[j] != '\0' && t[j] != first) j += static_cast<std::int32_t>(CharLength(t + j));
      cursor.tokenEnd = j - 1;
      cursor.next = t[j] == '\0' ? j : j + 1;
    } else {
      cursor.quoted = false;
      cursor.tokenStart = i;
      std::int32_t j = i;
      if (expectValue) {
        // A '>' right here (as in <a b=>) leaves the value empty and the '>' unread.
        cursor.openValue = t[j] == '>';
        while (!detail::HasClass(t[j], detail::kValueStop)) {
          j += static_cast<std::int32_t>(CharLength(t + j));
        }
      } else {
        while (!detail::HasClass(t[j], detail::kAttributeStop)) {
          j += static_cast<std::int32_t>(CharLength(t + j));
        }
        // A token that starts at a stop byte is that one byte, so '=' is read as its own token.
        if (j == i) ++j;
      }
      cursor.tokenEnd = j - 1;
      cursor.next = j;
    }

    if (cursor.quoted || expectValue) {
      if (found) {
        if (expectValue) return true;
        return tokenIsFoundName();
      }
      expectValue = false;
      continue;
    }
    const char c = t[cursor.tokenStart];
    if (c == '=') {
      expectValue = true;
      continue;
    }
    if (c == '>' || c == '/' || c == '?') {
      // The tag's end is not consumed: next returns to where this token's leading whitespace
      // began.
      cursor.next = before;
      break;
    }
    if (found) return tokenIsFoundName();
    if (!tagNameSeen) {
      tagNameSeen = true;
      continue;
    }
    const std::string_view scanned(t + cursor.tokenStart,
                                   static_cast<std::size_t>(cursor.tokenEnd - cursor.tokenStart + 1));
    if (detail::NamesMatch(scanned, name)) {
      found = true;
      foundEnd = cursor.tokenEnd;
      cursor.spaceBeforeStart = before;
      cursor.spaceBeforeLength = cursor.tokenStart - before;
    }
  }
  // Without a find, next stays on the insertion point for a new attribute.
  if (!found) return false;
  return tokenIsFoundName();
}

std::string MarkupDocument::GetAttribute(std::uint32_t position, const char* name) const {
  // Empty when no element is current, even for a nonzero position. A valueless attribute yields
  // its own name, as "checked" for <opt checked>, and <a b=> yields an empty value.
  if (position == 0 || currentPos == 0 || name == nullptr || table == nullptr) return std::string();
  ScanCursor cursor;
  cursor.next = StartOf(position) + 1;
  cursor.text = TextFrom(cursor.next);
  if (!FindAttribute(cursor, name)) return std::string();
  return detail::UnescapeText(cursor.text + cursor.tokenStart,
                              static_cast<std::size_t>(cursor.tokenEnd - cursor.tokenStart + 1), leadBytes);
}

std::string MarkupDocument::GetChildAttribute(const char* name) const { return GetAttribute(childPos, name); }

}  // namespace dockgate
