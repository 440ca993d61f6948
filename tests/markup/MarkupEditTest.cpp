// Attribute edits: the bytes they write and the index they leave behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "markup/MarkupDocument.h"
#include "MarkupTestSupport.h"

namespace dockgate {
namespace {

class MarkupEdit : public ::testing::Test {
 protected:
  // Loads a text and stands on its root, so that any element can be edited by number.
  void Load(const char* text) {
    doc = std::make_unique<MarkupDocument>(text);
    doc->FindElement();
  }
  // Sets an attribute on element n and checks the text and the index after it.
  void ExpectSet(std::uint32_t n, const char* name, const char* value, const char* after) {
    EXPECT_TRUE(doc->SetAttribute(n, name, value));
    EXPECT_EQ(doc->GetText(), after);
    ExpectIndexMatchesFreshParse(*doc);
  }
  std::unique_ptr<MarkupDocument> doc;
};

struct EditCase {
  const char* before;
  const char* name;
  const char* value;
  const char* after;
};

class MarkupEditCases : public ::testing::TestWithParam<EditCase> {};

TEST_P(MarkupEditCases, SetsTheChildAttribute) {
  const EditCase& c = GetParam();
  MarkupDocument doc(c.before);
  ASSERT_TRUE(doc.FindChildElement("f")) << c.before;
  ASSERT_TRUE(doc.SetChildAttribute(c.name, c.value)) << c.before;
  EXPECT_EQ(doc.GetText(), c.after);
  EXPECT_EQ(doc.GetChildAttribute(c.name), c.value);
  EXPECT_EQ(doc.WellFormed(), MarkupDocument(c.after).WellFormed());
  ExpectIndexMatchesFreshParse(doc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupEditCases,
    ::testing::Values(
        // Values are always written in double quotes, escaped.
        EditCase{"<r><f a='1'/></r>", "a", "x\"y", "<r><f a=\"x&quot;y\"/></r>"},
        EditCase{"<r><f a=1>t</f></r>", "a", "2", "<r><f a=\"2\">t</f></r>"},
        EditCase{"<r><f a=\"1\" b=\"2\"/></r>", "a", "10", "<r><f a=\"10\" b=\"2\"/></r>"},
        EditCase{"<r><f a=\"1\" b=\"2\"/></r>", "b", "", "<r><f a=\"1\" b=\"\"/></r>"},
        EditCase{"<r><f a = '1' /></r>", "a", "2", "<r><f a = \"2\" /></r>"},
        EditCase{"<r><f a=\"1\"/></r>", "a", "<&>'\"", "<r><f a=\"&lt;&amp;&gt;&apos;&quot;\"/></r>"},
        EditCase{"<r><f a=\"1\"/></r>", "a", "&amp;", "<r><f a=\"&amp;amp;\"/></r>"},
        // New attributes go after the last token, before whitespace and "/>" or ">".
        EditCase{"<r><f/></r>", "b", "1", "<r><f b=\"1\"/></r>"},
        EditCase{"<r><f  /></r>", "b", "1", "<r><f b=\"1\"  /></r>"},
        EditCase{"<r><f>t</f></r>", "b", "1", "<r><f b=\"1\">t</f></r>"},
        EditCase{"<r><f a='1'\n></f></r>", "b", "1", "<r><f a='1' b=\"1\"\n></f></r>"},
        EditCase{"<r><f names='1'/></r>", "name", "x", "<r><f names='1' name=\"x\"/></r>"},
        // An attribute without a value keeps its name and gets one.
        EditCase{"<r><f a></f></r>", "a", "v", "<r><f a=\"v\"></f></r>"},
        EditCase{"<r><f a b='2'></f></r>", "a", "v", "<r><f a=\"v\" b='2'></f></r>"},
        EditCase{"<r><f a /></r>", "a", "v", "<r><f a=\"v\" /></r>"},
        // A '=' right before the '>' is an empty value.
        EditCase{"<r><f a=></f></r>", "a", "v", "<r><f a=\"v\"></f></r>"},
        EditCase{"<r><f a=/></r>", "a", "v", "<r><f a=\"v\"></r>"},
        // A new attribute after such a '=' is not taken for its value.
        EditCase{"<r><f a=></f></r>", "b", "v", "<r><f a=\"\" b=\"v\"></f></r>"},
        EditCase{"<r><f a= ></f></r>", "b", "v", "<r><f a= \"\" b=\"v\"></f></r>"}));

TEST_F(MarkupEdit, CheckListRoundTrip) {
  Load("<r><hashlist><file>a</file></hashlist></r>");
  ASSERT_TRUE(doc->FindChildElement("hashlist"));
  ASSERT_TRUE(doc->EnterElement());
  ASSERT_TRUE(doc->FindChildElement("file"));
  ASSERT_TRUE(doc->SetChildAttribute("hash", "abc"));
  EXPECT_EQ(doc->GetText(), "<r><hashlist><file hash=\"abc\">a</file></hashlist></r>");
  ASSERT_TRUE(doc->LeaveElement());
  ASSERT_TRUE(doc->SetChildAttribute("loaderver", "v"));
  EXPECT_EQ(doc->GetText(), "<r><hashlist loaderver=\"v\"><file hash=\"abc\">a</file></hashlist></r>");
  ExpectIndexMatchesFreshParse(*doc);
  EXPECT_EQ(doc->GetChildAttribute("loaderver"), "v");
  ASSERT_TRUE(doc->EnterElement());
  ASSERT_TRUE(doc->FindChildElement("file"));
  EXPECT_EQ(doc->GetChildAttribute("hash"), "abc");
  EXPECT_EQ(doc->GetChildData(), "a");
  EXPECT_EQ(doc->Entry(0).length, static_cast<std::int32_t>(doc->GetText().size()));
}

TEST_F(MarkupEdit, SettingTwiceReplaces) {
  Load("<r><f/><g/></r>");
  ExpectSet(2, "a", "1", "<r><f a=\"1\"/><g/></r>");
  ExpectSet(2, "a", "22", "<r><f a=\"22\"/><g/></r>");
  ExpectSet(3, "a", "", "<r><f a=\"22\"/><g a=\"\"/></r>");
  ExpectSet(2, "a", "", "<r><f a=\"\"/><g a=\"\"/></r>");
}

// Edits out of document order, each followed by reads of every element.
TEST_F(MarkupEdit, LaterElementsStayReadable) {
  Load("<r><a x='1'>A</a><b>B<c y='2'>C</c></b><d>D</d></r>");
  ExpectSet(3, "k", "long value", "<r><a x='1'>A</a><b k=\"long value\">B<c y='2'>C</c></b><d>D</d></r>");
  ExpectSet(5, "z", "9", "<r><a x='1'>A</a><b k=\"long value\">B<c y='2'>C</c></b><d z=\"9\">D</d></r>");
  ExpectSet(2, "x", "", "<r><a x=\"\">A</a><b k=\"long value\">B<c y='2'>C</c></b><d z=\"9\">D</d></r>");
  ASSERT_TRUE(doc->FindChildElement("b"));
  ASSERT_TRUE(doc->EnterElement());
  ASSERT_TRUE(doc->FindChildElement("c"));
  EXPECT_EQ(doc->GetChildData(), "C");
  EXPECT_EQ(doc->GetChildAttribute("y"), "2");
  ASSERT_TRUE(doc->SetChildAttribute("y", "3"));
  ExpectIndexMatchesFreshParse(*doc);
  ASSERT_TRUE(doc->LeaveElement());
  EXPECT_EQ(doc->GetChildAttribute("k"), "long value");
  ASSERT_TRUE(doc->FindChildElement("d"));
  EXPECT_EQ(doc->GetChildData(), "D");
  EXPECT_EQ(doc->GetChildAttribute("z"), "9");
  EXPECT_EQ(doc->GetText(), "<r><a x=\"\">A</a><b k=\"long value\">B<c y=\"3\">C</c></b><d z=\"9\">D</d></r>");
}

TEST_F(MarkupEdit, NothingChangesWithoutPosition) {
  doc = std::make_unique<MarkupDocument>("<r><f/></r>");
  EXPECT_FALSE(doc->SetChildAttribute("a", "1"));
  EXPECT_FALSE(doc->SetAttribute(1, "a", "1"));  // currentPos is 0
  ASSERT_TRUE(doc->FindChildElement("f"));
  EXPECT_FALSE(doc->SetAttribute(0, "a", "1"));
  EXPECT_FALSE(doc->SetChildAttribute(nullptr, "1"));
  EXPECT_EQ(doc->GetText(), "<r><f/></r>");
  EXPECT_TRUE(doc->SetAttribute(1, "a", nullptr));
  EXPECT_EQ(doc->GetText(), "<r a=\"\"><f/></r>");
}

// Edits whose result would read as a different structure are refused, so that the index
// always describes the text.
TEST_F(MarkupEdit, RefusesEditsThatChangeTheStructure) {
  const char* cases[][2] = {
      {"<r><f b/></f></r>", "b"},    // <f b="v"/> would become an empty element
      {"<r><f x/></f></r>", "y"},    // <f x y="v"/> likewise
      {"<r><f?b></f?b></r>", "y"},   // <f y="v"?b> would rename the element
      {"<r><f x'y=\"z>'></f></r>", "x'y"},  // the value would run past the tag's '>'
  };
  for (const auto& c : cases) {
    Load(c[0]);
    ASSERT_TRUE(doc->FindChildElement("f")) << c[0];
    EXPECT_FALSE(doc->SetChildAttribute(c[1], "v")) << c[0];
    EXPECT_EQ(doc->GetText(), c[0]);
    ExpectIndexMatchesFreshParse(*doc);
  }
}

// Growing a start tag to the tag-length field's limit is refused.
TEST_F(MarkupEdit, RefusesTagsBeyondTheLengthField) {
  Load("<r><f/></r>");
  ASSERT_TRUE(doc->FindChildElement("f"));
  const std::string fits((1u << 22) - 10, 'v');  // <f a="...."/>
  ASSERT_TRUE(doc->SetChildAttribute("a", fits.c_str()));
  EXPECT_EQ(doc->Entry(2).startTagLength, (1 << 22) - 1);
  EXPECT_FALSE(doc->SetChildAttribute("a", (fits + "v").c_str()));
  EXPECT_EQ(doc->Entry(2).startTagLength, (1 << 22) - 1);
}

TEST(MarkupEscape, Table) {
  const auto& ansi = platform::AnsiLeadBytes();
  EXPECT_EQ(detail::EscapeText("a<b&c>d'e\"f", ansi), "a&lt;b&amp;c&gt;d&apos;e&quot;f");
  EXPECT_EQ(detail::EscapeText("", ansi), "");
  EXPECT_EQ(detail::EscapeText(nullptr, ansi), "");
  EXPECT_EQ(detail::EscapeText("\x81<", platform::DoubleByteLeadBytes()), "\x81<");
  EXPECT_EQ(detail::EscapeText("\x81<", ansi), "\x81&lt;");
  EXPECT_EQ(detail::EscapeText("x\x81", platform::DoubleByteLeadBytes()), "x\x81");
}

}  // namespace
}  // namespace dockgate
