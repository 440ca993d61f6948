// Differential test: for generated well-formed documents the element index, the character
// data and the attribute values equal what expat reports for the same bytes.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "markup/MarkupDocument.h"

namespace dockgate {
namespace {

// Writes random documents that expat accepts and that exercise the scanner: nesting,
// attributes in both quote styles, comments, CDATA, processing instructions, character and
// entity references, a DOCTYPE, and whitespace, comments and instructions around the root.
class DocumentGenerator {
 public:
  // Seeding the twister makes each seed yield the same document on every run, so a failure
  // reported with its seed can be replayed.
  explicit DocumentGenerator(std::uint32_t seed) : random(seed) {}

  std::string Document() {
    std::string out;
    // The declared ISO-8859-1 agrees with the encoding RunExpat gives the parser, so expat reads
    // the byte 0xE9 as one character.
    if (Chance(2)) out += "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    Misc(out);
    if (Chance(2)) {
      // The internal subset holds a comment with a '>' and an instruction, so the DOCTYPE must not
      // be taken to end at its first '>'.
      out += Chance(2) ? "<!DOCTYPE root [\n <!ELEMENT root ANY>\n <!-- a > note -->\n <?decl x?>\n]>"
                       : "<!DOCTYPE root SYSTEM \"root.dtd\">";
      Misc(out);
    }
    // Reset for each document, since Element compares this count against 200 to stop nesting.
    elements = 0;
    // Depth 0 is always named "root", matching the DOCTYPE name, and is never written as an
    // empty-element tag.
    Element(out, 0);
    Misc(out);
    return out;
  }

 private:
  // True with probability 1 in n; Chance(2) is a coin flip and Chance(4) one in four.
  bool Chance(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random) == 0; }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

  void Misc(std::string& out) {
    // Zero to three items of whitespace, comments or instructions, each of which expat accepts
    // before and after the root.
    for (int i = Between(0, 3); i > 0; --i) {
      switch (Between(0, 2)) {
        case 0: out += Pick({" ", "\n", "\t", "\n  "}); break;
        case 1: out += "<!--" + Text(false) + "-->"; break;
        default: out += "<?pi" + std::to_string(Between(0, 9)) + " " + Text(false) + "?>"; break;
      }
    }
  }

  const char* Pick(std::initializer_list<const char*> choices) {
    return choices.begin()[Between(0, static_cast<int>(choices.size()) - 1)];
  }

  std::string Name() {
    static const char first[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    static const char rest[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789.-";
    // sizeof counts the terminating NUL, so the last letter is at sizeof - 2; for first, 53
    // letters give sizeof 54 and indexes 0 to 52. Names are 1 to 7 characters long.
    std::string name(1, first[Between(0, sizeof first - 2)]);
    for (int i = Between(0, 6); i > 0; --i) name += rest[Between(0, sizeof rest - 2)];
    return name;
  }

  // Text without markup characters; with references when asked for (not inside comments and
  // instructions, where they would be literal).
  std::string Text(bool references) {
    std::string text;
    for (int i = Between(0, 12); i > 0; --i) {
      // With references allowed, kinds 7 to 9 become possible; letters stay at kinds 0 to 4, so
      // about half of all pieces are letters.
      const int kind = Between(0, references ? 9 : 6);
      if (kind <= 4) {
        text += static_cast<char>(Between('a', 'z'));
      } else if (kind == 5) {
        text += Pick({" ", " ", "\t", "\n"});
      } else if (kind == 6) {
        // 0xE9 is the only non-ASCII byte any text can contain, which is what Latin1 depends on.
        text += Pick({"DATA\\EXE\\", ".ini", "0", "=", "/", "?", "!", "\xE9"});
      } else if (kind == 7) {
        text += Pick({"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"});
      } else if (kind == 8) {
        // Character references stay within 0x21 to 0x7E, so each decodes to one printable ASCII
        // byte.
        text += "&#" + std::to_string(Between(0x21, 0x7E)) + ";";
      } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "&#x%X;", Between(0x21, 0x7E));
        text += hex;
      }
    }
    return text;
  }

  std::string AttributeValue(char quote) {
    std::string value = Text(true);
    std::string out;
    for (char c : value) {
      if (c == '\t' || c == '\n') c = ' ';  // expat normalises these to blanks
      out += c;
    }
    // One value in four ends with the other quote and a '>', for example "'>" inside a
    // double-quoted value, so neither may end the value or the tag.
    if (Chance(4)) out += quote == '"' ? "'>" : "\">";
    return out;
  }

  void Element(std::string& out, int depth) {
    ++elements;
    const std::string name = depth == 0 ? "root" : Name();
    out += "<" + name;
    std::vector<std::string> used;
    for (int i = Between(0, 3); i > 0; --i) {
      std::string attribute = Name();
      bool duplicate = false;
      for (const auto& u : used) duplicate = duplicate || u == attribute;
      // A repeated name is skipped rather than redrawn, because expat rejects duplicate
      // attributes; an element may therefore get fewer attributes than the count drawn.
      if (duplicate) continue;
      used.push_back(attribute);
      const char quote = Chance(2) ? '"' : '\'';
      out += Pick({" ", "\n", "\t", "  "}) + attribute + Pick({"=", " = ", "="}) + quote + AttributeValue(quote) + quote;
    }
    out += Pick({"", "", " ", "\n"});
    // Below the root, an element closes itself past depth 6, after 200 elements, or at a
    // one-in-six chance; this bounds the size of the document.
    if (depth > 0 && (depth > 6 || elements > 200 || Chance(6))) {
      out += "/>";
      return;
    }
    out += ">";
    // The root gets 4 to 30 content items and every other element 0 to 6; three of the nine
    // choices below are child elements.
    for (int i = depth == 0 ? Between(4, 30) : Between(0, 6); i > 0; --i) {
      switch (Between(0, 8)) {
        case 0:
        case 1:
        case 2: Element(out, depth + 1); break;
        case 3: out += "<!--" + Text(false) + "-->"; break;
        // The "<&>" would be markup outside a section, so it checks that CDATA content is not
        // scanned for tags.
        case 4: out += "<![CDATA[" + Text(false) + "<&>]]>"; break;
        case 5: out += "<?p " + Text(false) + "?>"; break;
        default: out += Text(true); break;
      }
    }
    // Whitespace before the end tag's '>' is allowed and must be counted in the end tag's length.
    out += "</" + name + Pick({">", " >", "\n>"});
  }

  std::mt19937 random;
  int elements = 0;
};

// What expat reports for one element.
struct ExpatElement {
  std::string name;
  // Zero means the parent is the document itself; elements are numbered from 1, as in the index.
  std::uint32_t parent = 0;
  std::int64_t start = 0;
  std::int64_t startTagLength = 0;
  std::int64_t length = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool hasChild = false;
  bool hasMarkup = false;  // a comment, instruction or CDATA section in the content
  // Character data as runs between markup; a CDATA section is one run of its own.
  std::vector<std::pair<std::string, bool>> runs;  // text, from CDATA
};

struct ExpatReport {
  XML_Parser parser = nullptr;
  // The index numbers elements from 1 because entry 0 is the document, hence the offset of one.
  std::vector<ExpatElement> elements;  // element n at index n - 1
  std::vector<std::uint32_t> open;
  bool inCdata = false;
  // Set while consecutive Characters calls belong to one run; Start, End, CDATA boundaries and
  // markup clear it so that the next text opens a new run.
  bool runOpen = false;  // the last run can still grow

  void Boundary() { runOpen = false; }
  void Markup() {
    Boundary();
    if (!open.empty()) elements[open.back() - 1].hasMarkup = true;
  }

  static void Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<ExpatReport*>(data);
    ExpatElement e;
    e.name = name;
    e.parent = self->open.empty() ? 0 : self->open.back();
    // In a start handler, expat's current byte index and count cover the start tag, giving its
    // offset and length.
    e.start = XML_GetCurrentByteIndex(self->parser);
    e.startTagLength = XML_GetCurrentByteCount(self->parser);
    for (int i = 0; attributes[i] != nullptr; i += 2) e.attributes.emplace_back(attributes[i], attributes[i + 1]);
    if (!self->open.empty()) self->elements[self->open.back() - 1].hasChild = true;
    self->elements.push_back(std::move(e));
    self->open.push_back(static_cast<std::uint32_t>(self->elements.size()));
    self->Boundary();
  }
  static void End(void* data, const XML_Char*) {
    auto* self = static_cast<ExpatReport*>(data);
    ExpatElement& e = self->elements[self->open.back() - 1];
    const std::int64_t at = XML_GetCurrentByteIndex(self->parser);
    const std::int64_t count = XML_GetCurrentByteCount(self->parser);
    // An end event that carries no bytes, as for "<b/>", leaves the length at the start tag;
    // otherwise it runs to the end tag's close: for "<r><a>x</a>", a starts at 3 and its end tag
    // at 7 with 4 bytes, so 7 + 4 - 3 = 8.
    e.length = count == 0 ? e.startTagLength : at + count - e.start;
    self->open.pop_back();
    self->Boundary();
  }
  static void Characters(void* data, const XML_Char* s, int length) {
    auto* self = static_cast<ExpatReport*>(data);
    // Character data with no open element belongs to no entry and is not recorded.
    if (self->open.empty()) return;
    auto& runs = self->elements[self->open.back() - 1].runs;
    if (!self->runOpen) {
      runs.emplace_back(std::string(), self->inCdata);
      self->runOpen = true;
    }
    runs.back().first.append(s, static_cast<std::size_t>(length));
  }
  static void Comment(void* data, const XML_Char*) { static_cast<ExpatReport*>(data)->Markup(); }
  static void Instruction(void* data, const XML_Char*, const XML_Char*) {
    static_cast<ExpatReport*>(data)->Markup();
  }
  static void CdataStart(void* data) {
    auto* self = static_cast<ExpatReport*>(data);
    self->inCdata = true;
    self->Markup();
    // An empty section still separates the runs around it.
    if (!self->open.empty()) {
      self->elements[self->open.back() - 1].runs.emplace_back(std::string(), true);
      self->runOpen = true;
    }
  }
  static void CdataEnd(void* data) {
    auto* self = static_cast<ExpatReport*>(data);
    self->inCdata = false;
    self->Boundary();
  }
};

ExpatReport RunExpat(const std::string& text) {
  ExpatReport report;
  report.parser = XML_ParserCreate("ISO-8859-1");
  XML_SetUserData(report.parser, &report);
  XML_SetElementHandler(report.parser, &ExpatReport::Start, &ExpatReport::End);
  XML_SetCharacterDataHandler(report.parser, &ExpatReport::Characters);
  XML_SetCommentHandler(report.parser, &ExpatReport::Comment);
  XML_SetProcessingInstructionHandler(report.parser, &ExpatReport::Instruction);
  XML_SetCdataSectionHandler(report.parser, &ExpatReport::CdataStart, &ExpatReport::CdataEnd);
  // The whole text is passed in one call marked final, so every callback has run before the report
  // is returned.
  const auto status = XML_Parse(report.parser, text.data(), static_cast<int>(text.size()), 1);
  // EXPECT rather than ASSERT lets the function still return its report; the parse error, offset
  // and text are printed.
  EXPECT_EQ(status, XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(report.parser)) << " at "
                                   << XML_GetCurrentByteIndex(report.parser) << " in\n" << text;
  XML_ParserFree(report.parser);
  return report;
}

// expat decodes into UTF-8; the generated texts use only ASCII and 0xE9 (é).
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Latin-1 bytes 0xC0 to 0xFF come out of expat as 0xC3 followed by the byte minus 0x40; 0xE9
    // becomes C3 A9, and A9 + 0x40 gives E9 back.
    if (c == 0xC3 && i + 1 < utf8.size()) {
      out += static_cast<char>(static_cast<unsigned char>(utf8[++i]) + 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool AllWhitespace(const std::string& s) {
  return s.find_first_not_of(" \t\n\r") == std::string::npos;
}

// The character data as the index reads it: only for elements without child elements; plain
// runs of whitespace are dropped when the content holds other markup.
std::string ExpectedData(const ExpatElement& e) {
  // An element with a child element, or one that is only its start tag, has no data to compare.
  if (e.hasChild || e.length == e.startTagLength) return std::string();
  // Without markup nothing else splits the content, so the single run is the whole text.
  if (!e.hasMarkup) return e.runs.empty() ? std::string() : Latin1(e.runs[0].first);
  std::string data;
  for (const auto& [text, cdata] : e.runs) {
    // For "<x> <!--c-->a</x>" the runs are " " and "a"; the blank plain run is dropped, giving
    // "a", while a CDATA run is kept even if it is only blanks.
    if (cdata || !AllWhitespace(text)) data += text;
  }
  return Latin1(data);
}

std::string TagName(const std::string& text, std::int32_t start) {
  // Generated names never contain whitespace, '/' or '>', so the first of these after the '<' ends
  // the name.
  const std::size_t end = text.find_first_of(" \t\n\r/>", static_cast<std::size_t>(start) + 1);
  return text.substr(static_cast<std::size_t>(start) + 1, end - static_cast<std::size_t>(start) - 1);
}

TEST(MarkupExpat, GeneratedDocumentsIndexAndReadAlike) {
  std::size_t compared = 0;
  // The 400 fixed seeds make the set of documents the same on every run.
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    DocumentGenerator generator(seed);
    const std::string text = generator.Document();
    const ExpatReport expat = RunExpat(text);
    MarkupDocument doc(text.c_str());
    ASSERT_TRUE(doc.WellFormed()) << doc.GetError() << "\n" << text;
    // Used counts the document entry as well, hence one more than the elements expat reported.
    ASSERT_EQ(doc.Used(), expat.elements.size() + 1) << text;
    ASSERT_TRUE(doc.FindElement());
    for (std::uint32_t n = 1; n < doc.Used(); ++n) {
      const ExpatElement& want = expat.elements[n - 1];
      const auto have = doc.Entry(n);
      ASSERT_EQ(TagName(text, have.start), want.name) << "element " << n << " of seed " << seed;
      ASSERT_EQ(have.parent, want.parent) << "element " << n << " of seed " << seed;
      ASSERT_EQ(have.start, want.start) << "element " << n << " of seed " << seed;
      ASSERT_EQ(have.startTagLength, want.startTagLength) << "element " << n << " of seed " << seed;
      ASSERT_EQ(have.length, want.length) << "element " << n << " of seed " << seed;
      ASSERT_EQ(doc.GetElementData(n), ExpectedData(want)) << "element " << n << " of seed " << seed << "\n" << text.substr(have.start, have.length);
      for (const auto& [name, value] : want.attributes) {
        ASSERT_EQ(doc.GetAttribute(n, name.c_str()), Latin1(value))
            << "attribute " << name << " of element " << n << " of seed " << seed << "\n" << text;
        ++compared;
      }
    }
  }
  // The lower bound ensures the generator produced enough attributes for the comparison to test
  // the reader.
  EXPECT_GT(compared, 10000u);
}

}  // namespace
}  // namespace dockgate
