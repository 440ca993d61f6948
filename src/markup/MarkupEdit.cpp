// MarkupDocument: attribute edits in place, with the index shifted instead of rebuilt.
#include <cstring>
#include <limits>

#include "markup/MarkupDocument.h"
#include "markup/MarkupChars.h"

namespace dockgate {

namespace detail {

void AppendEscaped(std::string& out, const char* value, const platform::LeadByteTable& leadBytes,
                   bool singleByte) {
  if (value == nullptr) return;
  const std::size_t length = singleByte ? std::strlen(value) : 0;
  std::size_t i = 0;
  for (;;) {
    // Copy the run of characters that need no reference in one piece.
    std::size_t j = i;
    if (singleByte) {
      j = FindEscaped(value, i, length);
    } else {
      for (;;) {
        const auto c = static_cast<unsigned char>(value[j]);
        if (leadBytes[c] && value[j + 1] != '\0') {
          j += 2;  // a two-byte character is copied whole, its trail byte unseen
        } else if (HasClass(static_cast<char>(c), kEscaped)) {
          break;
        } else {
          ++j;
        }
      }
    }
    out.append(value + i, j - i);
    switch (value[j]) {
      case '<': out += "&lt;"; break;
      case '&': out += "&amp;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: return;  // the NUL at the end
    }
    i = j + 1;
  }
}

std::string EscapeText(const char* value, const platform::LeadByteTable& leadBytes) {
  std::string result;
  if (value == nullptr) return result;
  const std::size_t length = std::strlen(value);
  result.reserve(length + length / 10 + 7);
  AppendEscaped(result, value, leadBytes, false);
  return result;
}

}  // namespace detail

namespace {

inline bool IsWhitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of a name that reads back as one attribute-name token and cannot touch the
// tag's structure; 0 for any other name.
std::size_t PlainNameLength(const char* name) {
  std::size_t i = 0;
  while (!detail::HasClass(name[i], static_cast<detail::CharClass>(detail::kTagNameStop | detail::kAttributeStop |
                                                                   detail::kEscaped))) {
    ++i;
  }
  return name[i] == '\0' ? i : 0;
}

// Whether inserting name="value" (a plain name, an escaped value) at p keeps the start tag
// from start to its '>' at tagEnd what it was for the scanner: p lies after the tag name and
// outside quotes, and the tag stays empty or not. Single-byte code page only.
bool InsertKeepsTag(const char* t, std::int32_t start, std::int32_t tagEnd, std::int32_t p) {
  std::int32_t nameEnd = start + 2;
  while (!IsWhitespace(static_cast<unsigned char>(t[nameEnd])) && t[nameEnd] != '/' && t[nameEnd] != '>') ++nameEnd;
  if (p < nameEnd || nameEnd > tagEnd) return false;
  char quote = 0;
  for (std::int32_t j = nameEnd; j < p; ++j) {
    const char c = t[j];
    if (quote == 0) {
      if (c == '"' || c == '\'') quote = c;
    } else if (c == quote) {
      quote = 0;
    }
  }
  if (quote != 0) return false;
  bool emptyBefore = false;
  if (tagEnd - 1 >= nameEnd && t[tagEnd - 1] == '/') {
    const auto before = static_cast<unsigned char>(t[tagEnd - 2]);
    emptyBefore = tagEnd - 2 < nameEnd || IsWhitespace(before) || before == '"' || before == '\'';
  }
  bool emptyAfter = emptyBefore;
  if (p == tagEnd) emptyAfter = false;                       // '"' right before '>'
  if (p == tagEnd - 1) emptyAfter = t[tagEnd - 1] == '/';  // '"' right before "/>"
  return emptyBefore == emptyAfter;
}

}  // namespace

bool MarkupDocument::SetAttribute(std::uint32_t position, const char* name, const char* value) {
  if (position == 0 || currentPos == 0 || name == nullptr || table == nullptr) return false;
  ElementEntry& e = At(position);
  const std::int32_t start = StartOf(position);
  const std::int32_t startTagLength = e.StartTagLength();
  const char* t = TextFrom(start);

  ScanCursor cursor;
  cursor.text = t;
  cursor.next = start + 1;
  // A bare start tag, <name> or <name/>, whose name holds neither '=' nor '?' (where the
  // attribute scan would cut it) has no attributes: the new one goes right after the name.
  bool bare = false;
  if (!hasLeadBytes) {
    std::int32_t nameEnd = start + 2;
    while (!detail::HasClass(t[nameEnd], detail::kNameEnd) && t[nameEnd] != '=' && t[nameEnd] != '?') ++nameEnd;
    if (nameEnd == start + startTagLength - 1 ||
        (nameEnd == start + startTagLength - 2 && t[nameEnd] == '/')) {
      bare = true;
      cursor.next = nameEnd;
      cursor.valueless = false;
      cursor.openValue = false;
    }
  }
  if (bare) {
    // The common edit, a new attribute on a bare start tag with a plain name and a value that
    // needs no reference, cannot change how the tag reads: it is written straight into the
    // text without the scratch copy.
    const std::size_t nameLength = PlainNameLength(name);
    const std::size_t valueLength = value == nullptr ? 0 : std::strlen(value);
    if (nameLength != 0 && detail::FindEscaped(value, 0, valueLength) == valueLength) {
      const std::size_t insertLength = nameLength + valueLength + 4;  // ' ' name '=' '"' value '"'
      const auto difference = static_cast<std::int64_t>(insertLength);
      const std::int64_t newStartTagLength = startTagLength + difference;
      if (newStartTagLength > static_cast<std::int64_t>(ElementEntry::kMaxStartTagLength)) return false;
      if (static_cast<std::int64_t>(textLength) + difference >= std::numeric_limits<std::int32_t>::max()) {
        return false;
      }
      char* room = OpenText(cursor.next, 0, insertLength);
      room[0] = ' ';
      std::memcpy(room + 1, name, nameLength);
      room[nameLength + 1] = '=';
      room[nameLength + 2] = '"';
      if (valueLength != 0) std::memcpy(room + nameLength + 3, value, valueLength);
      room[insertLength - 1] = '"';
      const auto diff = static_cast<std::int32_t>(difference);
      e.SetStartTagLength(static_cast<std::int32_t>(newStartTagLength));
      e.length += diff;
      ShiftAfterEdit(position, diff);
      return true;
    }
  }
  const bool found = !bare && FindAttribute(cursor, name);

  std::string& insert = editScratch;
  insert.clear();
  std::int32_t offset = 0;
  std::int32_t removeLength = 0;
  if (found && !cursor.valueless) {
    // Replace the value, with its quotes when it had any: the value is always written in
    // double quotes.
    const std::int32_t quote = cursor.quoted ? 1 : 0;
    offset = cursor.tokenStart - quote;
    removeLength = cursor.tokenEnd - cursor.tokenStart + 1 + 2 * quote;
    insert += '"';
  } else if (found) {
    // An attribute without a value keeps its name and gets ="value" after it.
    offset = cursor.tokenEnd + 1;
    insert += "=\"";
  } else {
    offset = cursor.next;
    // After a '=' without a value the new attribute would be read as that value: the
    // dangling attribute first gets its empty value written out.
    if (cursor.openValue) insert += "\"\"";
    insert += ' ';
    const std::size_t plain = hasLeadBytes ? 0 : PlainNameLength(name);
    insert.append(name, plain != 0 ? plain : std::strlen(name));
    insert += "=\"";
  }
  const std::size_t escapedStart = insert.size();
  detail::AppendEscaped(insert, value, leadBytes, !hasLeadBytes);
  const std::size_t escapedLength = insert.size() - escapedStart;
  insert += '"';

  // The edit must stay inside the start tag, before its final '>', and the tag must still fit
  // the index's tag-length field and read as the same tag with the value as written;
  // otherwise the index would no longer describe the text.
  const std::int32_t tagEnd = start + startTagLength - 1;
  if (offset < start + 1 || offset + removeLength > tagEnd) return false;
  const auto difference = static_cast<std::int64_t>(insert.size()) - removeLength;
  const std::int64_t newStartTagLength = startTagLength + difference;
  if (newStartTagLength > static_cast<std::int64_t>(ElementEntry::kMaxStartTagLength)) return false;
  if (static_cast<std::int64_t>(textLength) + difference >= std::numeric_limits<std::int32_t>::max()) return false;
  const bool quickInsert = !found && !cursor.openValue && !hasLeadBytes && PlainNameLength(name) != 0 &&
                           (bare || InsertKeepsTag(t, start, tagEnd, offset));
  if (!quickInsert) {
    MarkupNode before;
    ScanCursor scan;
    scan.text = t;
    scan.next = start;
    if (ScanNode(scan, before) != NodeKind::StartTag || before.length != startTagLength) return false;
    std::string tag;
    tag.reserve(static_cast<std::size_t>(newStartTagLength) + kPadding);
    tag.append(t + start, static_cast<std::size_t>(offset - start));
    tag += insert;
    tag.append(t + offset + removeLength, static_cast<std::size_t>(tagEnd + 1 - offset - removeLength));
    tag.append(kPadding, '\0');  // ScanNode's 16-byte loads stay inside the string
    MarkupNode after;
    scan.text = tag.c_str();
    scan.next = 0;
    if (ScanNode(scan, after) != NodeKind::StartTag || after.length != newStartTagLength ||
        after.emptyElement != before.emptyElement || after.name != before.name) {
      return false;
    }
    // The value must also read back as written: a value that ends in a lone lead byte would
    // take the closing quote as its trail byte.
    ScanCursor check;
    check.text = tag.c_str();
    check.next = 1;
    if (!FindAttribute(check, name) || check.valueless || !check.quoted ||
        std::string_view(tag).substr(static_cast<std::size_t>(check.tokenStart),
                                     static_cast<std::size_t>(check.tokenEnd - check.tokenStart + 1)) !=
            std::string_view(insert).substr(escapedStart, escapedLength)) {
      return false;
    }
  }

  ReplaceText(offset, removeLength, insert);
  const auto diff = static_cast<std::int32_t>(difference);
  e.SetStartTagLength(static_cast<std::int32_t>(newStartTagLength));
  e.length += diff;
  ShiftAfterEdit(position, diff);
  return true;
}

void MarkupDocument::ApplyPendingGrowth() const {
  if (pendingGrowth == 0) return;
  for (std::uint32_t p = pendingGrowthFrom;;) {
    ElementEntry& ancestor = At(p);
    ancestor.length += pendingGrowth;
    if (p == 0) break;
    p = ancestor.parent;
  }
  pendingGrowth = 0;
}

bool MarkupDocument::SetChildAttribute(const char* name, const char* value) {
  return SetAttribute(childPos, name, value);
}

void MarkupDocument::ShiftAfterEdit(std::uint32_t position, std::int32_t difference) {
  if (difference == 0) return;
  // Every ancestor, up to and including the document entry, grows by the difference. Edits of
  // siblings in a row share their ancestors: the growth is summed and written once, before
  // any length is next read.
  const std::uint32_t parent = At(position).parent;
  if (pendingGrowth != 0 && parent != pendingGrowthFrom) ApplyPendingGrowth();
  pendingGrowthFrom = parent;
  pendingGrowth += difference;
  // Every element after this one in the text is an entry with a higher number, since entries
  // are numbered in the order of their start tags; their starts move lazily.
  if (pendingShifts.empty() || position > pendingShifts.back().position) {
    const std::int32_t before = pendingShifts.empty() ? 0 : pendingShifts.back().cumulative;
    pendingShifts.push_back(PendingShift{position, before + difference});
  } else if (position == pendingShifts.back().position) {
    pendingShifts.back().cumulative += difference;
  } else {
    ApplyPendingShifts();
    pendingShifts.push_back(PendingShift{position, difference});
  }
}

}  // namespace dockgate
