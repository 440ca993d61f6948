// libFuzzer harness for MarkupDocument: parses any bytes, walks every element, reads data
// and attributes, sets attributes, and after every edit checks that the index equals the
// index of a fresh parse of the edited text and lies inside it.
//
// Input layout: byte 0 chooses the code page (bit 0: double-byte), byte 1 seeds the choice
// of edits; the rest, up to its first NUL, is the document text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "markup/MarkupDocument.h"

namespace {

using dockgate::MarkupDocument;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "markup fuzz: %s\ntext (%zu bytes): %s\n", what, text.size(), text.c_str());
  std::abort();
}

void CheckIndexInsideText(const MarkupDocument& doc, const std::string& text) {
  const auto length = static_cast<std::int64_t>(text.size());
  const auto document = doc.Entry(0);
  if (document.start != 0 || document.length != length) Fail("document entry does not span the text", text);
  for (std::uint32_t n = 1; n < doc.Used(); ++n) {
    const auto e = doc.Entry(n);
    if (e.start < 0 || e.length < e.startTagLength + e.endTagLength || e.startTagLength < 3 ||
        static_cast<std::int64_t>(e.start) + e.length > length) {
      Fail("entry outside the text", text);
    }
    if (text[static_cast<std::size_t>(e.start)] != '<' ||
        text[static_cast<std::size_t>(e.start + e.startTagLength - 1)] != '>') {
      Fail("entry start tag not delimited by '<' and '>'", text);
    }
    if (e.parent >= n || e.firstChild >= doc.Used() || e.nextSibling >= doc.Used() || e.prevSibling >= doc.Used()) {
      Fail("entry link out of range", text);
    }
  }
}

void CheckAgainstFreshParse(const MarkupDocument& doc, const dockgate::platform::LeadByteTable& leadBytes) {
  const std::string text = doc.GetText();
  if (doc.TextLength() != text.size()) Fail("text length differs", text);
  const MarkupDocument fresh(text.c_str(), leadBytes);
  if (fresh.Used() != doc.Used()) Fail("used differs from a fresh parse", text);
  for (std::uint32_t n = 0; n < fresh.Used(); ++n) {
    if (!(fresh.Entry(n) == doc.Entry(n))) {
      std::fprintf(stderr, "entry %u differs\n", n);
      Fail("index differs from a fresh parse", text);
    }
  }
  CheckIndexInsideText(doc, text);
}

class Walker {
 public:
  Walker(MarkupDocument& doc, const dockgate::platform::LeadByteTable& leadBytes, std::uint32_t seed)
      : doc(doc), leadBytes(leadBytes), state(seed * 2654435761u + 1) {}

  void Run() {
    while (doc.FindElement()) {
      Read(doc.CurrentPos());
      MaybeEdit(doc.CurrentPos());
      WalkChildren(0);
      MaybeEdit(doc.CurrentPos());
    }
  }

  // Everything the walk read and every edit's answer, to compare two walks.
  std::string log;

 private:
  std::uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  }

  void Read(std::uint32_t position) {
    log += doc.GetElementData(position);
    log += '\1';
    for (const char* name : kNames) {
      log += doc.GetAttribute(position, name);
      log += '\2';
    }
  }

  void MaybeEdit(std::uint32_t position) {
    if (Next() % 3 == 0) return;
    const char* name = kNames[Next() % (sizeof kNames / sizeof kNames[0])];
    const char* value = kValues[Next() % (sizeof kValues / sizeof kValues[0])];
    const std::string before = doc.GetText();
    const bool changed = doc.SetAttribute(position, name, value);
    log += changed ? "+" : "-";
#ifdef MARKUP_FUZZ_TRACE
    std::fprintf(stderr, "set %u %s=%s -> %d\n%s\n", position, name, value, changed, doc.GetText().c_str());
#endif
    if (!changed && doc.GetText() != before) Fail("a refused edit changed the text", before);
    if (changed && doc.GetAttribute(position, name) != value) Fail("an attribute does not read back", doc.GetText());
    CheckAgainstFreshParse(doc, leadBytes);
  }

  void WalkChildren(int depth) {
    while (doc.FindChildElement()) {
      const std::uint32_t child = doc.ChildPos();
      Read(child);
      log += doc.GetChildData();
      MaybeEdit(child);
      if (depth < 100 && doc.EnterElement()) {
        WalkChildren(depth + 1);
        if (!doc.LeaveElement() || doc.ChildPos() != child) Fail("leave does not restore the child", doc.GetText());
      }
    }
  }

  static constexpr const char* kNames[] = {"a", "b", "hash", "loaderver", "x", "a[2]"};
  static constexpr const char* kValues[] = {"", "v", "0123456789abcdef0123456789abcdef", "<&>'\"", "\x81\"\x81<",
                                            "a b", "\x81", "&amp;"};

  MarkupDocument& doc;
  const dockgate::platform::LeadByteTable& leadBytes;
  std::uint32_t state;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto& leadBytes =
      (data[0] & 1) != 0 ? dockgate::platform::DoubleByteLeadBytes() : dockgate::platform::AnsiLeadBytes();
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  MarkupDocument doc(text.c_str(), leadBytes);
  const std::string parsed = doc.GetText();
  if (parsed != std::string(text.c_str())) Fail("the text was not kept", parsed);
  if (doc.CurrentPos() != 0 || doc.ChildPos() != 0 || doc.ParentPos() != 0) Fail("positions after a parse", parsed);
  CheckIndexInsideText(doc, parsed);
  if (doc.WellFormed() != doc.GetError().empty()) Fail("WellFormed disagrees with the error", parsed);

  Walker walker(doc, leadBytes, data[1]);
  walker.Run();
  CheckAgainstFreshParse(doc, leadBytes);

  if ((data[0] & 1) == 0) {
    // A table whose only lead byte never occurs in the text reads the text exactly as the
    // single-byte table does, but turns off the single-byte shortcuts: both must agree on the
    // index, the error, every read and every edit.
    bool present[256] = {};
    for (unsigned char c : parsed) present[c] = true;
    int unused = 0x82;  // 0x81 is written by the edits' values
    while (unused < 0x100 && present[unused]) ++unused;
    if (unused < 0x100) {
      static dockgate::platform::LeadByteTable tables[0x80];
      dockgate::platform::LeadByteTable& table = tables[unused - 0x80];
      table[static_cast<std::size_t>(unused)] = true;
      MarkupDocument slow(parsed.c_str(), table);
      MarkupDocument fast(parsed.c_str(), leadBytes);
      if (slow.GetError() != fast.GetError() || slow.WellFormed() != fast.WellFormed()) {
        Fail("shortcut parse differs in the error", parsed);
      }
      if (slow.Used() != fast.Used()) Fail("shortcut parse differs in used", parsed);
      for (std::uint32_t n = 0; n < slow.Used(); ++n) {
        if (!(slow.Entry(n) == fast.Entry(n))) Fail("shortcut parse differs in an entry", parsed);
      }
      Walker slowWalker(slow, table, data[1]);
      slowWalker.Run();
      if (slowWalker.log != walker.log) Fail("shortcut walk differs", parsed);
      if (slow.GetText() != doc.GetText()) Fail("shortcut edits differ", parsed);
    }
  }

  // The same object takes a second text and forgets the first.
  doc.SetText(parsed.c_str());
  if (doc.GetText() != parsed) Fail("SetText did not replace the text", parsed);
  CheckAgainstFreshParse(doc, leadBytes);
  return 0;
}
