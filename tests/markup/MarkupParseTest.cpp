// Parsing: the element index, well-formedness and the error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup/MarkupDocument.h"
#include "MarkupTestSupport.h"

namespace dockgate {
namespace {

using View = MarkupDocument::EntryView;

struct ParseCase {
  const char* text;
  bool wellFormed;
  const char* error;
};

class MarkupParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MarkupParse, WellFormedAndError) {
  const ParseCase& c = GetParam();
  MarkupDocument doc(c.text);
  EXPECT_EQ(doc.WellFormed(), c.wellFormed) << c.text;
  EXPECT_EQ(doc.GetError(), c.error) << c.text;
  EXPECT_EQ(doc.GetText(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupParse,
    ::testing::Values(
        // Documents that pass, with text, comments, instructions and a DOCTYPE around the root.
        ParseCase{"<r/>", true, ""},
        ParseCase{"a<b/>c", true, ""},
        ParseCase{"<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e 'x>'>]><!--c--><r a='1' b=\"2\">t<![CDATA[<x>]]></r>\n",
                  true, ""},
        ParseCase{"<a b='>'></a>", true, ""},
        ParseCase{"<r><![CDATAx y]]></r>", true, ""},
        ParseCase{"<\xE9t>x</\xE9t>", true, ""},
        ParseCase{"<r><a></a/></r>", true, ""},
        ParseCase{"<file[2]></file>", true, ""},
        // Root checks, set after the parse and replacing what it found.
        ParseCase{"", false, "Empty document"},
        ParseCase{"hello", false, "No root element"},
        ParseCase{"< a>", false, "No root element"},
        ParseCase{"<a/><b/>", false, "Root element has sibling"},
        ParseCase{"<a><b/>", false, "Root element has sibling"},
        // Structure errors; the first one wins.
        ParseCase{"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
        ParseCase{"<a><b><c></a>", false, "End tag 'a' at offset 10 does not match start tag 'c' at offset 6"},
        ParseCase{"<a>x", false, "Element 'a' at offset 0 not ended"},
        ParseCase{"<a><b>", false, "Root element has sibling"},
        ParseCase{"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
        ParseCase{"<a></b></c></a>", false, "No start tag for end tag 'b' at offset 3"},
        // Scanner errors.
        ParseCase{"<r>< a></r>", false, "Incorrect tag name character at offset 3"},
        ParseCase{"<r><1/></r>", false, "Incorrect tag name character at offset 3"},
        ParseCase{"<r><!x></r>", false, "Incorrect ! tag at offset 3"},
        ParseCase{"<r><!-x></r>", false, "Incorrect comment tag at offset 3"},
        ParseCase{"<r><![x></r>", false, "Incorrect tag at offset 3"},
        ParseCase{"<!DOCTYPE r [<!ENTITY a 'b'><!x <r/>", false, "Incorrect ! tag at offset 27"},
        ParseCase{"<a><!-- x", false, "Comment at offset 3 unterminated"},
        ParseCase{"<r><a", false, "Element tag at offset 3 unterminated"},
        ParseCase{"<r><a b='>", false, "Element tag at offset 3 unterminated"},
        ParseCase{"<a/><", false, "tag at offset 4 unterminated"},
        ParseCase{"<r></r", false, "Element end tag at offset 3 unterminated"},
        ParseCase{"<r><![CDATA[x", false, "CDATA Section at offset 3 unterminated"},
        ParseCase{"<r><?pi x", false, "Processing instruction at offset 3 unterminated"},
        ParseCase{"<r/><!DOCTYPE r", false, "Doctype at offset 4 unterminated"},
        ParseCase{"<r/><!DOCTYPE r [<!ELEMENT", false, "Doctype at offset 4 unterminated"}));

// Expected entries, by number, as (start, length, startTagLength, endTagLength, parent,
// firstChild, nextSibling, prevSibling); the document entry is checked separately.
struct Shape {
  std::int32_t start, length, startTagLength, endTagLength;
  std::uint32_t parent, firstChild, nextSibling, prevSibling;
};

struct IndexCase {
  const char* text;
  std::vector<Shape> entries;  // entries 1, 2, ...
};

class MarkupIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(MarkupIndex, Entries) {
  const IndexCase& c = GetParam();
  MarkupDocument doc(c.text);
  ASSERT_EQ(doc.Used(), c.entries.size() + 1) << c.text;
  const View document = doc.Entry(0);
  EXPECT_EQ(document.start, 0);
  EXPECT_EQ(document.length, static_cast<std::int32_t>(std::string(c.text).size()));
  EXPECT_EQ(document.startTagLength, 0);
  EXPECT_EQ(document.firstChild, c.entries.empty() ? 0u : 1u);
  for (std::uint32_t n = 1; n < doc.Used(); ++n) {
    const Shape& s = c.entries[n - 1];
    const View v = doc.Entry(n);
    EXPECT_EQ(v, (View{s.start, s.length, s.startTagLength, s.endTagLength, false, s.parent, s.firstChild,
                       s.nextSibling, s.prevSibling}))
        << c.text << " entry " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupIndex,
    ::testing::Values(
        IndexCase{"<r><a>x</a><b/><c></c></r>",
                  {{0, 26, 3, 4, 0, 2, 0, 1}, {3, 8, 3, 4, 1, 0, 3, 4}, {11, 4, 4, 0, 1, 0, 4, 2},
                   {15, 7, 3, 4, 1, 0, 0, 3}}},
        // b is closed as unended by a's end tag.
        IndexCase{"<a><b></a>", {{0, 10, 3, 4, 0, 2, 0, 1}, {3, 3, 3, 0, 1, 0, 0, 2}}},
        IndexCase{"<a>x", {{0, 3, 3, 0, 0, 0, 0, 1}}},
        // Closing a as unended moves its child b up beside it.
        IndexCase{"<a><b/>", {{0, 3, 3, 0, 0, 0, 2, 2}, {3, 4, 4, 0, 0, 0, 0, 1}}},
        IndexCase{"<a><b><c/><d/></b>", {{0, 3, 3, 0, 0, 0, 2, 2}, {3, 15, 3, 4, 0, 3, 0, 1},
                                         {6, 4, 4, 0, 2, 0, 4, 4}, {10, 4, 4, 0, 2, 0, 0, 3}}},
        IndexCase{"<p><a><x/></b></p>", {{0, 18, 3, 4, 0, 2, 0, 1}, {3, 3, 3, 0, 1, 0, 3, 3},
                                         {6, 4, 4, 0, 1, 0, 0, 2}}},
        IndexCase{"<a></b></a>", {{0, 11, 3, 4, 0, 0, 0, 1}}},
        // Empty elements: "/>" after the name, whitespace or a quote; not after a value.
        IndexCase{"<a x=1/>", {{0, 8, 8, 0, 0, 0, 0, 1}}},
        IndexCase{"<r><a x='1'/></r>", {{0, 17, 3, 4, 0, 2, 0, 1}, {3, 10, 10, 0, 1, 0, 0, 2}}},
        IndexCase{"<r><a /><b/></r>", {{0, 16, 3, 4, 0, 2, 0, 1}, {3, 5, 5, 0, 1, 0, 3, 3}, {8, 4, 4, 0, 1, 0, 0, 2}}},
        IndexCase{"<r><a b/></a></r>", {{0, 17, 3, 4, 0, 2, 0, 1}, {3, 10, 6, 4, 1, 0, 0, 2}}},
        IndexCase{"<a b='>'/>", {{0, 10, 10, 0, 0, 0, 0, 1}}},
        // Text with '>' is character data; a comment hides tags.
        IndexCase{"<r>a>b<!--<x>--></r>", {{0, 20, 3, 4, 0, 0, 0, 1}}},
        IndexCase{"<r><![CDATA[<x></x>]]></r>", {{0, 26, 3, 4, 0, 0, 0, 1}}}));

TEST(MarkupParse, IllFormedMarkIsOnTheDocumentEntryOnly) {
  MarkupDocument doc("<a><b></a>");
  EXPECT_TRUE(doc.Entry(0).illFormed);
  EXPECT_FALSE(doc.Entry(1).illFormed);
  // "Root element has sibling" does not mark the document entry.
  MarkupDocument siblings("<a/><b/>");
  EXPECT_FALSE(siblings.Entry(0).illFormed);
  EXPECT_FALSE(siblings.WellFormed());
}

TEST(MarkupParse, SetTextReparsesAndReusesTheObject) {
  MarkupDocument doc("<a><b></a>");
  EXPECT_FALSE(doc.WellFormed());
  ASSERT_TRUE(doc.FindChildElement("b"));
  EXPECT_TRUE(doc.SetText("<x><y/></x>"));
  EXPECT_EQ(doc.GetError(), "");
  EXPECT_EQ(doc.Used(), 3u);
  EXPECT_EQ(doc.ParentPos(), 0u);
  EXPECT_EQ(doc.CurrentPos(), 0u);
  EXPECT_EQ(doc.ChildPos(), 0u);
  EXPECT_FALSE(doc.SetText(nullptr));
  EXPECT_EQ(doc.GetError(), "Empty document");
  EXPECT_EQ(doc.Used(), 1u);
  EXPECT_EQ(doc.GetText(), "");
}

// A start tag of 4 MiB or more, or an end tag over 511 bytes, does not fit the index's
// tag-length fields: the tag is reported and left out of the index.
TEST(MarkupParse, TagLengthLimits) {
  const std::string fits = "<r><a" + std::string((1u << 22) - 1 - 4, ' ') + "/></r>";
  MarkupDocument big(fits.c_str());
  EXPECT_TRUE(big.WellFormed()) << big.GetError();
  ASSERT_EQ(big.Used(), 3u);
  EXPECT_EQ(big.Entry(2).startTagLength, (1 << 22) - 1);

  const std::string tooLong = "<r><a" + std::string((1u << 22) - 4, ' ') + "/></r>";
  MarkupDocument over(tooLong.c_str());
  EXPECT_FALSE(over.WellFormed());
  EXPECT_EQ(over.GetError(), "Element tag at offset 3 too long");
  EXPECT_EQ(over.Used(), 2u);
  EXPECT_EQ(over.Entry(1).length, static_cast<std::int32_t>(tooLong.size()));

  const std::string endFits = "<r></r" + std::string(511 - 4, ' ') + ">";
  MarkupDocument end(endFits.c_str());
  EXPECT_TRUE(end.WellFormed()) << end.GetError();
  EXPECT_EQ(end.Entry(1).endTagLength, 511);
  EXPECT_EQ(end.Entry(1).length, 3 + 511);

  const std::string endTooLong = "<r><a></a" + std::string(512 - 4, ' ') + "></r>";
  MarkupDocument endOver(endTooLong.c_str());
  EXPECT_FALSE(endOver.WellFormed());
  EXPECT_EQ(endOver.GetError(), "Element end tag at offset 6 too long");
  // a stays open until r's end tag closes it as unended.
  EXPECT_EQ(endOver.Entry(2).length, 3);
  EXPECT_EQ(endOver.Entry(2).endTagLength, 0);
  EXPECT_EQ(endOver.Entry(1).endTagLength, 4);
}

// More than 65536 elements spread the index over several blocks.
TEST(MarkupParse, ManyElementsSpanSeveralBlocks) {
  constexpr std::uint32_t kCount = 140000;
  std::string text = "<r>";
  for (std::uint32_t i = 0; i < kCount; ++i) text += i % 2 == 0 ? "<e/>" : "<f></f>";
  text += "</r>";
  MarkupDocument doc(text.c_str());
  ASSERT_TRUE(doc.WellFormed()) << doc.GetError();
  ASSERT_EQ(doc.Used(), kCount + 2);
  EXPECT_GE(doc.Capacity(), doc.Used());
  std::int32_t offset = 3;
  std::uint32_t previous = 0;
  for (std::uint32_t n = 2; n < doc.Used(); ++n) {
    const View v = doc.Entry(n);
    ASSERT_EQ(v.start, offset) << n;
    ASSERT_EQ(v.parent, 1u) << n;
    ASSERT_EQ(v.nextSibling, n + 1 == doc.Used() ? 0u : n + 1) << n;
    if (previous != 0) {
      ASSERT_EQ(v.prevSibling, previous) << n;
    }
    offset += v.length;
    previous = n;
  }
  EXPECT_EQ(doc.Entry(2).prevSibling, kCount + 1);
  // Every element is reachable by navigation, and the last one reads correctly.
  std::uint32_t found = 0;
  while (doc.FindChildElement("f")) ++found;
  EXPECT_EQ(found, kCount / 2);
  EXPECT_EQ(doc.ChildPos(), kCount + 1);
  // A second parse of a smaller text reuses the storage.
  const std::uint32_t capacity = doc.Capacity();
  EXPECT_TRUE(doc.SetText("<r/>"));
  EXPECT_EQ(doc.Capacity(), capacity);
  EXPECT_EQ(doc.Used(), 2u);
}

// With a double-byte code page, a trail byte that equals a structural character is part of
// its character and never ends a value, a tag or character data.
TEST(MarkupParse, DoubleByteTrailBytesAreNeverStructure) {
  const char* text =
      "<r>"
      "<f v=\"\x81\"\" w='\x81'' u=\x81>x n\x81==\"2\">\x81<\x81></f>"
      "<g\x81\\ a=\"1\"/>"
      "</r>";
  MarkupDocument doc(text, platform::DoubleByteLeadBytes());
  ASSERT_TRUE(doc.WellFormed()) << doc.GetError();
  ASSERT_EQ(doc.Used(), 4u);
  ASSERT_TRUE(doc.FindChildElement("f"));
  EXPECT_EQ(doc.GetChildAttribute("v"), "\x81\"");
  EXPECT_EQ(doc.GetChildAttribute("w"), "\x81'");
  EXPECT_EQ(doc.GetChildAttribute("u"), "\x81>x");
  EXPECT_EQ(doc.GetChildAttribute("n\x81="), "2");
  EXPECT_EQ(doc.GetChildData(), "\x81<\x81>");
  ASSERT_TRUE(doc.FindChildElement("g\x81\\"));
  EXPECT_EQ(doc.GetChildAttribute("a"), "1");
  ASSERT_TRUE(doc.SetChildAttribute("a", "\x81\"\x81<"));
  EXPECT_EQ(doc.GetChildAttribute("a"), "\x81\"\x81<");
  ExpectIndexMatchesFreshParse(doc, platform::DoubleByteLeadBytes());
  // A value ending in a lone lead byte would take the closing quote as its trail: refused.
  const std::string before = doc.GetText();
  EXPECT_FALSE(doc.SetChildAttribute("a", "x\x81"));
  EXPECT_EQ(doc.GetText(), before);

  // The same bytes read with single-byte characters come apart.
  MarkupDocument single(text);
  EXPECT_FALSE(single.WellFormed());
}

}  // namespace
}  // namespace dockgate
