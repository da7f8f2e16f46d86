/*
 * Tests for XmlMarkup, a cursor-style XML reader that indexes elements when `setDoc` runs, and for
 * XmlDocument, which builds a node tree from the same text. Most tests load a wide string with
 * `setDoc` and check the return value and the exact error text. They then move the cursor with
 * `findElem`, `intoElem` and `outOfElem`, reading tag names, attributes and data along the way.
 * The static `readNode` tokenizer and `decodeEntities` are also called directly at chosen offsets.
 * Some cases feed malformed or very large inputs and compare `indexSteps` counts to check that the
 * parser does work in proportion to the input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "utility/codec.h"
#include "utility/xml_document.h"
#include "utility/xml_markup.h"

using utility::XmlDocument;
using utility::XmlMarkup;

namespace {

// Each row holds an input, the expected result of `setDoc` and `isWellFormed`, and the exact first
// error message, which is empty for a well-formed document.
struct WellFormedCase {
  const wchar_t* text;
  bool wellFormed;
  const wchar_t* error;
};

class XmlWellFormed : public ::testing::TestWithParam<WellFormedCase> {};

TEST_P(XmlWellFormed, ReportsFirstErrorInWords) {
  XmlMarkup m;
  EXPECT_EQ(m.setDoc(GetParam().text), GetParam().wellFormed) << GetParam().text;
  EXPECT_EQ(m.isWellFormed(), GetParam().wellFormed);
  EXPECT_EQ(m.getError(), GetParam().error) << GetParam().text;
}

// Offsets in the messages are zero-based positions of the '<' that starts the markup; in
// "<a><b></a>", b starts at 3 and "</a>" at 7. The DOCTYPE case shows that a '>' inside a quoted
// ATTLIST default or a quoted attribute value does not end the tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlWellFormed,
    ::testing::Values(
        WellFormedCase{L"<a><b></a>", false,
                       L"End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
        WellFormedCase{L"<a></b></a>", false, L"No start tag for end tag 'b' at offset 3"},
        WellFormedCase{L"<a/><b/>", false, L"Root element has sibling"},
        WellFormedCase{L"", false, L"Empty document"},
        WellFormedCase{L"<!-- only a comment -->", false, L"No root element"},
        WellFormedCase{L"<a", false, L"No root element"},
        // b is moved up beside a when a is closed as not ended.
        WellFormedCase{L"<a><b>", false, L"Root element has sibling"},
        WellFormedCase{L"<a>text", false, L"Element 'a' at offset 0 not ended"},
        WellFormedCase{L"<a><!x></a>", false, L"Incorrect ! tag at offset 3"},
        WellFormedCase{L"<a><!-x></a>", false, L"Incorrect comment tag at offset 3"},
        WellFormedCase{L"<a><![X[]]></a>", false, L"Incorrect tag at offset 3"},
        WellFormedCase{L"<a>< b</a>", false, L"Incorrect tag name character at offset 3"},
        WellFormedCase{L"<a><!-- open", false, L"Comment at offset 3 unterminated"},
        WellFormedCase{L"<a><![CDATA[ x", false, L"CDATA Section at offset 3 unterminated"},
        WellFormedCase{L"<a><?pi ", false, L"Processing instruction at offset 3 unterminated"},
        WellFormedCase{L"<a></a", false, L"Element end tag at offset 3 unterminated"},
        WellFormedCase{L"<a><b c='>", false, L"Element tag at offset 3 unterminated"},
        WellFormedCase{L"<?xml version=\"1.0\"?>\r\n<!DOCTYPE a [<!ELEMENT a (#PCDATA)> "
                       L"<!ATTLIST a x CDATA \">\">]>\n<a x='>'>t</a>\n",
                       true, L""},
        WellFormedCase{L"<a><b c=\"x>y\"/><c/>text</a>", true, L""},
        WellFormedCase{L"<\u4e2d/>", true, L""}));

// Index 0 is the document itself, 1 is a and 2 is b. The unmatched b is flagged as not ended and
// its length covers only "<b>" (3), while a still spans all 10 characters.
TEST(XmlMarkup, MismatchKeepsInnerElementAsNotEnded) {
  XmlMarkup m;
  m.setDoc(L"<a><b></a>");
  ASSERT_EQ(m.elementCount(), 3);
  const XmlMarkup::Element& b = m.element(2);
  EXPECT_TRUE(b.flags & XmlMarkup::kFlagNotEnded);
  EXPECT_EQ(b.length, 3u);  // the start tag only
  EXPECT_EQ(b.parent, 1);
  EXPECT_EQ(m.element(1).length, 10u);
}

// The first error, "<!y>" at offset 6, lies inside x, so only x gets `kFlagFirstErrorBelow`. Its
// ancestor r does not, and neither does z, which holds the later mismatched "</q>". The document
// entry at index 0 carries `kFlagDocumentError`.
TEST(XmlMarkup, FirstErrorIsMarkedOnTheElementHoldingIt) {
  XmlMarkup m;
  m.setDoc(L"<r><x><!y></x><z></q></z></r>");
  EXPECT_EQ(m.getError(), L"Incorrect ! tag at offset 6");
  EXPECT_TRUE(m.element(2).flags & XmlMarkup::kFlagFirstErrorBelow);   // x
  EXPECT_FALSE(m.element(1).flags & XmlMarkup::kFlagFirstErrorBelow);  // r
  EXPECT_FALSE(m.element(3).flags & XmlMarkup::kFlagFirstErrorBelow);  // z: a later error
  EXPECT_TRUE(m.element(0).flags & XmlMarkup::kFlagDocumentError);
}

// x is never closed, so c1 and c2 end up as siblings after x under r, keeping their document
// order.
TEST(XmlMarkup, NotEndedElementHandsChildrenToItsParentInOrder) {
  XmlMarkup m;
  m.setDoc(L"<r><x><c1/><c2/></r>");
  ASSERT_TRUE(m.findElem(L"r"));
  ASSERT_TRUE(m.intoElem());
  std::vector<std::wstring> names;
  while (m.findElem()) names.push_back(m.getTagName());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"x", L"c1", L"c2"}));
}

// After a quoted value, or directly after the tag name (with or without a space), "/>" marks the
// element as empty. After an unquoted value ("b=1/") or a bare name ("b/"), the slash does not
// make it empty.
TEST(XmlMarkup, EmptyElementSlashRules) {
  struct Case {
    const wchar_t* text;
    bool empty;
  } cases[] = {
      {L"<a/>", true},        {L"<a />", true},      {L"<a b='1'/>", true},
      {L"<a b=\"1\"/>", true}, {L"<a b=1/>", false}, {L"<a b/>", false},
  };
  for (const Case& c : cases) {
    XmlMarkup::Token t = XmlMarkup::readNode(c.text, 0);
    EXPECT_EQ(t.kind, XmlMarkup::kNodeElement) << c.text;
    EXPECT_EQ(t.emptyElement, c.empty) << c.text;
  }
}

// Kinds are compared as raw numbers: one distinct value each for start tag, end tag, text,
// whitespace-only text, CDATA, processing instruction, comment and DOCTYPE. Two more values cover
// a lone '<' and empty input. Names may begin with '_' or ':'.
TEST(XmlMarkup, TokenizerKinds) {
  struct Case {
    const wchar_t* text;
    int kind;
  } cases[] = {
      {L"<a>", 1},       {L"</a>", 0},          {L"text<", 2},        {L" \r\n\t<", 4},
      {L"<![CDATA[x]]>", 8}, {L"<?pi x?>", 16}, {L"<!--c-->", 32},    {L"<!DOCTYPE a>", 64},
      {L"<", -1},        {L"", -2},             {L"<_a>", 1},         {L"<:a>", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlMarkup::readNode(c.text, 0).kind, c.kind) << c.text;
}

// `getData` decodes the predefined entities and decimal or hex character references. It leaves
// unknown names, out-of-range numbers and empty references ("&#;") as written. Text and CDATA
// pieces are joined and comments are dropped. CDATA content is not decoded, and in "x<!--c--> "
// the whitespace-only piece after the comment is dropped, while spaces inside a piece with other
// text are kept.
TEST(XmlMarkup, GetDataDecodesAndJoinsPieces) {
  struct Case {
    const wchar_t* text;
    const wchar_t* data;
  } cases[] = {
      {L"<a>x &lt; y &#65;&#x42; &foo;</a>", L"x < y AB &foo;"},
      {L"<a>1<![CDATA[<2>]]>3<!--c--> 4</a>", L"1<2>3 4"},
      {L"<a>x<!--c--> </a>", L"x"},
      {L"<a>&amp;&gt;&apos;&quot;</a>", L"&>'\""},
      {L"<a>  keep  spaces </a>", L"  keep  spaces "},
      {L"<a/>", L""},
      {L"<a>&#12345678;</a>", L"&#12345678;"},
      {L"<a>&#;&#x;</a>", L"&#;&#x;"},
      {L"<a><![CDATA[&lt;]]></a>", L"&lt;"},
  };
  for (const Case& c : cases) {
    XmlMarkup m;
    ASSERT_TRUE(m.setDoc(c.text)) << c.text;
    ASSERT_TRUE(m.findElem());
    EXPECT_EQ(m.getData(), c.data) << c.text;
  }
}

// When an element has a child element, its data is empty even though it holds the text "x". The
// child's own text is still returned once the cursor is on it.
TEST(XmlMarkup, ElementWithChildrenHasNoData) {
  XmlMarkup m;
  ASSERT_TRUE(m.setDoc(L"<a>x<b>y</b></a>"));
  ASSERT_TRUE(m.findElem());
  EXPECT_EQ(m.getData(), L"");
  ASSERT_TRUE(m.intoElem());
  ASSERT_TRUE(m.findElem(L"b"));
  EXPECT_EQ(m.getData(), L"y");
}

// Quoted values are entity-decoded and may contain the other quote kind. An unquoted value runs to
// the next whitespace, and a bare name reads as empty. Lookup is case-sensitive, and with a
// duplicate name the first value wins. `getAttribName` counts in source order and returns empty
// for an index past the end or below zero.
TEST(XmlMarkup, AttributesByNameAndIndex) {
  XmlMarkup m;
  ASSERT_TRUE(m.setDoc(L"<a one=\"1 &amp; 2\" two='x\"y' three=plain four k=v id=\"first\" id=\"second\"/>"));
  ASSERT_TRUE(m.findElem());
  EXPECT_EQ(m.getAttrib(L"one"), L"1 & 2");
  EXPECT_EQ(m.getAttrib(L"two"), L"x\"y");
  EXPECT_EQ(m.getAttrib(L"three"), L"plain");
  EXPECT_EQ(m.getAttrib(L"four"), L"");
  EXPECT_EQ(m.getAttrib(L"k"), L"v");
  EXPECT_EQ(m.getAttrib(L"ONE"), L"");
  EXPECT_EQ(m.getAttrib(L"id"), L"first");
  EXPECT_EQ(m.getAttribName(0), L"one");
  EXPECT_EQ(m.getAttribName(3), L"four");
  EXPECT_EQ(m.getAttribName(4), L"k");
  EXPECT_EQ(m.getAttribName(7), L"");
  EXPECT_EQ(m.getAttribName(-1), L"");
}

// `getAttribs` returns every name-value pair in source order, keeping both "id" entries, with the
// same decoded values as the single reads. Before `findElem` there is no current element, so the
// list is empty.
TEST(XmlMarkup, AllAttributesInOnePassMatchTheIndexedReads) {
  XmlMarkup m;
  ASSERT_TRUE(m.setDoc(L"<a one=\"1 &amp; 2\" two='x\"y' three=plain four k=v id=\"first\" id=\"second\"/>"));
  EXPECT_TRUE(m.getAttribs().empty());  // no current element yet
  ASSERT_TRUE(m.findElem());
  std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"one", L"1 & 2"}, {L"two", L"x\"y"}, {L"three", L"plain"}, {L"four", L""},
      {L"k", L"v"},       {L"id", L"first"},  {L"id", L"second"}};
  EXPECT_EQ(m.getAttribs(), expected);
}

// Before the first `findElem` there is no current element: the tag name is empty and both
// `intoElem` and `outOfElem` fail. When a named `findElem` finds no further match it returns false
// and leaves the cursor on the last match, so i='2' is still readable.
TEST(XmlMarkup, CursorWalksAndStaysWhenNothingFound) {
  XmlMarkup m;
  ASSERT_TRUE(m.setDoc(L"<r><a/><b/><a i='2'/></r>"));
  EXPECT_EQ(m.getTagName(), L"");
  EXPECT_FALSE(m.intoElem());
  EXPECT_FALSE(m.outOfElem());
  ASSERT_TRUE(m.findElem(L"r"));
  ASSERT_TRUE(m.intoElem());
  ASSERT_TRUE(m.findElem(L"a"));
  ASSERT_TRUE(m.findElem(L"a"));
  EXPECT_EQ(m.getAttrib(L"i"), L"2");
  EXPECT_FALSE(m.findElem(L"a"));
  EXPECT_EQ(m.getAttrib(L"i"), L"2");
  ASSERT_TRUE(m.outOfElem());
  EXPECT_EQ(m.getTagName(), L"r");
}

// The index holds 70000 e elements plus r, last and the document entry, giving 70003. The test
// checks that the element after all the siblings is still found with its attribute.
TEST(XmlMarkup, LargeDocumentSpansSeveralBlocks) {
  std::wstring text = L"<r>";
  for (int i = 0; i < 70000; ++i) text += L"<e/>";
  text += L"<last v='ok'/></r>";
  XmlMarkup m;
  ASSERT_TRUE(m.setDoc(text));
  EXPECT_EQ(m.elementCount(), 70003);
  ASSERT_TRUE(m.findElem());
  ASSERT_TRUE(m.intoElem());
  ASSERT_TRUE(m.findElem(L"last"));
  EXPECT_EQ(m.getAttrib(L"v"), L"ok");
}

// The root's text is empty because it has element children. Child indices 3 and -1 are out of
// range and return null, and a missing attribute reads as empty. For the duplicate id on the
// second child, the first value "k2" is kept.
TEST(XmlDocument, BuildsTreeWithTextAndAttributes) {
  XmlDocument doc;
  ASSERT_TRUE(doc.loadFromString(
      L"<StringBundle ver=\"100\"><String id='k1'>Hello</String>"
      L"<String id='k2' id='dup'>a &lt; b</String><Group><Item n='1'/></Group></StringBundle>"));
  const utility::XmlNode* root = doc.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), L"StringBundle");
  EXPECT_EQ(root->getAttribute(L"ver"), L"100");
  EXPECT_EQ(root->text(), L"");
  ASSERT_EQ(root->childCount(), 3);
  EXPECT_EQ(root->child(0)->name(), L"String");
  EXPECT_EQ(root->child(0)->getAttribute(L"id"), L"k1");
  EXPECT_EQ(root->child(0)->text(), L"Hello");
  EXPECT_EQ(root->child(1)->getAttribute(L"id"), L"k2");
  EXPECT_EQ(root->child(1)->text(), L"a < b");
  ASSERT_EQ(root->child(2)->childCount(), 1);
  EXPECT_EQ(root->child(2)->child(0)->getAttribute(L"n"), L"1");
  EXPECT_EQ(root->child(3), nullptr);
  EXPECT_EQ(root->child(-1), nullptr);
  EXPECT_EQ(root->child(0)->getAttribute(L"missing"), L"");
}

// The first load fails with no earlier tree, so `root()` is null. After "<ok/>" loads, the failing
// empty load leaves that tree in place.
TEST(XmlDocument, FailedLoadKeepsEarlierTree) {
  XmlDocument doc;
  EXPECT_FALSE(doc.loadFromString(L"<a><b></a>"));
  EXPECT_EQ(doc.root(), nullptr);
  ASSERT_TRUE(doc.loadFromString(L"<ok/>"));
  EXPECT_FALSE(doc.loadFromString(L""));
  ASSERT_NE(doc.root(), nullptr);
  EXPECT_EQ(doc.root()->name(), L"ok");
}

// ---- hostile input: never an exception, and work in proportion to the text ----

std::wstring repeat(const std::wstring& piece, int times) {
  // Builds large inputs by concatenation; the reserve sizes the buffer once for the final length.
  std::wstring out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Reads everything a caller can read below the cursor's parent.
void readEveryElement(XmlMarkup& m, int depth) {
  // Calls every reader on each element so that any exception from them fails the test. Recursion
  // stops at depth 64 to bound the stack on deeply nested input. `outOfElem` must succeed after
  // each `intoElem` so the loop resumes among the right siblings.
  while (m.findElem()) {
    m.getTagName();
    // Attribute indices are read until the first empty name, which `getAttribName` returns past
    // the last attribute.
    for (int i = 0; !m.getAttribName(i).empty(); ++i) m.getAttrib(m.getAttribName(i));
    m.getAttribs();
    m.getData();
    if (depth < 64 && m.intoElem()) {
      readEveryElement(m, depth + 1);
      ASSERT_TRUE(m.outOfElem());
    }
  }
}

void readEveryNode(const utility::XmlNode& node) {
  // Recurses through the whole XmlDocument tree, touching each child pointer; depth here follows
  // the input's nesting.
  for (int i = 0; i < node.childCount(); ++i) readEveryNode(*node.child(i));
}

struct HostileCase {
  const wchar_t* text;
  bool wellFormed;
  const wchar_t* error;
  // Holds the expected data of the root element, checked only for well-formed inputs.
  const wchar_t* rootData;  // getData of the root when well formed
};

// Lets googletest print the failing case as UTF-8 text instead of raw wide characters.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << utility::wideToUtf8(c.text); }

class XmlHostile : public ::testing::TestWithParam<HostileCase> {};

// No try/catch here on purpose: an exception out of the parser fails the test.
TEST_P(XmlHostile, ParsesWithoutThrowingAndReportsInWords) {
  const std::wstring text = GetParam().text;
  // Offsets run up to one past the end, so `readNode` is also called at the end of the text and
  // beyond it; no token may end past the text.
  for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
    XmlMarkup::Token t = XmlMarkup::readNode(text, pos);
    EXPECT_LE(t.end, text.size());
  }
  XmlMarkup::decodeEntities(text, 0, text.size());

  XmlMarkup m;
  EXPECT_EQ(m.setDoc(text), GetParam().wellFormed);
  EXPECT_EQ(m.getError(), GetParam().error);
  readEveryElement(m, 0);
  // The recursive walk moved the cursor, so it is reset to before the root for the `findElem`
  // below.
  m.resetPos();
  if (GetParam().wellFormed) {
    ASSERT_TRUE(m.findElem());
    EXPECT_EQ(m.getData(), GetParam().rootData);
  }

  XmlDocument doc;
  // XmlDocument must agree with XmlMarkup about well-formedness for the same text.
  EXPECT_EQ(doc.loadFromString(text), GetParam().wellFormed);
  if (doc.root() != nullptr) readEveryNode(*doc.root());
}

// A "<![" prefix cut off before it can be ruled out as "<![CDATA[" reports an unterminated CDATA
// section rather than a bad tag. CDATA sections do not nest, and the first "]]>" ends them. A
// reference without ';' stays literal, even when the ';' follows a comment. Data is empty when the
// root has an element child. One message has no leading word: "tag at offset 3 unterminated".
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlHostile,
    ::testing::Values(
        // Only "<![CDATA[" opens a CDATA section; anything else after "<![" is an error.
        HostileCase{L"<a><![C]]></a>", false, L"Incorrect tag at offset 3", L""},
        HostileCase{L"<r><a><![C]]></a></r>", false, L"Incorrect tag at offset 6", L""},
        HostileCase{L"<a><![CDATA]]></a>", false, L"Incorrect tag at offset 3", L""},
        HostileCase{L"<a><![CDAT[x]]></a>", false, L"Incorrect tag at offset 3", L""},
        HostileCase{L"<a><![CD", false, L"CDATA Section at offset 3 unterminated", L""},
        HostileCase{L"<a><![C", false, L"CDATA Section at offset 3 unterminated", L""},
        HostileCase{L"<a><![CDATA[", false, L"CDATA Section at offset 3 unterminated", L""},
        HostileCase{L"<a><![CDATA[]]]></a>", true, L"", L"]"},
        HostileCase{L"<a><![CDATA[]]></a>", true, L"", L""},
        HostileCase{L"<a>x<![CDATA[]]>]]>y</a>", true, L"", L"x]]>y"},
        HostileCase{L"<a><![CDATA[<![CDATA[]]></a>", true, L"", L"<![CDATA["},
        // References cut short, too long, or at the very end.
        HostileCase{L"<a>&#</a>", true, L"", L"&#"},
        HostileCase{L"<a>&#x</a>", true, L"", L"&#x"},
        HostileCase{L"<a>&#65</a>", true, L"", L"&#65"},
        HostileCase{L"<a>&#65;&</a>", true, L"", L"A&"},
        HostileCase{L"<a>&#xFFFFF;&#9999999;</a>", true, L"", L"\xFFFF&#9999999;"},
        HostileCase{L"<a>&#65<b/>;</a>", true, L"", L""},
        HostileCase{L"<a v='&#65'/>", true, L"", L""},
        HostileCase{L"<a>&#65<!--;-->;</a>", true, L"", L"&#65;"},
        // Markup cut short anywhere.
        HostileCase{L"<", false, L"No root element", L""},
        HostileCase{L"<!", false, L"No root element", L""},
        HostileCase{L"<!-", false, L"No root element", L""},
        HostileCase{L"<![", false, L"No root element", L""},
        HostileCase{L"<a><", false, L"tag at offset 3 unterminated", L""},
        HostileCase{L"<a b='", false, L"No root element", L""},
        HostileCase{L"<a b=", false, L"No root element", L""},
        HostileCase{L"<!DOCTYPE a [<!ENTITY x \"", false, L"No root element", L""},
        HostileCase{L"</a>", false, L"No root element", L""},
        HostileCase{L"<a></a<b>", true, L"", L""},
        HostileCase{L"<a></a", false, L"Element end tag at offset 3 unterminated", L""},
        HostileCase{L"<a>< b='>'</a>", false, L"Incorrect tag name character at offset 3", L""},
        HostileCase{L"<a/ ><b>", false, L"Root element has sibling", L""}));

// The range is half-open, [start, end). 1..5 covers "&lt;" and gives "<", while 1..4 cuts off the
// ';' and leaves "&lt". An end past the text is clipped to the text's end. A start after the end,
// or past the text, gives empty.
TEST(XmlMarkup, EntityDecodingStaysInsideTheGivenRange) {
  const std::wstring text = L"a&lt;b&#66;";
  EXPECT_EQ(XmlMarkup::decodeEntities(text, 1, 5), L"<");
  EXPECT_EQ(XmlMarkup::decodeEntities(text, 1, 4), L"&lt");
  EXPECT_EQ(XmlMarkup::decodeEntities(text, 6, 10), L"&#66");
  EXPECT_EQ(XmlMarkup::decodeEntities(text, 1, 100), L"<bB");  // cut to the text
  EXPECT_EQ(XmlMarkup::decodeEntities(text, 5, 2), L"");
  EXPECT_EQ(XmlMarkup::decodeEntities(text, 50, 60), L"");
  // Reading past the end of the text yields the end kind rather than failing.
  EXPECT_EQ(XmlMarkup::readNode(text, 50).kind, XmlMarkup::kNodeEnd);
}

struct CostShape {
  const char* name;
  // Produces the input for a given count of repeated pieces.
  std::function<std::wstring(int)> make;
};

// The parser counts its work on the index (nodes read, open elements compared, records
// linked or moved): eight times the input must cost no more than eight times the work.
TEST(XmlMarkup, IndexWorkGrowsInProportionToTheInput) {
  // Each shape is parsed at n=1000 and n=8000. The larger run may take at most 8 times the smaller
  // run's steps, and at most 4 steps per character; for example, "<a>" times 8000 is 24000
  // characters, so at most 96000 steps.
  const CostShape shapes[] = {
      {"start tags without end tags", [](int n) { return repeat(L"<a>", n); }},
      {"start tags with a child each, never ended", [](int n) { return repeat(L"<a><b/>", n); }},
      {"one end tag closing every open element",
       [](int n) { return L"<r>" + repeat(L"<a>", n) + L"</r>"; }},
      {"stray end tags under deep nesting",
       [](int n) { return repeat(L"<a>", n) + repeat(L"</b>", n); }},
      {"mismatched names alternating",
       [](int n) { return repeat(L"<a><b>", n) + repeat(L"</a>", n); }},
      {"ended nesting", [](int n) { return repeat(L"<a>", n) + repeat(L"</a>", n); }},
      {"siblings", [](int n) { return L"<r>" + repeat(L"<a>x</a>", n) + L"</r>"; }},
  };
  for (const CostShape& shape : shapes) {
    XmlMarkup small, large;
    const std::wstring smallText = shape.make(1000), largeText = shape.make(8000);
    small.setDoc(smallText);
    large.setDoc(largeText);
    ASSERT_GT(small.indexSteps(), 0u) << shape.name;
    EXPECT_LE(large.indexSteps(), 8 * small.indexSteps())
        << shape.name << ": " << small.indexSteps() << " steps for " << smallText.size()
        << " characters, " << large.indexSteps() << " for " << largeText.size();
    EXPECT_LE(large.indexSteps(), 4 * largeText.size()) << shape.name;
  }
}

// The sizes that took minutes when the work grew with the square of the input; with the
// suite's time limit as the bound, never a timed assertion.
TEST(XmlMarkup, TwoHundredThousandHostilePiecesParseAndKeepEveryElement) {
  const int n = 200000;
  {
    // Each unclosed a hands its children up in turn, so all 200000 end up as direct children of
    // the document, plus the document entry: n+1. The k-th child starts at 3k, since each "<a>" is
    // three characters.
    XmlMarkup m;
    EXPECT_FALSE(m.setDoc(repeat(L"<a>", n)));
    EXPECT_EQ(m.getError(), L"Root element has sibling");
    ASSERT_EQ(m.elementCount(), n + 1);
    // Every unended element has handed its children up: all are children of the document.
    int seen = 0;
    for (int e = m.element(0).firstChild; e != 0; e = m.element(e).nextSibling) {
      ASSERT_EQ(m.element(e).parent, 0);
      ASSERT_EQ(m.element(e).start, 3u * static_cast<std::size_t>(seen));
      ++seen;
    }
    EXPECT_EQ(seen, n);
  }
  {
    // The first "</b>" follows "<r>" and 200000 "<a>" pieces: 3 + 600000 = 600003. Every a then
    // becomes a direct child of r, giving a count of n.
    XmlMarkup m;
    EXPECT_FALSE(m.setDoc(L"<r>" + repeat(L"<a>", n) + repeat(L"</b>", n) + L"</r>"));
    EXPECT_EQ(m.getError(), L"No start tag for end tag 'b' at offset 600003");
    ASSERT_TRUE(m.findElem(L"r"));
    ASSERT_TRUE(m.intoElem());
    int children = 0;
    while (m.findElem(L"a")) ++children;
    EXPECT_EQ(children, n);
  }
  {
    // Unfinished "&#" references, repeated in both the attribute and the content, come back
    // unchanged.
    XmlMarkup m;
    const std::wstring text = L"<a v='" + repeat(L"&#", n) + L"'>" + repeat(L"&#", n) + L"</a>";
    ASSERT_TRUE(m.setDoc(text));
    ASSERT_TRUE(m.findElem());
    EXPECT_EQ(m.getData(), repeat(L"&#", n));
    EXPECT_EQ(m.getAttrib(L"v"), repeat(L"&#", n));
  }
  {
    // XmlDocument reports its failure through `lastError`; the start tag named is the last "<a>",
    // at 3 + 3×199999 = 600000.
    XmlDocument doc;
    EXPECT_FALSE(doc.loadFromString(L"<r>" + repeat(L"<a>", n) + L"</r>"));
    EXPECT_EQ(doc.lastError(), L"End tag 'r' at offset 600004 does not match start tag 'a' at offset 600000");
  }
}

}  // namespace
