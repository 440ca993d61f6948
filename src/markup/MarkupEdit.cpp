// MarkupDocument: attribute edits in place, with the index shifted instead of rebuilt.
#include <cstring>
#include <limits>

#include "markup/MarkupDocument.h"

namespace dockgate {

namespace detail {

std::string EscapeText(const char* value, const platform::LeadByteTable& leadBytes) {
  std::string result;
  if (value == nullptr) return result;
  const std::size_t length = std::strlen(value);
  result.reserve(length + length / 10 + 7);
  for (std::size_t i = 0; i < length;) {
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '<': result += "&lt;"; break;
      case '&': result += "&amp;"; break;
      case '>': result += "&gt;"; break;
      case '\'': result += "&apos;"; break;
      case '"': result += "&quot;"; break;
      default:
        if (leadBytes[c] && value[i + 1] != '\0') {
          result.append(value + i, 2);
          i += 2;
          continue;
        }
        result.push_back(static_cast<char>(c));
        break;
    }
    ++i;
  }
  return result;
}

}  // namespace detail

bool MarkupDocument::SetAttribute(std::uint32_t position, const char* name, const char* value) {
  if (position == 0 || currentPos == 0 || name == nullptr || table == nullptr) return false;
  ElementEntry& e = At(position);
  const std::int32_t start = StartOf(position);
  const std::int32_t startTagLength = e.StartTagLength();
  const char* t = TextFrom(start);

  ScanCursor cursor;
  cursor.text = t;
  cursor.next = start + 1;
  const bool found = FindAttribute(cursor, name);

  const std::string escaped = detail::EscapeText(value, leadBytes);
  std::string insert;
  std::int32_t offset = 0;
  std::int32_t removeLength = 0;
  if (found && !cursor.valueless) {
    // Replace the value, with its quotes when it had any: the value is always written in
    // double quotes.
    const std::int32_t quote = cursor.quoted ? 1 : 0;
    offset = cursor.tokenStart - quote;
    removeLength = cursor.tokenEnd - cursor.tokenStart + 1 + 2 * quote;
    insert.reserve(escaped.size() + 2);
    insert += '"';
  } else if (found) {
    // An attribute without a value keeps its name and gets ="value" after it.
    offset = cursor.tokenEnd + 1;
    insert.reserve(escaped.size() + 3);
    insert += "=\"";
  } else {
    offset = cursor.next;
    const std::size_t nameLength = std::strlen(name);
    insert.reserve(nameLength + escaped.size() + 6);
    // After a '=' without a value the new attribute would be read as that value: the
    // dangling attribute first gets its empty value written out.
    if (cursor.openValue) insert += "\"\"";
    insert += ' ';
    insert.append(name, nameLength);
    insert += "=\"";
  }
  insert += escaped;
  insert += '"';

  // The edit must stay inside the start tag, before its final '>', and the tag must still fit
  // the index's tag-length field and read as the same tag; otherwise the index would no
  // longer describe the text.
  const std::int32_t tagEnd = start + startTagLength - 1;
  if (offset < start + 1 || offset + removeLength > tagEnd) return false;
  const auto difference = static_cast<std::int64_t>(insert.size()) - removeLength;
  const std::int64_t newStartTagLength = startTagLength + difference;
  if (newStartTagLength > static_cast<std::int64_t>(ElementEntry::kMaxStartTagLength)) return false;
  if (static_cast<std::int64_t>(textLength) + difference >= std::numeric_limits<std::int32_t>::max()) return false;

  MarkupNode before;
  ScanCursor scan;
  scan.text = t;
  scan.next = start;
  if (ScanNode(scan, before) != NodeKind::StartTag || before.length != startTagLength) return false;
  std::string tag;
  tag.reserve(static_cast<std::size_t>(newStartTagLength));
  tag.append(t + start, static_cast<std::size_t>(offset - start));
  tag += insert;
  tag.append(t + offset + removeLength, static_cast<std::size_t>(tagEnd + 1 - offset - removeLength));
  MarkupNode after;
  scan.text = tag.c_str();
  scan.next = 0;
  if (ScanNode(scan, after) != NodeKind::StartTag || after.length != newStartTagLength ||
      after.emptyElement != before.emptyElement || after.name != before.name) {
    return false;
  }
  // The value must also read back as written: a value that ends in a lone lead byte would take
  // the closing quote as its trail byte.
  ScanCursor check;
  check.text = tag.c_str();
  check.next = 1;
  if (!FindAttribute(check, name) || check.valueless || !check.quoted ||
      std::string_view(tag).substr(static_cast<std::size_t>(check.tokenStart),
                                   static_cast<std::size_t>(check.tokenEnd - check.tokenStart + 1)) != escaped) {
    return false;
  }

  ReplaceText(offset, removeLength, insert);
  const auto diff = static_cast<std::int32_t>(difference);
  e.SetStartTagLength(static_cast<std::int32_t>(newStartTagLength));
  e.length += diff;
  ShiftAfterEdit(position, diff);
  return true;
}

bool MarkupDocument::SetChildAttribute(const char* name, const char* value) {
  return SetAttribute(childPos, name, value);
}

void MarkupDocument::ShiftAfterEdit(std::uint32_t position, std::int32_t difference) {
  if (difference == 0) return;
  // Every ancestor, up to and including the document entry, grows by the difference.
  for (std::uint32_t p = At(position).parent;; p = At(p).parent) {
    At(p).length += difference;
    if (p == 0) break;
  }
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
