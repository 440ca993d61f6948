// MarkupDocument: the node scanner and the building of the element index.
#include <algorithm>
#include <memory>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markup/MarkupDocument.h"
#include "markup/MarkupChars.h"

namespace dockgate {

namespace {

using detail::ElementEntry;
using detail::MarkupNode;
using detail::NodeKind;

// Only these four bytes count as whitespace; any other control byte is read as character data or
// as part of a name.
inline bool IsWhitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Builds messages such as "Comment at offset 12 unterminated", where the offset is the node's
// first byte.
std::string Unterminated(const char* what, std::int32_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset) + " unterminated";
}

// Builds messages such as "Incorrect tag name character at offset 3".
std::string Incorrect(const char* what, std::int32_t offset) {
  return std::string("Incorrect ") + what + " at offset " + std::to_string(offset);
}

// The node names used in unterminated messages; Malformed and every kind not listed fall back to
// "tag".
const char* KindText(NodeKind kind) {
  switch (kind) {
    case NodeKind::StartTag: return "Element tag";
    case NodeKind::EndTag: return "Element end tag";
    case NodeKind::CData: return "CDATA Section";
    case NodeKind::ProcessingInstruction: return "Processing instruction";
    case NodeKind::Comment: return "Comment";
    case NodeKind::Doctype: return "Doctype";
    default: return "tag";
  }
}

// The name loops below stop on this class and then test for a NUL, so a NUL has to end a name as
// well for them to stop at the end of the text.
inline bool IsNameEnd(unsigned char c) { return detail::HasClass(static_cast<char>(c), detail::kNameEnd); }

// Offset of the first of the bytes a, b or NUL from i on. The text must be followed by a NUL
// and at least 15 readable bytes (the document's buffer and scratch tags are padded), so a
// 16-byte load never leaves the allocation.
#if defined(__SSE2__)
inline std::int32_t FindStop(const char* t, std::int32_t i, char a, char b) {
  // Each stop byte is copied into all 16 lanes, so one compare tests 16 text bytes against it at
  // once.
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), zero = _mm_setzero_si128();
  for (;; i += 16) {
    // An unaligned load: i may fall anywhere, and the block may run past the NUL into the padding.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    // Each byte that equals a stop byte sets one bit of the mask, and the lowest set bit is the
    // first stop. For example, a block loaded at i = 32 whose first stop is its sixth byte gives
    // bit 5, so the result is 37.
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, zero)));
    if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
  }
}
// The three-byte form lets the start-tag scan look for '>' and both quote characters in one pass.
inline std::int32_t FindStop(const char* t, std::int32_t i, char a, char b, char c) {
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), zero = _mm_setzero_si128();
  for (;; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                                    _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, zero))));
    if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
  }
}
#else
// The plain loops give the same offsets as the SSE2 versions, one byte at a time.
inline std::int32_t FindStop(const char* t, std::int32_t i, char a, char b) {
  while (t[i] != a && t[i] != b && t[i] != '\0') ++i;
  return i;
}
inline std::int32_t FindStop(const char* t, std::int32_t i, char a, char b, char c) {
  while (t[i] != a && t[i] != b && t[i] != c && t[i] != '\0') ++i;
  return i;
}
#endif

// Compares byte for byte; with n = 0 it is true without reading either pointer.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The element-creating step is called from the shortcuts and from the full path; inlined,
// the shortcut loop keeps its state in registers.
#if defined(__GNUC__)
#define DOCKGATE_ALWAYS_INLINE __attribute__((always_inline))
#else
#define DOCKGATE_ALWAYS_INLINE
#endif

// One level of the open elements during the parse (the document itself at the bottom), with
// its first and last child so far, so that appending a child needs no walk.
struct Level {
  // The index number of this level's element; 0 for the document level.
  std::uint32_t entry;
  // A stretch of the text being parsed, so it stays usable only while the text is unchanged.
  std::string_view name;
  // 0 while the level has no child yet. Entry 0 is never a child, so 0 can mean none.
  std::uint32_t firstChild;
  // The child most recently appended; a new child is linked after it.
  std::uint32_t lastChild;
};

// The stack of levels: room for 6 open elements at first, and when full twice its size plus 6.
class LevelStack {
 public:
  // Seven slots: the document level plus six open elements.
  LevelStack() : items(new Level[kFirst + 1]), room(kFirst + 1) {}
  void push_back(const Level& level) {
    if (count == room) Grow();
    items[count++] = level;
  }
  // Has no check of its own; the parser never pops the document level at the bottom.
  void pop_back() { --count; }
  Level& back() { return items[count - 1]; }
  Level& operator[](std::size_t k) { return items[k]; }
  std::size_t size() const { return count; }

 private:
  static constexpr std::size_t kFirst = 6;
  // The room goes from 7 slots to 19 and then to 43: twice the open-element slots, plus six, plus
  // the document level.
  void Grow() {
    const std::size_t open = room - 1;
    const std::size_t grown = 2 * open + kFirst + 1;
    std::unique_ptr<Level[]> larger(new Level[grown]);
    // Only the levels in use are copied.
    std::copy(items.get(), items.get() + count, larger.get());
    items = std::move(larger);
    room = grown;
  }
  std::unique_ptr<Level[]> items;
  std::size_t room;
  std::size_t count = 0;
};

}  // namespace

// Reads one node one character at a time. The flags record what the last bytes were ('<', "<!",
// "<!-", "<![") and whether the scan is inside whitespace, a doctype or quotes; once the kind is
// known, a delimiter marks where the node ends. On return cursor.next is the first byte after the
// node.
MarkupDocument::NodeKind MarkupDocument::ScanNodeSlow(ScanCursor& cursor, MarkupNode& node) const {
  const char* t = cursor.text;
  const std::int32_t nodeStart = cursor.next;
  node.start = nodeStart;
  node.emptyElement = false;
  node.name = std::string_view();
  // At the end of the text the node is EndOfText with length 0, and the cursor stays where it is.
  if (t[nodeStart] == '\0') {
    node.kind = NodeKind::EndOfText;
    node.length = 0;
    return NodeKind::EndOfText;
  }

  NodeKind kind = NodeKind::Malformed;
  // Once set, the node runs until this delimiter, checked at each '>' outside quotes; the "<"
  // delimiter of character data ends the node before the '<' instead.
  const char* delimiter = nullptr;  // the pending end delimiter, ending in '>' or "<"
  std::int32_t delimiterLength = 0;
  bool afterLt = false, afterBang = false, afterBangDash = false, afterBangBracket = false;
  bool inWhitespace = false, inDoctype = false;
  bool inDouble = false, inSingle = false;
  std::int32_t nameStart = -1;
  // The last two bytes of a start tag seen after its name, used to tell "/>" from a plain '>'.
  int last = -1, beforeLast = -1;  // -1: none
  std::int32_t lastIndex = nodeStart;
  std::int32_t i = nodeStart;

  auto setDelimiter = [&](const char* d) {
    delimiter = d;
    delimiterLength = static_cast<std::int32_t>(std::strlen(d));
  };

  for (;;) {
    const auto ch = static_cast<unsigned char>(t[i]);
    // Character data and whitespace may end with the text. Any other node that is still open
    // becomes Malformed with an unterminated message and covers every byte up to the end.
    if (ch == '\0') {
      lastIndex = i - 1;
      if (kind != NodeKind::CharacterData && kind != NodeKind::Whitespace) {
        // A doctype that is open inside its internal subset is reported as a doctype, whatever
        // inner declaration was being read.
        node.message = Unterminated(inDoctype || kind == NodeKind::Doctype ? "Doctype" : KindText(kind), nodeStart);
        kind = NodeKind::Malformed;
      }
      break;
    }

    // A name runs until whitespace, '/' or '>'. An end tag's name goes into the cursor's token; a
    // start tag's or processing instruction's name goes into node.name.
    if (nameStart >= 0) {
      if (!IsWhitespace(ch) && ch != '/' && ch != '>') {
        ++i;  // tag names are read byte by byte
        continue;
      }
      if (kind == NodeKind::EndTag) {
        cursor.tokenStart = nameStart;
        cursor.tokenEnd = i - 1;
      } else {
        node.name = std::string_view(t + nameStart, static_cast<std::size_t>(i - nameStart));
      }
      nameStart = -1;
      // Clearing last and beforeLast means a '/' that follows the name directly sees no byte
      // before it, so "<a/>" reads as empty.
      last = beforeLast = -1;
    }

    bool ended = false;
    if (delimiter != nullptr) {
      // For "-->", "]]>" or "?>" the bytes before this '>' must also match. For example, in
      // "<!--x-->" the '>' is at 7, and bytes 5 and 6 are compared with "--".
      if (ch == '>' && !inDouble && !inSingle) {
        lastIndex = i;
        bool matched = false;
        if (delimiterLength == 1) {
          matched = true;
          // The tag is empty when '/' comes right before '>' and the byte before the '/' is
          // whitespace, a quote or nothing after the name, as in "<a/>" or "<a x='1'/>".
          if (kind == NodeKind::StartTag && last == '/' &&
              (beforeLast == -1 || IsWhitespace(static_cast<unsigned char>(beforeLast)) || beforeLast == '\'' ||
               beforeLast == '"')) {
            node.emptyElement = true;
          }
        } else if (i > delimiterLength &&
                   std::memcmp(t + i - (delimiterLength - 1), delimiter, static_cast<std::size_t>(delimiterLength - 1)) == 0) {
          matched = true;
        }
        if (matched) {
          delimiter = nullptr;
          delimiterLength = 0;
          // Inside a doctype, a '>' that closes an inner declaration does not end the node; the
          // doctype ends only at a '>' at its own level.
          if (!inDoctype) ended = true;
        }
      } else if (ch == '<' && (kind == NodeKind::CharacterData || kind == NodeKind::Malformed)) {
        lastIndex = i - 1;
        ended = true;
      } else {
        // Quotes are tracked only where they can hide a '>': in start tags, in doctype
        // declarations and in malformed tags. Comments, CDATA and processing instructions ignore
        // them.
        if (kind == NodeKind::StartTag || kind == NodeKind::Doctype || kind == NodeKind::Malformed) {
          if (ch == '"' && !inSingle) inDouble = !inDouble;
          else if (ch == '\'' && !inDouble) inSingle = !inSingle;
        }
        if (kind == NodeKind::StartTag) {
          beforeLast = last;
          last = ch;
        }
      }
    } else if (inWhitespace) {
      if (ch == '<') {
        kind = NodeKind::Whitespace;
        lastIndex = i - 1;
        ended = true;
      } else if (!IsWhitespace(ch)) {
        kind = NodeKind::CharacterData;
        setDelimiter("<");
        inWhitespace = false;
      }
    } else if (afterLt) {
      afterLt = false;
      if (ch == '!') {
        afterBang = true;
      } else if (ch == '/') {
        kind = NodeKind::EndTag;
        nameStart = i + 1;
        setDelimiter(">");
      } else if (ch == ':' || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch > 0x60) {
        kind = NodeKind::StartTag;
        nameStart = i;
        setDelimiter(">");
      } else if (ch == '?') {
        kind = NodeKind::ProcessingInstruction;
        nameStart = i + 1;
        setDelimiter("?>");
      } else {
        node.message = Incorrect("tag name character", lastIndex);
        kind = NodeKind::Malformed;
        setDelimiter(">");
      }
    } else if (afterBang) {
      afterBang = false;
      if (ch == '-') {
        afterBangDash = true;
      } else if (ch == '[' && !inDoctype) {
        afterBangBracket = true;
      } else if (ch == 'D' && !inDoctype) {
        inDoctype = true;
      } else {
        setDelimiter(">");
        if (ch == 'E' || ch == 'A' || ch == 'N') {
          kind = NodeKind::Doctype;
        } else {
          node.message = Incorrect("! tag", lastIndex);
          kind = NodeKind::Malformed;
        }
      }
    } else if (afterBangDash) {
      afterBangDash = false;
      if (ch == '-') {
        kind = NodeKind::Comment;
        setDelimiter("-->");
      } else {
        node.message = Incorrect("comment tag", lastIndex);
        kind = NodeKind::Malformed;
        setDelimiter(">");
      }
    } else if (afterBangBracket) {
      afterBangBracket = false;
      if (ch == 'C') {
        kind = NodeKind::CData;
        // Only the 'C' of "<![CDATA[" is checked; the rest is taken on trust up to "]]>".
        setDelimiter("]]>");
      } else {
        node.message = Incorrect("tag", lastIndex);
        kind = NodeKind::Malformed;
        setDelimiter(">");
      }
    } else if (inDoctype) {
      if (ch == '<') {
        afterLt = true;
      } else if (ch == '>') {
        kind = NodeKind::Doctype;
        lastIndex = i;
        ended = true;
      }
    } else {
      // The first byte of a node decides whether it is a tag, whitespace or character data.
      if (ch == '<') {
        afterLt = true;
      } else if (IsWhitespace(ch)) {
        kind = NodeKind::Whitespace;
        inWhitespace = true;
      } else {
        kind = NodeKind::CharacterData;
        setDelimiter("<");
      }
    }
    if (ended) break;
    // A lead byte and its trail byte move together, so a trail byte equal to '<', '>' or a quote
    // is never read as markup.
    i += static_cast<std::int32_t>(CharLength(t + i));
  }

  cursor.next = lastIndex + 1;
  node.length = lastIndex + 1 - nodeStart;
  node.kind = kind;
  return kind;
}

// Both paths must give the same kind, length, name and cursor for a node. A difference would make
// the parse and SetAttribute's checks disagree about where a tag ends.
MarkupDocument::NodeKind MarkupDocument::ScanNode(ScanCursor& cursor, MarkupNode& node) const {
  // Shortcuts for character data, whitespace, start tags and end tags in a single-byte code
  // page. They give exactly what the state machine gives; a node that reaches the end of the
  // text, or any other kind of node, goes to the state machine, which also words the errors.
  if (hasLeadBytes) return ScanNodeSlow(cursor, node);
  const char* t = cursor.text;
  const std::int32_t s = cursor.next;
  const auto c0 = static_cast<unsigned char>(t[s]);
  if (c0 == '\0') return ScanNodeSlow(cursor, node);
  std::int32_t i = s;
  if (c0 != '<') {
    // A run of whitespace followed by a byte that is neither '<' nor the end joins the character
    // data that follows it.
    if (IsWhitespace(c0)) {
      do ++i;
      while (IsWhitespace(static_cast<unsigned char>(t[i])));
      if (t[i] == '<' || t[i] == '\0') {
        node.kind = NodeKind::Whitespace;
        node.start = s;
        node.length = i - s;
        node.emptyElement = false;
        cursor.next = i;
        return NodeKind::Whitespace;
      }
    }
    // The first character of the data is taken without looking at it (a leading '>' does not
    // end the node); then the node ends before a '<' or just after a '>'.
    const std::int32_t j = FindStop(t, i + 1, '<', '>');
    // For example, "ab>c<" gives the node "ab>", and "c" becomes the next node; the state machine
    // ends character data just after a '>' in the same way.
    const std::int32_t end = t[j] == '>' ? j + 1 : j;
    node.kind = NodeKind::CharacterData;
    node.start = s;
    node.length = end - s;
    node.emptyElement = false;
    cursor.next = end;
    return NodeKind::CharacterData;
  }
  const auto c1 = static_cast<unsigned char>(t[s + 1]);
  if (c1 == ':' || (c1 >= 'A' && c1 <= 'Z') || c1 == '_' || c1 > 0x60) {
    i = s + 2;
    while (!IsNameEnd(static_cast<unsigned char>(t[i]))) ++i;
    if (t[i] == '\0') return ScanNodeSlow(cursor, node);
    const std::int32_t nameEnd = i;
    // Quotes hide '>'; inside them nothing else counts.
    for (;;) {
      // On a quote, the scan jumps to the matching quote and goes on after it. In <a b=">"> the
      // first '>' is skipped, so the tag ends at the second.
      i = FindStop(t, i, '>', '"', '\'');
      const char c = t[i];
      if (c == '>') break;
      if (c == '\0') return ScanNodeSlow(cursor, node);
      i = FindStop(t, i + 1, c, c);
      if (t[i] == '\0') return ScanNodeSlow(cursor, node);
      ++i;
    }
    // Empty when the last character before '>' is '/' and the one before it is whitespace, a
    // quote or the end of the name.
    bool empty = false;
    // i - 2 stays inside the tag here, since i - 1 is at or past the end of the name.
    if (i - 1 >= nameEnd && t[i - 1] == '/') {
      const auto before = static_cast<unsigned char>(t[i - 2]);
      empty = i - 2 < nameEnd || IsWhitespace(before) || before == '"' || before == '\'';
    }
    node.kind = NodeKind::StartTag;
    node.start = s;
    node.length = i + 1 - s;
    node.emptyElement = empty;
    node.name = std::string_view(t + s + 1, static_cast<std::size_t>(nameEnd - s - 1));
    cursor.next = i + 1;
    return NodeKind::StartTag;
  }
  // An end tag's name goes into the cursor's token, with tokenEnd inclusive. The rest of the tag
  // up to '>' is skipped without regard to quotes.
  if (c1 == '/') {
    i = s + 2;
    while (!IsNameEnd(static_cast<unsigned char>(t[i]))) ++i;
    if (t[i] == '\0') return ScanNodeSlow(cursor, node);
    cursor.tokenStart = s + 2;
    cursor.tokenEnd = i - 1;
    i = FindStop(t, i, '>', '>');
    if (t[i] == '\0') return ScanNodeSlow(cursor, node);
    node.kind = NodeKind::EndTag;
    node.start = s;
    node.length = i + 1 - s;
    node.emptyElement = false;
    cursor.next = i + 1;
    return NodeKind::EndTag;
  }
  // Comments, CDATA, doctypes, processing instructions and bad first bytes are left to the state
  // machine.
  return ScanNodeSlow(cursor, node);
}

// Walks every node of the text and appends one entry per start tag, so entries are numbered in
// start-tag order. Each new entry is a child of the innermost open level. Returns the first entry
// made, which is always a top-level one, or 0 when none was made; only the first problem is kept
// in error.
std::uint32_t MarkupDocument::ParseElements(ScanCursor& cursor) {
  cursor.next = 0;
  error.clear();
  LevelStack levels;  // levels[0] is the document; the rest are the open elements
  levels.push_back(Level{0, std::string_view(), 0, 0});
  std::uint32_t first = 0;
  MarkupNode node;
  const char* t = cursor.text;

  // The ill-formed flag is kept only on the document entry.
  auto markIllFormed = [this] { At(0).flags |= ElementEntry::kIllFormed; };
  auto report = [this](std::string message) {
    if (error.empty()) error = std::move(message);
  };

  // Appends entry n as the last child of the innermost open level. The first child's prevSibling
  // always names the last child: for children 3, 5 and 9, the prevSibling of 3 is 9, of 5 is 3,
  // and of 9 is 5.
  auto onStartTag = [&](std::int32_t start, std::int32_t length, std::string_view name, bool empty)
                        DOCKGATE_ALWAYS_INLINE {
    // A tag that is too long gets no entry and no level.
    if (static_cast<std::uint32_t>(length) > ElementEntry::kMaxStartTagLength) {
      // The start tag does not fit the index's tag-length field; it is not indexed.
      markIllFormed();
      report("Element tag at offset " + std::to_string(start) + " too long");
      return;
    }
    if (used == capacity) GrowIndex(0);
    const std::uint32_t n = used++;
    // The first entry made always sits at the top level, because no level can be open before it.
    if (first == 0) first = n;
    Level& level = levels.back();
    ElementEntry& entry = At(n);
    entry.start = start;
    entry.length = length;  // for an open element, replaced when its end tag or the end of text comes
    // Setting the whole field from length sets the start-tag length and leaves an end-tag length
    // of 0; the check above keeps length within 22 bits.
    entry.tagLengths = static_cast<std::uint32_t>(length);
    entry.flags = 0;
    entry.parent = level.entry;
    entry.firstChild = 0;
    entry.nextSibling = 0;
    if (level.firstChild == 0) {
      level.firstChild = n;
      At(level.entry).firstChild = n;
      entry.prevSibling = n;
    } else {
      At(level.lastChild).nextSibling = n;
      entry.prevSibling = level.lastChild;
      At(level.firstChild).prevSibling = n;
    }
    level.lastChild = n;
    // An empty element can have no children and no end tag, so it gets no level.
    if (!empty) levels.push_back(Level{n, name, 0, 0});
  };

  // Closes the innermost open element as unended: its children become its following siblings.
  auto closeUnended = [&] {
    // The innermost open element is always its outer level's last child, since nothing was
    // appended to the outer level while it was open. Its children can therefore be spliced in
    // right after it.
    const Level inner = levels.back();
    levels.pop_back();
    Level& outer = levels.back();
    ElementEntry& e = At(inner.entry);
    // An unended element covers only its start tag.
    e.SetEndTagLength(0);
    e.length = e.StartTagLength();
    if (inner.firstChild != 0) {
      for (std::uint32_t c = inner.firstChild; c != 0; c = At(c).nextSibling) At(c).parent = outer.entry;
      e.nextSibling = inner.firstChild;
      At(inner.firstChild).prevSibling = inner.entry;
      At(outer.firstChild).prevSibling = inner.lastChild;
      e.firstChild = 0;
      outer.lastChild = inner.lastChild;
    }
  };

  // nameStart is the offset of the end tag's name, one after its '/'.
  auto onEndTag = [&](std::int32_t start, std::int32_t length, std::string_view name, std::int32_t nameStart) {
    // An end tag too long for the 10-bit field is ignored, and its element stays open.
    if (static_cast<std::uint32_t>(length) > ElementEntry::kMaxEndTagLength) {
      markIllFormed();
      report("Element end tag at offset " + std::to_string(start) + " too long");
      return;
    }
    std::size_t k = levels.size() - 1;  // the open elements are levels 1 to k
    while (k > 0) {
      // The stored names are stretches of the text, not NUL-terminated: compare as views.
      const std::string_view other = levels[k].name;
      if (name.size() <= other.size() && SameBytes(name.data(), other.data(), name.size()) &&
          (name.size() == other.size() || std::strchr(" =/[]", other[name.size()]) != nullptr)) {
        break;
      }
      --k;
    }
    // An end tag that matches no open element is dropped.
    if (k == 0) {
      markIllFormed();
      report("No start tag for end tag '" + std::string(name) + "' at offset " + std::to_string(start));
      return;
    }
    ElementEntry& matched = At(levels[k].entry);
    matched.length = start + length - matched.start;
    matched.SetEndTagLength(length);
    // Elements still open inside the matched one are closed as unended, innermost first; the first
    // of them is reported. For "<a><b></a>", b is closed unended and a ends at "</a>".
    if (k + 1 < levels.size()) markIllFormed();
    while (levels.size() > k + 1) {
      const Level& inner = levels.back();
      if (error.empty()) {
        // nameStart - 1 is the offset of the end tag's '/'.
        error = "End tag '" + std::string(name) + "' at offset " + std::to_string(nameStart - 1) +
                " does not match start tag '" + std::string(inner.name) + "' at offset " +
                std::to_string(At(inner.entry).start);
      }
      closeUnended();
    }
    levels.pop_back();
  };

  for (;;) {
    if (!hasLeadBytes) {
      // The common shapes, read in place with the same results as ScanNode; anything else, and
      // anything that reaches the end of the text, goes through ScanNode below.
      const std::int32_t s = cursor.next;
      const auto c0 = static_cast<unsigned char>(t[s]);
      // This is the same reading as ScanNode's shortcut; nothing is indexed for character data or
      // whitespace.
      if (c0 != '<' && c0 != '\0') {
        // Character data and whitespace: nothing to index, only their end matters.
        std::int32_t i = s;
        if (IsWhitespace(c0)) {
          do ++i;
          while (IsWhitespace(static_cast<unsigned char>(t[i])));
          if (t[i] == '<' || t[i] == '\0') {
            cursor.next = i;
            continue;
          }
        }
        const std::int32_t j = FindStop(t, i + 1, '<', '>');
        cursor.next = t[j] == '>' ? j + 1 : j;
        continue;
      }
      if (c0 == '<') {
        const auto c1 = static_cast<unsigned char>(t[s + 1]);
        // This copies ScanNode's start-tag shortcut. A tag that reaches the end of the text sets
        // complete to false and is left to ScanNode, which reports it.
        if (c1 == ':' || (c1 >= 'A' && c1 <= 'Z') || c1 == '_' || c1 > 0x60) {
          std::int32_t i = s + 2;
          while (!IsNameEnd(static_cast<unsigned char>(t[i]))) ++i;
          const std::int32_t nameEnd = i;
          bool complete = t[i] != '\0';
          while (complete && t[i] != '>') {
            i = FindStop(t, i, '>', '"', '\'');
            const char c = t[i];
            if (c == '>') break;
            if (c != '\0') i = FindStop(t, i + 1, c, c);
            if (t[i] == '\0') complete = false;
            ++i;
          }
          if (complete) {
            bool empty = false;
            if (i - 1 >= nameEnd && t[i - 1] == '/') {
              const auto before = static_cast<unsigned char>(t[i - 2]);
              empty = i - 2 < nameEnd || IsWhitespace(before) || before == '"' || before == '\'';
            }
            const std::string_view name(t + s + 1, static_cast<std::size_t>(nameEnd - s - 1));
            const std::int32_t startTagLength = i + 1 - s;
            cursor.next = i + 1;
            // A leaf is a non-empty tag, then data with no '<' or '>' after its first byte, then
            // an end tag of the same name. For "<b>hi</b>", the data stops at 5, the end name
            // starts at 7 and close is 8, which gives a length of 9 and an end-tag length of 4.
            if (!empty && static_cast<std::uint32_t>(startTagLength) <= ElementEntry::kMaxStartTagLength) {
              // A leaf: character data (or nothing) and then its own end tag. Read in one go,
              // it never needs a level of its own.
              const std::int32_t content = i + 1;
              std::int32_t j = content;
              // When the data holds a '>', j stops on it, the test for '<' fails, and the tag
              // takes the general path below.
              if (t[j] != '<' && t[j] != '\0') j = FindStop(t, j + 1, '<', '>');
              if (t[j] == '<' && t[j + 1] == '/') {
                const std::int32_t endName = j + 2;
                std::int32_t k = 0;
                while (k < static_cast<std::int32_t>(name.size()) && t[endName + k] == name[static_cast<std::size_t>(k)]) ++k;
                // The end name must stop at a name end, so "</bx>" is not taken as the end of <b>.
                if (k == static_cast<std::int32_t>(name.size()) && IsNameEnd(static_cast<unsigned char>(t[endName + k]))) {
                  const std::int32_t close = t[endName + k] == '>' ? endName + k : FindStop(t, endName + k, '>', '>');
                  if (t[close] == '>' && static_cast<std::uint32_t>(close + 1 - j) <= ElementEntry::kMaxEndTagLength) {
                    // Passing true as the empty flag keeps a level from being pushed; the length
                    // and the end tag are then written straight into the entry.
                    onStartTag(s, startTagLength, name, true);
                    ElementEntry& leaf = At(used - 1);
                    leaf.length = close + 1 - s;
                    leaf.SetEndTagLength(close + 1 - j);
                    cursor.next = close + 1;
                    continue;
                  }
                }
              }
            }
            onStartTag(s, startTagLength, name, empty);
            continue;
          }
        } else if (c1 == '/') {
          std::int32_t i = s + 2;
          // Most end tags close the innermost element: when its name (which holds no name-end
          // byte) stands here followed by a name end, that is the whole scanned name.
          if (levels.size() > 1) {
            const std::string_view top = levels.back().name;
            const auto size = static_cast<std::int32_t>(top.size());
            std::int32_t k = 0;
            while (k < size && t[i + k] == top[static_cast<std::size_t>(k)]) ++k;
            // When the innermost element's name stands here, the scan skips it in one step; the
            // loop below then stops at once on the name end.
            if (k == size && IsNameEnd(static_cast<unsigned char>(t[i + k]))) i += k;
          }
          while (!IsNameEnd(static_cast<unsigned char>(t[i]))) ++i;
          const std::int32_t nameEnd = i;
          // As in ScanNode, the rest of the end tag is skipped to '>' without regard to quotes.
          if (t[i] != '>' && t[i] != '\0') i = FindStop(t, i, '>', '>');
          if (t[i] != '\0') {
            cursor.next = i + 1;
            onEndTag(s, i + 1 - s, std::string_view(t + s + 2, static_cast<std::size_t>(nameEnd - s - 2)), s + 2);
            continue;
          }
        }
      }
    }

    // Every node the shortcuts left, including every node in a multi-byte code page, goes through
    // ScanNode.
    const NodeKind kind = ScanNode(cursor, node);
    switch (kind) {
      case NodeKind::StartTag:
        onStartTag(node.start, node.length, node.name, node.emptyElement);
        break;
      case NodeKind::EndTag:
        onEndTag(node.start, node.length,
                 std::string_view(t + cursor.tokenStart, static_cast<std::size_t>(cursor.tokenEnd - cursor.tokenStart + 1)),
                 cursor.tokenStart);
        break;
      // A malformed node is reported and skipped, and the parse goes on after it.
      case NodeKind::Malformed:
        markIllFormed();
        report(node.message);
        break;
      // At the end of the text any element still open is closed as unended, innermost first.
      case NodeKind::EndOfText:
        if (levels.size() > 1) markIllFormed();
        while (levels.size() > 1) {
          const Level& inner = levels.back();
          if (error.empty()) {
            error = "Element '" + std::string(inner.name) + "' at offset " + std::to_string(At(inner.entry).start) +
                    " not ended";
          }
          closeUnended();
        }
        return first;
      // Character data, whitespace, comments, CDATA, processing instructions and doctypes add
      // nothing to the index.
      default:
        break;
    }
  }
}

bool MarkupDocument::ParseDocument() {
  parentPos = currentPos = childPos = 0;
  pendingShifts.clear();
  pendingGrowth = 0;
  used = 1;
  // Asks GrowIndex for about one entry per 64 bytes of text plus 8; for 6400 bytes that is 108.
  GrowIndex(static_cast<std::uint32_t>(textLength / 64 + 8));
  // Entry 0 starts zeroed, so the ill-formed flag from any earlier parse is gone.
  At(0) = ElementEntry{};
  if (textLength == 0) {
    error = "Empty document";
  } else {
    ScanCursor cursor;
    cursor.text = TextFrom(0);
    const std::uint32_t first = ParseElements(cursor);
    // The document entry always covers the whole text.
    At(0).length = static_cast<std::int32_t>(textLength);
    // These messages replace whatever message the parse left in error.
    if (first == 0) {
      error = "No root element";
    } else {
      At(0).firstChild = first;
      // A second top-level element shows as a next sibling of the first.
      if (At(first).nextSibling != 0) error = "Root element has sibling";
    }
  }
  parentPos = currentPos = childPos = 0;
  // WellFormed reads the error and the ill-formed flag that this parse has just set.
  return WellFormed();
}

}  // namespace dockgate
