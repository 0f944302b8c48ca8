// INSERT scripts: every literal kind, its refusals, statement batching and
// the marker column of a dump row.
#include <algorithm>

#include <gtest/gtest.h>

#include "qv/transfer/insert.h"

using namespace qv;
using namespace qv::transfer;

namespace {

struct LiteralCase {
  std::string text;
  LiteralKind kind;
  std::string written;  // empty: refused with `refusal`
  std::string refusal;
};

const std::string kNotNumber = "a value the driver called a number is not one";
const std::string kNotBackslashHex = "a value the driver called binary is not \\x and hexadecimal";
const std::string kNotHex = "a value the driver called binary is not hexadecimal";
const std::string kZero = "a value holds a zero byte, which ends an SQL statement rather than sitting inside one";

Cell c(std::string s) { return Cell(std::move(s)); }

}  // namespace

TEST(InsertLiteralTest, Kinds) {
  using K = LiteralKind;
  const std::vector<LiteralCase> cases = {
      {"a\\b", K::EscapeText, "E'a\\\\b'", ""},
      {"it's", K::EscapeText, "'it''s'", ""},
      {"it's a\\b", K::EscapeText, "E'it''s a\\\\b'", ""},
      {"a\\b'", K::PlainText, "'a\\b'''", ""},
      {"a\\b", K::BackslashText, "'a\\\\b'", ""},
      {"it's\r\nx\\r\ny", K::BackslashText, "'it''s\\r\\nx\\\\r\\ny'", ""},
      {"it's\r\nx\\\r", K::CharCodeText, "'it''s' || char(13) || '\nx\\' || char(13) || ''", ""},
      {"it's", K::NationalText, "N'it''s'", ""},
      {"42", K::BareNumber, "42", ""},
      {"-1.5e-3", K::BareNumber, "-1.5e-3", ""},
      {".5", K::BareNumber, ".5", ""},
      {"1e400", K::BareNumber, "1e400", ""},
      {"inf", K::BareNumber, "9e999", ""},
      {"-inf", K::BareNumber, "-9e999", ""},
      {"0x1F", K::BareNumber, "", kNotNumber},
      {"1,5", K::BareNumber, "", kNotNumber},
      {"NaN", K::BareNumber, "", kNotNumber},
      {"+inf", K::BareNumber, "", kNotNumber},
      {"", K::BareNumber, "", kNotNumber},
      {"1-2", K::BareNumber, "", kNotNumber},
      {"e5", K::BareNumber, "", kNotNumber},
      {"\\x00ff", K::BackslashHex, "x'00ff'", ""},
      {"\\x", K::BackslashHex, "x''", ""},
      {"\\x0", K::BackslashHex, "", kNotBackslashHex},
      {"00ff", K::BackslashHex, "", kNotBackslashHex},
      {"\\x0g", K::BackslashHex, "", kNotBackslashHex},
      {"0aFF", K::PlainHex, "0x0aFF", ""},
      {"", K::PlainHex, "0x", ""},
      {"ABC", K::PlainHex, "", kNotHex},
      {"2024-01-02", K::BareToken, "2024-01-02", ""},
      {"10:30", K::BareToken, "10:30", ""},
      {"1; drop table t", K::BareToken, "",
       "a column marked as an unquoted token holds \"1; drop table t\", which is not one -- writing it would put "
       "a second statement in the file"},
      {"a \"b\"\n", K::BareToken, "",
       "a column marked as an unquoted token holds \"a \\\"b\\\"\\n\", which is not one -- writing it would put "
       "a second statement in the file"},
  };
  for (const auto& lc : cases) {
    std::string out;
    auto r = append_literal(out, lc.text, lc.kind);
    if (lc.refusal.empty()) {
      ASSERT_TRUE(r) << lc.text;
      EXPECT_EQ(out, lc.written) << lc.text;
    } else {
      ASSERT_FALSE(r) << lc.text;
      EXPECT_EQ(r.error(), (OutputError{OutputErrorKind::InvalidData, lc.refusal})) << lc.text;
    }
  }
}

TEST(InsertLiteralTest, ZeroByteWrittenWhereTheServerReadsItAndRefusedElsewhere) {
  const std::string zero("a\0b", 3);
  for (auto [k, written] : {std::pair{LiteralKind::BackslashText, std::string("'a\\0b'")},
                            std::pair{LiteralKind::CharCodeText, std::string("'a' || char(0) || 'b'")}}) {
    std::string out;
    ASSERT_TRUE(append_literal(out, zero, k));
    EXPECT_EQ(out, written);
  }
  for (auto k : {LiteralKind::EscapeText, LiteralKind::PlainText, LiteralKind::NationalText, LiteralKind::BareNumber,
                 LiteralKind::BareToken}) {
    std::string out;
    auto r = append_literal(out, zero, k);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kZero);
  }
  std::string out;
  EXPECT_FALSE(append_literal(out, zero, LiteralKind::PlainHex));  // refused as not hexadecimal
  EXPECT_EQ(append_literal(out, zero, LiteralKind::PlainHex).error().message, kNotHex);
}

TEST(InsertWriterTest, StatementsOfSeveralRows) {
  InsertWriter w("t", {"a", "b"}, {}, LiteralKind::PlainText, "\n", 2);
  StringSink out;
  ASSERT_TRUE(w.write_header({}, out));
  EXPECT_EQ(out.text, "");
  ASSERT_TRUE(w.write_row({c("1"), c("x")}, out));
  ASSERT_TRUE(w.write_row({c("2"), std::nullopt}, out));
  ASSERT_TRUE(w.write_row({c("3"), c("it's")}, out));
  ASSERT_TRUE(w.finish(out));
  EXPECT_EQ(out.text,
            "insert into t (a, b) values\n  ('1', 'x'),\n  ('2', null);\n"
            "insert into t (a, b) values\n  ('3', 'it''s');\n");
  auto closed = out.text;
  ASSERT_TRUE(w.finish(out));  // nothing open: nothing more
  EXPECT_EQ(out.text, closed);
}

// A statement takes rows up to its rows per statement only while it stays
// within kStatementBytes, its ";" included; a row that would take it past
// begins the next one, and a row larger than that stands alone.
TEST(InsertWriterTest, AStatementStopsBeforeItWouldPassItsSize) {
  const std::string head = "insert into t (a) values\n";
  // Two rows of texts of n1 and n2 letters: the head, each "  ('...')", the
  // ",\n" between them and the ";".
  const std::size_t n1 = 1000, fits = kStatementBytes - head.size() - (n1 + 6) - 2 - 6 - 1;
  struct Case {
    std::vector<std::size_t> texts;
    std::vector<std::size_t> rows_per_statement;
  };
  const std::vector<Case> cases = {
      {{n1, fits, 1}, {2, 1}},
      {{n1, fits + 1, 1}, {1, 2}},
      {{1, kStatementBytes + 10, 1, 1}, {1, 1, 2}},
  };
  for (const auto& cs : cases) {
    InsertWriter w("t", {"a"}, {}, LiteralKind::PlainText, "\n", 1000);
    StringSink out;
    for (std::size_t n : cs.texts) ASSERT_TRUE(w.write_row({c(std::string(n, 'x'))}, out));
    ASSERT_TRUE(w.finish(out));
    std::vector<std::size_t> rows;
    for (std::size_t at = 0; at < out.text.size();) {
      ASSERT_EQ(out.text.compare(at, head.size(), head), 0) << at;
      auto end = out.text.find(";\n", at);
      ASSERT_NE(end, std::string::npos);
      std::string statement = out.text.substr(at, end + 1 - at);
      rows.push_back(static_cast<std::size_t>(std::count(statement.begin(), statement.end(), '(')) - 1);
      if (rows.back() > 1) EXPECT_LE(statement.size(), kStatementBytes);
      at = end + 2;
    }
    EXPECT_EQ(rows, cs.rows_per_statement) << cs.texts[1];
  }
}

TEST(InsertWriterTest, OneRowPerStatementAndPreamble) {
  InsertWriter w("\"s\".\"t\"", {"\"a\""}, {"set x = 1", "set y = 2"}, LiteralKind::EscapeText, "\r\n", 1);
  StringSink out;
  ASSERT_TRUE(w.write_header({}, out));
  ASSERT_TRUE(w.write_row({c("a\\b")}, out));
  ASSERT_TRUE(w.write_row({c("b")}, out));
  ASSERT_TRUE(w.finish(out));
  EXPECT_EQ(out.text,
            "set x = 1;\r\nset y = 2;\r\n"
            "insert into \"s\".\"t\" (\"a\") values\r\n  (E'a\\\\b');\r\n"
            "insert into \"s\".\"t\" (\"a\") values\r\n  ('b');\r\n");
}

TEST(InsertWriterTest, ARefusedRowWritesNothingAndLeavesTheStatementOpen) {
  InsertWriter w("t", {"a", "b"}, {}, LiteralKind::BareNumber, "\n", 10);
  StringSink out;
  ASSERT_TRUE(w.write_row({c("1"), c("2")}, out));
  auto before = out.text;
  auto wide = w.write_row({c("1"), c("2"), c("3")}, out);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message, "this INSERT script names 2 columns and the row carries 3 values");
  auto bad = w.write_row({c("3"), c("x")}, out);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, kNotNumber);
  std::vector<LiteralKind> one{LiteralKind::PlainText};
  Row row{c("1"), c("2")};
  auto narrow = w.write_insert_row(row, &one, out);
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().message, "the literal kinds and the values of this row are not the same width");
  EXPECT_EQ(out.text, before);
  ASSERT_TRUE(w.write_row({c("5"), std::nullopt}, out));
  ASSERT_TRUE(w.finish(out));
  EXPECT_EQ(out.text, "insert into t (a, b) values\n  (1, 2),\n  (5, null);\n");
}

TEST(InsertWriterTest, DumpRowsByTheirMarker) {
  std::vector<LiteralKind> kinds;
  Row wrong{c("1"), c("2"), c("3"), c("ix")};
  auto w = split_dump_row(wrong, kinds);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "this dump row carries 3 values and a marker for 2");
  EXPECT_EQ(split_dump_row(Row{}, kinds).error().message, "a dump row carries no marker column at all");
  EXPECT_EQ(split_dump_row(Row{c("1"), std::nullopt}, kinds).error().message,
            "the marker column of a dump row is null");

  Row row{c("7"), c("0aff"), c("it's"), c("ixq")};
  auto values = split_dump_row(row, kinds);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), 3u);
  EXPECT_EQ(kinds, (std::vector<LiteralKind>{LiteralKind::BareNumber, LiteralKind::PlainHex, LiteralKind::PlainText}));
  Row letters{c("1"), c("1"), c("1"), c("1"), c("1"), c("1"), c("1"), c("1"), c("1"), c("1"), c("breikux\xC3\xA9tc")};
  ASSERT_TRUE(split_dump_row(letters, kinds));
  EXPECT_EQ(kinds,
            (std::vector<LiteralKind>{LiteralKind::BackslashHex, LiteralKind::BareNumber, LiteralKind::BackslashText,
                                      LiteralKind::BareNumber, LiteralKind::BareToken, LiteralKind::NationalText,
                                      LiteralKind::PlainHex, LiteralKind::PlainText, LiteralKind::PlainText,
                                      LiteralKind::CharCodeText}));

  InsertWriter dump("t", {"a", "b", "c"}, {}, LiteralKind::PlainText, "\n", 100);
  StringSink out;
  ASSERT_TRUE(split_dump_row(row, kinds));
  ASSERT_TRUE(dump.write_insert_row(*split_dump_row(row, kinds), &kinds, out));
  ASSERT_TRUE(dump.finish(out));
  EXPECT_EQ(out.text, "insert into t (a, b, c) values\n  (7, 0x0aff, 'it''s');\n");
  EXPECT_EQ(terminate_statements({"a", "b"}, "\r\n"), "a;\r\nb;\r\n");
}
