// JSON, XML and HTML, byte for byte.
#include <gtest/gtest.h>

#include "qv/core/json.h"
#include "qv/transfer/html.h"
#include "qv/transfer/json.h"
#include "qv/transfer/xml.h"

using namespace qv;
using namespace qv::transfer;

namespace {

ColumnMeta doc_column(std::string name, ValueClass c = ValueClass::Text) {
  return ColumnMeta{std::move(name), "t", 0, c, std::nullopt};
}

std::string run_document(ExportWriter& w, const std::vector<ColumnMeta>& cols, const std::vector<Row>& rows) {
  StringSink out;
  EXPECT_TRUE(w.write_header(cols, out));
  for (const auto& r : rows) EXPECT_TRUE(w.write_row(r, out));
  EXPECT_TRUE(w.finish(out));
  return out.text;
}

Cell t(std::string s) { return Cell(std::move(s)); }
const Cell kNullCell = std::nullopt;

}  // namespace

TEST(JsonTest, Keys) {
  EXPECT_EQ(unique_json_keys({"a", "a", "a_2"}), (std::vector<std::string>{"a", "a_3", "a_2"}));
  EXPECT_EQ(unique_json_keys({"x", "x", "x"}), (std::vector<std::string>{"x", "x_2", "x_3"}));
  EXPECT_EQ(unique_json_keys({"", ""}), (std::vector<std::string>{"", "_2"}));
}

TEST(JsonTest, NumbersAreBareOnlyWhenTheyAreJsonNumbers) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},    {"-0.5e3", true}, {"1.50", true}, {"0", true}, {"007", false}, {"1.", false},
      {"NaN", false}, {"+1", false},    {".5", false},  {"", false}, {"1e", false},  {"Infinity", false},
  };
  for (const auto& [text, bare] : cases) {
    JsonWriter w("\n");
    auto out = run_document(w, {doc_column("n", ValueClass::Number)}, {{t(text)}});
    std::string value;
    if (bare) value = text;
    else write_json_string(text, value);
    EXPECT_EQ(out, "[\n{\"n\":" + value + "}\n]\n") << text;
  }
}

TEST(JsonTest, Document) {
  JsonWriter w("\n");
  auto out = run_document(w, {doc_column("id", ValueClass::Number), doc_column("name")},
                          {{t("1"), kNullCell}, {t("2"), t("42"), t("extra")}, {t("3")}});
  EXPECT_EQ(out, "[\n{\"id\":1,\"name\":null},\n{\"id\":2,\"name\":\"42\",\"2\":\"extra\"},\n{\"id\":3}\n]\n");
  JsonWriter empty("\r\n");
  EXPECT_EQ(run_document(empty, {doc_column("a")}, {}), "[\r\n\r\n]\r\n");
}

TEST(JsonTest, StringEscapes) {
  // Keys and values alike: control characters escaped, valid UTF-8 kept,
  // invalid bytes repaired so the file stays valid JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("q\"b\\t\tn\nr\rf\fb\bc\x01/\x7F\xC3\xA9", 20),
       "\"q\\\"b\\\\t\\tn\\nr\\rf\\fb\\bc\\u0001/\x7F\xC3\xA9\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& [text, json] : cases) {
    JsonWriter w("\n");
    EXPECT_EQ(run_document(w, {doc_column(text)}, {{t(text)}}), "[\n{" + json + ":" + json + "}\n]\n");
  }
}

TEST(XmlTest, Escapes) {
  EXPECT_EQ(escape_xml("a&b<c>\"d'\r\n\t", false), "a&amp;b&lt;c&gt;&quot;d&apos;&#13;\n\t");
  EXPECT_EQ(escape_xml("a\r\n\t", true), "a&#13;&#10;&#9;");
  EXPECT_EQ(escape_xml(std::string("x\x01y\xEF\xBF\xBE", 6), true), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(XmlTest, ElementNames) {
  for (const char* ok : {"a", "_x", "A1-b.c_d"}) EXPECT_TRUE(is_xml_element_name(ok)) << ok;
  for (const char* no : {"", "1a", "a b", "ns:a", "-a", "\xC3\xA9t\xC3\xA9"})
    EXPECT_FALSE(is_xml_element_name(no)) << no;
}

TEST(XmlTest, Document) {
  XmlWriter w("\n");
  auto out = run_document(w, {doc_column("id"), doc_column("two words"), doc_column("1st"), doc_column("id")},
                          {{t("<1>"), t("a\r\nb"), kNullCell, t("")},
                           {t(std::string("\x01z", 2)), kNullCell, t("x"), kNullCell, t("more")}});
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n"
            "<row><id>&lt;1&gt;</id><column name=\"two words\">a&#13;\nb</column><id></id></row>\n"
            "<row><id encoding=\"hex\">017a</id><column name=\"1st\">x</column><column name=\"\">more</column></row>\n"
            "</rows>\n");
  XmlWriter empty("\r\n");
  EXPECT_EQ(run_document(empty, {doc_column("a")}, {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<rows>\r\n</rows>\r\n");
}

TEST(XmlTest, CharactersXmlCannotCarryGoHex) {
  EXPECT_TRUE(xml_can_carry("tab\there \xF0\x9F\x98\x80"));
  EXPECT_FALSE(xml_can_carry(std::string("nul\0", 4)));
  EXPECT_FALSE(xml_can_carry("\xEF\xBF\xBF"));  // U+FFFF
  EXPECT_FALSE(xml_can_carry("\xC3"));          // cut UTF-8
}

TEST(HtmlTest, Document) {
  EXPECT_EQ(kHtmlHead.size(), 197u);
  EXPECT_EQ(escape_html("<b>&\"'\n"), "&lt;b&gt;&amp;&quot;&#39;\n");
  HtmlWriter w("\r\n");
  auto out = run_document(w, {doc_column("a<"), doc_column("b")}, {{t("<i>x</i>"), kNullCell}});
  EXPECT_EQ(out, std::string(kHtmlHead) +
                     "\r\n<tr><th>a&lt;</th><th>b</th></tr>\r\n"
                     "<tr><td>&lt;i&gt;x&lt;/i&gt;</td><td class=\"null\"></td></tr>\r\n"
                     "</table></body></html>\r\n");
  EXPECT_EQ(out.substr(0, 16), "<!doctype html>\n");
  HtmlWriter empty("\n");
  EXPECT_EQ(run_document(empty, {doc_column("a")}, {}),
            std::string(kHtmlHead) + "\n<tr><th>a</th></tr>\n</table></body></html>\n");
}
