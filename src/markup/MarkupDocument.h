// MarkupDocument: one XML document text plus an index of its elements. The parse decodes
// nothing; names, attributes and character data are read out of the text when asked for,
// and attribute edits change the text in place and shift the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"

namespace dockgate {

namespace detail {

// What one ScanNode call read. The numeric values are part of the format's history and are
// kept as they are.
enum class NodeKind : int {
  EndOfText = -2,
  Malformed = -1,
  EndTag = 0,
  StartTag = 1,
  CharacterData = 2,
  Whitespace = 4,
  CData = 8,
  ProcessingInstruction = 16,
  Comment = 32,
  Doctype = 64,
};

// One element of the index: eight 32-bit words. Offsets describe the current text, edits
// included.
struct ElementEntry {
  std::int32_t start;       // offset of the element's '<'
  std::int32_t length;      // through the end tag's '>', or the start tag's length without one
  std::uint32_t tagLengths; // low 22 bits: start tag bytes; high 10 bits (signed): end tag bytes
  std::uint32_t flags;      // kIllFormed, meaningful on the document entry (number 0)
  std::uint32_t parent;
  std::uint32_t firstChild;
  std::uint32_t nextSibling;
  std::uint32_t prevSibling;  // in a first child: the last child (a single child names itself)

  static constexpr std::uint32_t kIllFormed = 1;
  static constexpr std::uint32_t kMaxStartTagLength = (1u << 22) - 1;
  static constexpr std::uint32_t kMaxEndTagLength = 511;

  std::int32_t StartTagLength() const { return static_cast<std::int32_t>(tagLengths & 0x3FFFFFu); }
  std::int32_t EndTagLength() const {
    // The high field is read back as a signed 10-bit number.
    return static_cast<std::int32_t>(tagLengths) >> 22;
  }
  void SetStartTagLength(std::int32_t n) {
    tagLengths = (tagLengths & ~0x3FFFFFu) | (static_cast<std::uint32_t>(n) & 0x3FFFFFu);
  }
  void SetEndTagLength(std::int32_t n) {
    tagLengths = (tagLengths & 0x3FFFFFu) | (static_cast<std::uint32_t>(n) << 22);
  }
};
static_assert(sizeof(ElementEntry) == 32, "an index entry is eight 32-bit words");

// One node read by ScanNode. For a start tag or processing instruction, name is the stretch
// of the text that follows '<' or "<?" (valid until the text changes); for a Malformed node,
// message holds the error.
struct MarkupNode {
  NodeKind kind = NodeKind::EndOfText;
  std::int32_t start = 0;
  std::int32_t length = 0;
  bool emptyElement = false;
  std::string_view name;
  std::string message;
};

// Scanning state shared by the scanners. Token end is inclusive (token start - 1 for an
// empty token).
struct ScanCursor {
  std::int32_t tokenStart = 0;
  std::int32_t tokenEnd = -1;
  std::int32_t next = 0;
  const char* text = nullptr;  // base such that text[offset] is the byte at that offset
  bool quoted = false;
  std::int32_t spaceBeforeStart = 0;
  std::int32_t spaceBeforeLength = 0;
  // Set by FindAttribute when the attribute it found has no value of its own; the token is
  // then the attribute's name.
  bool valueless = false;
  // Set by FindAttribute when the start tag ends with a '=' that has no value (as in <a b=>);
  // anything written at the insertion point would otherwise become that value.
  bool openValue = false;
};

// True when the scanned name equals the first bytes of other and other ends there or goes on
// with one of " =/[]". A null other counts as empty.
bool NamesMatch(std::string_view scanned, const char* other);

// Decodes the character and entity references of a stretch of text (lt, amp, gt, apos, quot
// and numeric references that give one byte); everything else is copied as it stands.
std::string UnescapeText(const char* bytes, std::size_t length, const platform::LeadByteTable& leadBytes);

// Writes the five markup characters of value as references; other characters are copied whole.
std::string EscapeText(const char* value, const platform::LeadByteTable& leadBytes);
// EscapeText appending to out; singleByte says that leadBytes holds no lead byte.
void AppendEscaped(std::string& out, const char* value, const platform::LeadByteTable& leadBytes, bool singleByte);

}  // namespace detail

// One thread at a time, reads included: reading may move the text's gap and write pending
// offset shifts into the index.
class MarkupDocument {
 public:
  // Copies text (null = empty) and parses it. Names are compared byte for byte.
  explicit MarkupDocument(const char* text = nullptr,
                          const platform::LeadByteTable& leadBytes = platform::AnsiLeadBytes());
  ~MarkupDocument();
  MarkupDocument(const MarkupDocument&) = delete;
  MarkupDocument& operator=(const MarkupDocument&) = delete;

  // Replaces the text (null = empty), clears the error and the position, and parses.
  // Returns WellFormed().
  bool SetText(const char* text);
  // True when the last parse found exactly one top-level element and no error.
  bool WellFormed() const;
  // The first problem of the last parse, empty when there was none.
  std::string GetError() const;
  // The current text, edits included.
  std::string GetText() const;

  // Moves the current element to the next element of its level whose name matches (null or
  // empty matches any). False, with nothing changed, when there is none.
  bool FindElement(const char* name = nullptr);
  // Moves the child position to the next matching child of the current element (on a fresh
  // document, the root becomes current first). False when there is none.
  bool FindChildElement(const char* name = nullptr);
  // Goes down one level: the child becomes current. False when there is no current element.
  bool EnterElement();
  // Goes up one level: the current element becomes the child. False at the top level.
  bool LeaveElement();

  // The decoded character data of the element at position (0 = the whole document); empty
  // for an element with child elements or without content.
  std::string GetElementData(std::uint32_t position) const;
  std::string GetChildData() const;
  // The decoded value of an attribute; empty when it is missing, when position or the
  // current position is 0, or when name is null.
  std::string GetAttribute(std::uint32_t position, const char* name) const;
  std::string GetChildAttribute(const char* name) const;
  // Writes name="value" (escaped, double quotes) into the start tag at position, replacing an
  // existing value. False, with nothing changed, when position or the current position is 0,
  // when name is null, or when the edit would change how the document's structure reads
  // (a start tag that would scan differently, or grow past the index's tag-length field).
  bool SetAttribute(std::uint32_t position, const char* name, const char* value);
  bool SetChildAttribute(const char* name, const char* value);

  // Read-only inspection for tests and tools.
  struct EntryView {
    std::int32_t start;
    std::int32_t length;
    std::int32_t startTagLength;
    std::int32_t endTagLength;
    bool illFormed;
    std::uint32_t parent;
    std::uint32_t firstChild;
    std::uint32_t nextSibling;
    std::uint32_t prevSibling;
    bool operator==(const EntryView&) const = default;
  };
  // Entry n as the index holds it now; n must be below Used().
  EntryView Entry(std::uint32_t n) const;
  std::uint32_t Used() const { return used; }
  std::uint32_t Capacity() const { return capacity; }
  std::uint32_t ParentPos() const { return parentPos; }
  std::uint32_t CurrentPos() const { return currentPos; }
  std::uint32_t ChildPos() const { return childPos; }
  std::size_t TextLength() const;

 private:
  using ElementEntry = detail::ElementEntry;
  using MarkupNode = detail::MarkupNode;
  using NodeKind = detail::NodeKind;
  using ScanCursor = detail::ScanCursor;

  static constexpr std::uint32_t kBlockBits = 16;
  static constexpr std::uint32_t kBlockSize = 1u << kBlockBits;

  ElementEntry& At(std::uint32_t n) const { return table[n >> kBlockBits][n & (kBlockSize - 1)]; }
  // The entry's start with the pending shifts applied.
  std::int32_t StartOf(std::uint32_t n) const {
    const std::int32_t start = At(n).start;
    if (pendingShifts.empty()) return start;
    if (n > pendingShifts.back().position) return start + pendingShifts.back().cumulative;
    return start + ShiftBefore(n);
  }
  // The cumulative shift of the pending shifts at positions below n.
  std::int32_t ShiftBefore(std::uint32_t n) const;
  // A base pointer b such that b[o] is the byte at offset o for every o from `from` to the
  // end of the text, which is followed by a NUL.
  const char* TextFrom(std::int32_t from) const {
    const auto offset = static_cast<std::size_t>(from);
    if (gapStart == textLength || gapLength == 0) return buffer.get();
    if (offset < gapStart) return TextFromLeftOfGap(offset);
    return buffer.get() + gapLength;
  }
  // TextFrom for an offset left of the gap: the bytes from there to the gap move behind it.
  const char* TextFromLeftOfGap(std::size_t offset) const;

  void GrowIndex(std::uint32_t wanted);
  NodeKind ScanNode(ScanCursor& cursor, MarkupNode& node) const;
  // The scanner's full state machine; ScanNode takes shortcuts for the common node shapes
  // and hands every other node, and every node that reaches the end of the text, to it.
  NodeKind ScanNodeSlow(ScanCursor& cursor, MarkupNode& node) const;
  std::uint32_t ParseElements(ScanCursor& cursor);
  bool ParseDocument();

  bool SkipWhitespace(ScanCursor& cursor) const;
  bool ScanName(ScanCursor& cursor) const;
  std::uint32_t FindMatchingElement(std::uint32_t parent, std::uint32_t after, const char* name) const;
  bool FindAttribute(ScanCursor& cursor, const char* name) const;

  void ReplaceText(std::int32_t offset, std::int32_t removeLength, std::string_view insertText);
  // ReplaceText without the copy: returns where the insertLength new bytes go, valid until
  // the text next changes or is read.
  char* OpenText(std::int32_t offset, std::int32_t removeLength, std::size_t insertLength);
  void ShiftAfterEdit(std::uint32_t position, std::int32_t difference);
  void ApplyPendingShifts() const;
  void ApplyPendingGrowth() const;
  std::size_t CharLength(const char* p) const {
    return (leadBytes[static_cast<unsigned char>(*p)] && p[1] != '\0') ? 2 : 1;
  }

  // Bytes after the text's final NUL that a 16-byte load may read; all zero.
  static constexpr std::size_t kPadding = 16;

  // The text lives in one buffer with a gap at the last edit, so a run of edits in document
  // order moves each byte of the text once. Logical offsets below gapStart are stored in
  // place, the rest gapLength bytes further on; the buffer ends with a NUL after the text and
  // kPadding zero bytes.
  mutable std::unique_ptr<char[]> buffer;
  std::size_t bufferCapacity = 0;  // bytes for the text and the gap; a NUL and the padding follow
  mutable std::size_t gapStart = 0;
  mutable std::size_t gapLength = 0;
  std::size_t textLength = 0;

  std::string error;
  std::uint32_t parentPos = 0;
  std::uint32_t currentPos = 0;
  std::uint32_t childPos = 0;

  // The index: blocks of kBlockSize entries reached through a table of block pointers.
  ElementEntry** table = nullptr;
  std::uint32_t tableSlots = 0;
  std::uint32_t used = 0;
  std::uint32_t capacity = 0;

  // Start shifts not yet written into the entries, in ascending position order: every entry
  // numbered above position moves by the cumulative difference (this one and all before).
  struct PendingShift {
    std::uint32_t position;
    std::int32_t cumulative;
  };
  mutable std::vector<PendingShift> pendingShifts;
  // Length growth not yet written into pendingGrowthFrom and its ancestors.
  mutable std::uint32_t pendingGrowthFrom = 0;
  mutable std::int32_t pendingGrowth = 0;

  // The bytes one SetAttribute writes, kept to spare an allocation per edit.
  std::string editScratch;

  const platform::LeadByteTable& leadBytes;
  // False for a single-byte code page, where the scanners take their shortcuts.
  const bool hasLeadBytes;
};

}  // namespace dockgate
