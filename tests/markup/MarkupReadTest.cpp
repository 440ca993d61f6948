// Navigation by tag name and reading of character data and attributes.
#include <gtest/gtest.h>

#include <string>

#include "markup/MarkupDocument.h"
#include "MarkupTestSupport.h"

namespace dockgate {
namespace {

// Entries are numbered in document order, with 0 for the document itself: r is 1, hashlist 2, and
// the two file elements 3 and 4. Each navigation step moves the three positions together, and the
// test checks all three after every step.
TEST(MarkupNavigation, WalksTheCheckListShape) {
  MarkupDocument doc("<r><hashlist><file>a</file><file>b</file></hashlist></r>");
  ASSERT_TRUE(doc.WellFormed());
  // On a fresh document, the first child search makes the root element (1) current and records the
  // match as the child (2), so the search runs among r's children.
  ASSERT_TRUE(doc.FindChildElement("hashlist"));
  EXPECT_EQ(doc.CurrentPos(), 1u);
  EXPECT_EQ(doc.ChildPos(), 2u);
  EXPECT_EQ(doc.ParentPos(), 0u);
  // Entering moves down one level: the parent takes the old current (1) and the current takes the
  // old child (2). The child then waits for the next search.
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(doc.ParentPos(), 1u);
  EXPECT_EQ(doc.CurrentPos(), 2u);
  ASSERT_TRUE(doc.FindChildElement("file"));
  EXPECT_EQ(doc.GetChildData(), "a");
  ASSERT_TRUE(doc.FindChildElement("file"));
  EXPECT_EQ(doc.GetChildData(), "b");
  // A third file is missing, and the failed search leaves the child position on the last match
  // (4), as the next check shows.
  EXPECT_FALSE(doc.FindChildElement("file"));
  EXPECT_EQ(doc.ChildPos(), 4u);
  // Leaving moves up one level: the current takes the old parent (0→1 via hashlist's parent r),
  // the child takes the old current (2), and the parent becomes r's parent (0).
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.ParentPos(), 0u);
  EXPECT_EQ(doc.CurrentPos(), 1u);
  EXPECT_EQ(doc.ChildPos(), 2u);
  // At the top there is nothing to leave to, so the call returns false and leaves every position
  // as it was.
  EXPECT_FALSE(doc.LeaveElement());
  EXPECT_EQ(doc.CurrentPos(), 1u);
  EXPECT_EQ(doc.ChildPos(), 2u);
}

// The search starts among the root element's children, so the root's own name is not found,
// although the current position has already moved to the root (1).
TEST(MarkupNavigation, RootIsNeverItsOwnChild) {
  MarkupDocument doc("<hashlist><file/></hashlist>");
  EXPECT_FALSE(doc.FindChildElement("hashlist"));
  EXPECT_EQ(doc.CurrentPos(), 1u);
  EXPECT_TRUE(doc.FindChildElement("file"));
}

// Each search goes on from the sibling after the last found child: after b (3) it finds the second
// a (4), and then no b remains after it.
TEST(MarkupNavigation, SearchGoesOnAfterTheChild) {
  MarkupDocument doc("<r><a/><b/><a/></r>");
  ASSERT_TRUE(doc.FindChildElement("b"));
  ASSERT_TRUE(doc.FindChildElement("a"));
  EXPECT_EQ(doc.ChildPos(), 4u);
  EXPECT_FALSE(doc.FindChildElement("b"));
  // A null or empty name takes any element.
  MarkupDocument any("<r><a/><b/></r>");
  // Both an empty name and nullptr take the next element in order: a (2), then b (3).
  ASSERT_TRUE(any.FindChildElement(""));
  EXPECT_EQ(any.ChildPos(), 2u);
  ASSERT_TRUE(any.FindChildElement(nullptr));
  EXPECT_EQ(any.ChildPos(), 3u);
}

// A fresh document has no found child to enter and no parent to leave, so both calls fail.
TEST(MarkupNavigation, EnterAndLeaveAtTheEdges) {
  MarkupDocument doc("<r><a><x/></a></r>");
  EXPECT_FALSE(doc.EnterElement());
  EXPECT_FALSE(doc.LeaveElement());
  // FindElement searches the current level: r is found at 1, and a second search fails because r
  // has no later sibling, keeping the position at 1.
  ASSERT_TRUE(doc.FindElement("r"));
  EXPECT_EQ(doc.CurrentPos(), 1u);
  EXPECT_FALSE(doc.FindElement("r"));
  EXPECT_EQ(doc.CurrentPos(), 1u);
  // Entering without a child leaves the current position at 0 under r; the next child search
  // first moves to r's first child and looks among its children.
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(doc.ParentPos(), 1u);
  EXPECT_EQ(doc.CurrentPos(), 0u);
  // x sits under a, so the search moves the current position to a (2) and finds x as child 3.
  ASSERT_TRUE(doc.FindChildElement("x"));
  EXPECT_EQ(doc.CurrentPos(), 2u);
  EXPECT_EQ(doc.ChildPos(), 3u);
  // Entering x and leaving again restores exactly the positions held before the enter.
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.CurrentPos(), 2u);
  EXPECT_EQ(doc.ChildPos(), 3u);
  EXPECT_EQ(doc.ParentPos(), 1u);
}

// Each case gives the document text, the name passed to FindChildElement, and whether that search
// should succeed.
struct NameCase {
  const char* text;
  const char* wanted;
  bool found;
};

class MarkupNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(MarkupNames, FindChildElement) {
  MarkupDocument doc(GetParam().text);
  EXPECT_EQ(doc.FindChildElement(GetParam().wanted), GetParam().found) << GetParam().text << " " << GetParam().wanted;
}

// The cases show that a name matches when it is a prefix of the wanted text, ended by its end or
// by a character such as '/', '[' or a space. A prefix that runs on ("files") fails, as does an
// element name longer than the wanted text ("fil"). Matching is case-sensitive, and a colon is
// part of a name.
INSTANTIATE_TEST_SUITE_P(Cases, MarkupNames,
                         ::testing::Values(NameCase{"<r><file/></r>", "file", true},
                                           NameCase{"<r><file/></r>", "file/x", true},
                                           NameCase{"<r><file/></r>", "file[2]", true},
                                           NameCase{"<r><file/></r>", "file x", true},
                                           NameCase{"<r><file/></r>", "fil", false},
                                           NameCase{"<r><file/></r>", "files", false},
                                           NameCase{"<r><files/></r>", "file", false},
                                           NameCase{"<r><File/></r>", "file", false},
                                           NameCase{"<r><a:b/></r>", "a:b", true},
                                           // The name scan stops at '?' and '!', so "a?b" reads as "a".
                                           NameCase{"<r><a?b></a?b></r>", "a", true}));

// NamesMatch(name, wanted) accepts wanted when it starts with name and the next character cannot
// continue a name ('=', ']', end). An empty name matches null, empty or a separator-led string
// such as "/x", but not "x".
TEST(MarkupNames, NamesMatchRule) {
  EXPECT_TRUE(detail::NamesMatch("file", "file"));
  EXPECT_TRUE(detail::NamesMatch("file", "file=1"));
  EXPECT_TRUE(detail::NamesMatch("file", "file]"));
  EXPECT_FALSE(detail::NamesMatch("file", "fileX"));
  EXPECT_FALSE(detail::NamesMatch("file", "fil"));
  EXPECT_TRUE(detail::NamesMatch("", ""));
  EXPECT_TRUE(detail::NamesMatch("", nullptr));
  EXPECT_TRUE(detail::NamesMatch("", "/x"));
  EXPECT_FALSE(detail::NamesMatch("", "x"));
}

// Each case gives the markup of element x and the data GetChildData should return for it.
struct DataCase {
  const char* element;  // placed inside <r>...</r>, named x
  const char* data;
};

class MarkupData : public ::testing::TestWithParam<DataCase> {};

// The element is wrapped in <r> so that it is a child the search can find.
TEST_P(MarkupData, GetChildData) {
  const std::string text = std::string("<r>") + GetParam().element + "</r>";
  MarkupDocument doc(text.c_str());
  ASSERT_TRUE(doc.FindChildElement("x")) << text;
  EXPECT_EQ(doc.GetChildData(), GetParam().data) << text;
}

// Data is returned only for elements without child elements. Entity references are decoded,
// whitespace is kept and unknown references stay literal. Comments and processing instructions are
// dropped, while CDATA content is added as written with no decoding, so "a&amp;" survives inside
// it. An empty CDATA section adds nothing.
INSTANTIATE_TEST_SUITE_P(Cases, MarkupData,
                         ::testing::Values(
                             // Elements without data.
                             DataCase{"<x/>", ""}, DataCase{"<x></x>", ""}, DataCase{"<x>a<y/>b</x>", ""},
                             // Decoded, nothing trimmed.
                             DataCase{"<x>a&amp;b</x>", "a&b"}, DataCase{"<x>  a  </x>", "  a  "},
                             DataCase{"<x>a>b</x>", "a>b"}, DataCase{"<x>&nbsp;</x>", "&nbsp;"},
                             // Mixed content: character data and CDATA joined, the rest dropped.
                             DataCase{"<x>a<!--c-->b</x>", "ab"}, DataCase{"<x> <![CDATA[<y>]]> </x>", "<y>"},
                             DataCase{"<x>p <!--c--> q</x>", "p  q"}, DataCase{"<x>a<?pi?>&lt;</x>", "a<"},
                             DataCase{"<x><![CDATA[a&amp;]]>&amp;</x>", "a&amp;&"},
                             DataCase{"<x><![CDATA[]]>z</x>", "z"}));

// Entry 0 of plain text holds the whole text. An element left open yields empty data. In a
// document, entry 0 yields empty because it contains an element, while entry 1 yields "x".
TEST(MarkupData, ElementDataOfTheDocumentAndUnended) {
  MarkupDocument text("hello");
  EXPECT_EQ(text.GetElementData(0), "hello");
  MarkupDocument unended("<a>x");
  EXPECT_EQ(unended.GetElementData(1), "");
  MarkupDocument document("<a>x</a>");
  EXPECT_EQ(document.GetElementData(0), "");
  EXPECT_EQ(document.GetElementData(1), "x");
}

// Each case gives the markup of element f, the attribute to ask for, and the value expected.
struct AttributeCase {
  const char* tag;  // the child element of <r>, named f
  const char* name;
  const char* value;
};

class MarkupAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(MarkupAttributes, GetChildAttribute) {
  const std::string text = std::string("<r>") + GetParam().tag + "</r>";
  MarkupDocument doc(text.c_str());
  ASSERT_TRUE(doc.FindChildElement("f")) << text;
  EXPECT_EQ(doc.GetChildAttribute(GetParam().name), GetParam().value) << text;
}

// An unquoted value runs to whitespace or '>', so the slash of "abc/>" stays in the value. Spaces
// around '=' are allowed. A bare attribute returns its own name. A name must match whole ("names"
// is not "name"). The other quote kind is kept inside a value, and references are decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupAttributes,
    ::testing::Values(AttributeCase{"<f name=abc/>", "name", "abc/"}, AttributeCase{"<f name=abc></f>", "name", "abc"},
                      AttributeCase{"<f name = 'x'/>", "name", "x"}, AttributeCase{"<f name></f>", "name", "name"},
                      AttributeCase{"<f names='1'/>", "name", ""}, AttributeCase{"<f a='1'/>", "name", ""},
                      AttributeCase{"<f name='a\"b'/>", "name", "a\"b"},
                      AttributeCase{"<f name=\"a'b\"/>", "name", "a'b"},
                      AttributeCase{"<f a=\"1\" b=\"2\"/>", "b", "2"},
                      AttributeCase{"<f a=\"&lt;&#65;&amp;\"/>", "a", "<A&"},
                      // The tag's own name is not an attribute.
                      AttributeCase{"<f f='1'/>", "f", "1"}, AttributeCase{"<f/>", "f", ""},
                      // A '=' right before the '>': present with an empty value.
                      AttributeCase{"<f b=></f>", "b", ""}, AttributeCase{"<f b= c='1'></f>", "c", ""},
                      AttributeCase{"<f b c='1'></f>", "b", "b"}, AttributeCase{"<f a='' b='2'/>", "a", ""}));

// GetAttribute depends on the current position having been set by a search: before any search it
// returns empty even for entry 1. Entry 0 (the document) has no attributes, and a null name yields
// empty.
TEST(MarkupAttributes, NeedsACurrentPositionAndAName) {
  MarkupDocument doc("<r a='1'><f a='2'/></r>");
  EXPECT_EQ(doc.GetAttribute(1, "a"), "");  // currentPos is still 0
  ASSERT_TRUE(doc.FindChildElement("f"));
  EXPECT_EQ(doc.GetAttribute(1, "a"), "1");
  EXPECT_EQ(doc.GetAttribute(0, "a"), "");
  EXPECT_EQ(doc.GetChildAttribute(nullptr), "");
  EXPECT_EQ(doc.GetChildAttribute("a"), "2");
}

// Each case gives the escaped input and the text UnescapeText should produce.
struct UnescapeCase {
  const char* escaped;
  const char* plain;
};

class MarkupUnescape : public ::testing::TestWithParam<UnescapeCase> {};

// UnescapeText reads exactly size bytes from the pointer; the lead byte table is passed along with
// them.
TEST_P(MarkupUnescape, Decodes) {
  const std::string in = GetParam().escaped;
  EXPECT_EQ(detail::UnescapeText(in.data(), in.size(), platform::AnsiLeadBytes()), GetParam().plain) << in;
}

// Decimal and lowercase-x hex references become one byte. Digits are read until a non-digit, and
// the rest up to ';' is skipped ("&#65abc;"). Leading zeros, a space or "0x" after '#' are
// tolerated. Uppercase X, zero, 256, a minus sign, overlong digit runs and a missing ';' leave the
// text as written. Only the five lowercase named references decode, in one pass, so "&amp;lt;"
// gives "&lt;".
INSTANTIATE_TEST_SUITE_P(Cases, MarkupUnescape,
                         ::testing::Values(
                             // Numeric references that give one byte.
                             UnescapeCase{"&#65;", "A"}, UnescapeCase{"&#x41;", "A"}, UnescapeCase{"&#65abc;", "A"},
                             UnescapeCase{"&#255;", "\xFF"}, UnescapeCase{"&#x0041;", "A"},
                             UnescapeCase{"&#x0x41;", "A"}, UnescapeCase{"&# 65;", "A"},
                             UnescapeCase{"&#65537;", "\x01"},
                             // ... and those that stay as written.
                             UnescapeCase{"&#X41;", "&#X41;"}, UnescapeCase{"&#0;", "&#0;"},
                             UnescapeCase{"&#256;", "&#256;"}, UnescapeCase{"&#12345678;", "&#12345678;"},
                             UnescapeCase{"&#1234567;", "&#1234567;"}, UnescapeCase{"&#65", "&#65"},
                             UnescapeCase{"&#-1;", "&#-1;"},
                             // Named references, case counts; unknown ones stay.
                             UnescapeCase{"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"}, UnescapeCase{"&AMP;", "&AMP;"},
                             UnescapeCase{"&foo;", "&foo;"}, UnescapeCase{"a&", "a&"}, UnescapeCase{"&lt", "&lt"},
                             UnescapeCase{"&amp;lt;", "&lt;"}));

// The length bounds the scan: with 3 bytes the ';' of "&lt;" lies outside, so nothing decodes. The
// same holds for "&#65;" cut to 4 bytes.
TEST(MarkupUnescape, StopsAtTheStretchEnd) {
  const char* text = "&lt;&#65;";
  EXPECT_EQ(detail::UnescapeText(text, 3, platform::AnsiLeadBytes()), "&lt");
  EXPECT_EQ(detail::UnescapeText(text + 4, 4, platform::AnsiLeadBytes()), "&#65");
}

}  // namespace
}  // namespace dockgate
