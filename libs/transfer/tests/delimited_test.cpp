// CSV and Markdown, byte for byte.
#include <gtest/gtest.h>

#include "qv/transfer/csv.h"
#include "qv/transfer/markdown.h"

using namespace qv;
using namespace qv::transfer;

namespace {

std::vector<ColumnMeta> delimited_columns(std::vector<std::string> names) {
  std::vector<ColumnMeta> out;
  for (auto& n : names) out.push_back(ColumnMeta{n, "text", 25, ValueClass::Text, std::nullopt});
  return out;
}

std::string run_delimited(ExportWriter& w, const std::vector<ColumnMeta>& cols, const std::vector<Row>& rows) {
  StringSink out;
  EXPECT_TRUE(w.write_header(cols, out));
  for (const auto& r : rows) EXPECT_TRUE(w.write_row(r, out));
  EXPECT_TRUE(w.finish(out));
  return out.text;
}

WriterSettings csv_settings(char delimiter, bool header, bool guard, std::string eol = "\n") {
  WriterSettings s;
  s.delimiter = delimiter;
  s.header = header;
  s.escape_formulas = guard;
  s.line_ending = std::move(eol);
  return s;
}

const Cell kNull = std::nullopt;

}  // namespace

TEST(CsvTest, Fields) {
  struct Case {
    std::string text;
    char delimiter;
    bool guard;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"a;b", ';', false, "\"a;b\""},
      {"a,b", ';', false, "a,b"},
      {"a,b", ',', false, "\"a,b\""},
      {"\"", ',', false, "\"\"\"\""},
      {"", ',', false, "\"\""},
      {" padded ", ',', false, " padded "},
      {"line\nbreak", ',', false, "\"line\nbreak\""},
      {"cr\rx", ',', false, "\"cr\rx\""},
      {"=1+2", ',', true, "'=1+2"},
      {"-5", ',', true, "-5"},
      {"-0.0001", ',', true, "-0.0001"},
      {"+1.5e-3", ',', true, "+1.5e-3"},
      {"-", ',', true, "'-"},
      {"-5 ", ',', true, "'-5 "},
      {"-1+2", ',', true, "'-1+2"},
      {"\r=x", ',', true, "\"'\r=x\""},
      {" lead", ',', true, "' lead"},
      {"\tx", ',', true, "'\tx"},
      {"@x", ',', true, "'@x"},
      {"+7 123", ',', true, "'+7 123"},
      {"=a,b", ',', true, "\"'=a,b\""},
      {"=1+2", ',', false, "=1+2"},
      {"'quoted", ',', true, "'quoted"},
      {"a=1", ',', true, "a=1"},
      {"", ',', true, "\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_csv_field(out, c.text, c.delimiter, c.guard);
    EXPECT_EQ(out, c.written) << c.text;
  }
}

TEST(CsvTest, NullAndEmptyStayApartAndLineBreaksStayInside) {
  CsvWriter w(csv_settings(',', true, false, "\r\n"));
  auto text = run_delimited(w, delimited_columns({"a", "b", "c"}),
                            {{std::string("x"), kNull, std::string("y")},
                             {std::string("x"), std::string(""), std::string("y")},
                             {std::string("1\n2"), kNull, kNull},
                             {}});
  EXPECT_EQ(text, "a,b,c\r\nx,,y\r\nx,\"\",y\r\n\"1\n2\",,\r\n\r\n");
}

TEST(CsvTest, HeaderOptionAndNoRows) {
  CsvWriter off(csv_settings(',', false, false));
  EXPECT_EQ(run_delimited(off, delimited_columns({"a", "b"}), {{std::string("1"), std::string("2")}}), "1,2\n");
  CsvWriter on(csv_settings('\t', true, true));
  EXPECT_EQ(run_delimited(on, delimited_columns({"=name", "b"}), {}), "'=name\tb\n");
  CsvWriter none(csv_settings(',', true, false));
  EXPECT_EQ(run_delimited(none, {}, {}), "\n");
}

TEST(MarkdownTest, CellEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a|b", "a\\|b"},
      {"back\\slash", "back\\\\slash"},
      {"x\r\ny", "x<br>y"},
      {"x\r\ry", "x<br><br>y"},
      {"x\n\ny", "x<br><br>y"},
      {"*not* _touched_", "*not* _touched_"},
      {"<xml>&amp;</xml>", "&lt;xml&gt;&amp;amp;&lt;/xml&gt;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_markdown_cell(in), out) << in;
}

TEST(MarkdownTest, Table) {
  MarkdownWriter w("\n");
  auto text = run_delimited(w, delimited_columns({"a", "b|c"}),
                            {{std::string("1"), kNull}, {std::string(""), std::string("x\ry")}});
  EXPECT_EQ(text, "| a | b\\|c |\n| --- | --- |\n| 1 | _null_ |\n|  | x<br>y |\n");
  MarkdownWriter crlf("\r\n");
  EXPECT_EQ(run_delimited(crlf, delimited_columns({"a"}), {}), "| a |\r\n| --- |\r\n");
}

// A binary column's bare hexadecimal digits are marked as bytes; the bits of
// a kind that writes a BIT as "101" are not, nor is a value written with its
// subtype, which no "\x" in front could make bytes again.
TEST(CsvTest, BinaryValuesAreMarkedOnlyWhereTheirTextIsBareHex) {
  const std::vector<ColumnMeta> cols = {ColumnMeta{"b", "varbinary", 0, ValueClass::Binary, std::nullopt},
                                        ColumnMeta{"bits", "BIT", 0, ValueClass::Binary, std::nullopt}};
  struct Case {
    const char* name;
    bool bit_strings, subtyped;
    Row row;
    std::string csv;
  };
  const Case cases[] = {
      {"bare hex", false, false, {std::string("C4CA"), std::string("05")}, "\\xC4CA,\\x05\n"},
      {"already marked", false, false, {std::string("\\xc4"), kNull}, "\\xc4,\n"},
      {"bits", true, false, {std::string("C4CA"), std::string("101")}, "\\xC4CA,101\n"},
      {"with a subtype",
       false,
       true,
       {std::string("Binary(0x4, AQID)"), std::string("Binary(0x0, )")},
       "\"Binary(0x4, AQID)\",\"Binary(0x0, )\"\n"},
  };
  for (const auto& c : cases) {
    WriterSettings s = csv_settings(',', false, false);
    s.bit_strings = c.bit_strings;
    s.subtyped_binary = c.subtyped;
    CsvWriter w(s);
    EXPECT_EQ(run_delimited(w, cols, {c.row}), c.csv) << c.name;
  }
}
