// The pieces that need no file: cell texts, value classes, LIKE escaping,
// plan trees and edit statements.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qv/driver-sqlite/sqlite.h"

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::sqlite;

TEST(RealText, ShortestFormsAndWholeNumbers) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {100, "100.0"},
      {0.0000001, "0.0000001"},
      {1e25, "1e25"},
      {1.2345e-20, "1.2345e-20"},
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e24, "1e24"},
      {1e23, "100000000000000000000000.0"},
      {-1e-7, "-0.0000001"},
      {-1e25, "-1e25"},
      {123456789012345678.0, "123456789012345680.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_text(c.v), c.text) << c.v;
}

TEST(ValueClass, DeclaredTypes) {
  struct Case {
    std::optional<std::string_view> decl;
    ValueClass cls;
  } cases[] = {
      {std::nullopt, ValueClass::Other},
      {"", ValueClass::Number},
      {"INTEGER", ValueClass::Number},
      {"bigint", ValueClass::Number},
      {"POINT", ValueClass::Number},
      {"NVARCHAR(10)", ValueClass::Text},
      {"clob", ValueClass::Text},
      {"text", ValueClass::Text},
      {"BLOB", ValueClass::Binary},
      {"DATETIME", ValueClass::Temporal},
      {"timestamp", ValueClass::Temporal},
      {"REAL", ValueClass::Number},
      {"BOOLEAN", ValueClass::Number},
      {"JSON", ValueClass::Number},
      {"date", ValueClass::Temporal},
      // The first matching row decides: "INT" is found before "TIME".
      {"INTERVALTIME", ValueClass::Number},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value_class_of_declared_type(c.decl), c.cls) << (c.decl ? std::string(*c.decl) : "none");
}

// What a column of numeric affinity keeps of a number text: the same number,
// or a double of fewer digits, which a load refuses rather than write.
TEST(ValueClass, NumbersAColumnKeepsOtherwise) {
  struct Case {
    const char* text;
    std::optional<std::string_view> declared;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"-12345678901234.123456", "decimal(20,6)", "-12345678901234.123"},
      {"-12345678901234.123456", "text", std::nullopt},
      {"-12345678901234.123456", std::nullopt, std::nullopt},
      {"-12345678901234.123456", "blob", std::nullopt},
      {"12.500000", "numeric", std::nullopt},
      {"0.000001", "numeric", std::nullopt},
      {"0.1", "real", std::nullopt},
      {"9223372036854775807", "integer", std::nullopt},
      {"-9223372036854775808", "bigint", std::nullopt},
      {"9223372036854775808", "integer", "9223372036854776000.0"},
      {"12345678901234567", "real", "12345678901234568.0"},
      {"12345678901234567", "numeric", std::nullopt},
      {"1e400", "double", "inf"},
      {"  42 ", "numeric", std::nullopt},
      {"x42", "numeric", std::nullopt},
      {"2024-01-01", "date", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(number_kept_otherwise(c.text, c.declared), c.kept) << c.text;
}

TEST(CellText, BlobsAndInvalidUtf8) {
  EXPECT_EQ(blob_text(std::string("\x00\xff", 2)), "\\x00ff");
  EXPECT_EQ(blob_text(""), "\\x");
  EXPECT_EQ(utf8_lossy("plain é €"), "plain é €");
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A sequence cut short is one replacement; an overlong form is refused.
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Surrogates are not UTF-8.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Each invalid sequence is one replacement for the longest start of a valid
// one it holds, or for its first byte alone; the bytes after it are read again.
TEST(CellText, InvalidUtf8IsReplacedByItsLongestValidStart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98x", r + "x"},
      {"\xF0\x9Fx", r + "x"},
      {"\xF0x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xF0\x80\x80\x80", r + r + r + r},  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xF5\x80", r + r},
      {"\xE0\x80\x80", r + r + r},  // overlong
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xE2\x82x\xE2", r + "x" + r},
      {"\xC2", r},
      {"\xC2\x41", r + "A"},
      {"\xC2\xA9\x80", "\xC2\xA9" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(Catalogue, LikeEscapingAndDetail) {
  EXPECT_EQ(escape_like("a_b"), "a\\_b");
  EXPECT_EQ(escape_like("50%"), "50\\%");
  EXPECT_EQ(escape_like("a\\b"), "a\\\\b");
  EXPECT_EQ(escape_like(""), "");
  EXPECT_EQ(relation_detail(true, true), "without rowid, strict");
  EXPECT_EQ(relation_detail(true, false), "without rowid");
  EXPECT_EQ(relation_detail(false, true), "strict");
  EXPECT_EQ(relation_detail(false, false), std::nullopt);
}

TEST(Plan, ObjectsOfDetails) {
  struct Case {
    const char* detail;
    std::optional<std::string> object;
  } cases[] = {
      {"SCAN CONSTANT ROW", "CONSTANT"},
      {"SEARCH orders USING INDEX ix (id=?)", "orders"},
      {"SCAN t", "t"},
      {"USE TEMP B-TREE FOR ORDER BY", std::nullopt},
      {"SCAN ", std::nullopt},
      {"scan t", std::nullopt},
      {"SEARCH   spaced x", "spaced"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_object(c.detail), c.object) << c.detail;
}

TEST(Plan, Trees) {
  // One top-level step is the root.
  auto one = build_plan({{2, 0, "SCAN t"}});
  EXPECT_EQ(one.label, "SCAN t");
  EXPECT_EQ(one.object, "t");
  // Two become the children of a "query plan" root; children follow parents.
  auto two = build_plan({{2, 0, "SCAN a"}, {3, 0, "SEARCH b USING INDEX x (k=?)"}, {4, 3, "CHILD"}});
  EXPECT_EQ(two.label, "query plan");
  EXPECT_EQ(two.object, std::nullopt);
  ASSERT_EQ(two.children.size(), 2u);
  EXPECT_EQ(two.children[1].object, "b");
  ASSERT_EQ(two.children[1].children.size(), 1u);
  EXPECT_EQ(two.children[1].children[0].label, "CHILD");
  auto none = build_plan({});
  EXPECT_EQ(none.label, "query plan");
  EXPECT_TRUE(none.children.empty());
}

namespace {
EditableResult people() {
  EditableResult r;
  r.relation = "\"main\".\"people\"";
  r.key = {0};
  r.columns = {ColumnEdit{0, 0, "id", true, std::nullopt}, ColumnEdit{1, 0, "name", true, std::nullopt},
               ColumnEdit{2, 0, "a\"b", true, std::nullopt}};
  return r;
}
CellEdit cell(std::uint32_t col, Cell value, bool expression = false) {
  CellEdit c;
  c.column = col;
  c.value = std::move(value);
  c.expression = expression;
  return c;
}
}  // namespace

TEST(EditStatements, RenderedRows) {
  auto r = people();
  const std::string ret = " returning \"id\", \"name\", \"a\"\"b\"";
  RowEdit upd{1, EditAction::Update, {"7"}, {cell(1, "x"), cell(2, std::nullopt, true), cell(2, "now()", true)}};
  upd.cells[0].compare = true;
  upd.cells[0].old = std::nullopt;
  auto u = render_row_statement(r, upd);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->sql,
            "update \"main\".\"people\" set \"name\" = ?1, \"a\"\"b\" = null, \"a\"\"b\" = now() where "
            "\"id\" = ?2 and \"name\" is ?3" +
                ret);
  EXPECT_EQ(u->params, (std::vector<Cell>{"x", "7", std::nullopt}));

  EXPECT_FALSE(render_row_statement(r, RowEdit{2, EditAction::Update, {"7"}, {}}));

  auto ins = render_row_statement(r, RowEdit{3, EditAction::Insert, {}, {cell(1, "y"), cell(2, "1+1", true)}});
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->sql, "insert into \"main\".\"people\" (\"name\", \"a\"\"b\") values (?1, ?2)" + ret);
  EXPECT_EQ(ins->params, (std::vector<Cell>{"y", "1+1"}));
  auto empty = render_row_statement(r, RowEdit{4, EditAction::Insert, {}, {}});
  EXPECT_EQ(empty->sql, "insert into \"main\".\"people\" default values" + ret);

  auto del = render_row_statement(r, RowEdit{5, EditAction::Delete, {"9"}, {}});
  EXPECT_EQ(del->sql, "delete from \"main\".\"people\" where \"id\" = ?1" + ret);
  EXPECT_EQ(del->params, (std::vector<Cell>{"9"}));
}

TEST(EditStatements, InlinedParameters) {
  std::vector<Cell> p{"it's", std::nullopt};
  struct Case {
    const char* sql;
    const char* out;
  } cases[] = {
      {"a = ?1 and b is ?2", "a = 'it''s' and b is null"},
      {"\"?1\" = '?2' and ?1", "\"?1\" = '?2' and 'it''s'"},
      {"? ?0 ?3 ?12", "? ?0 ?3 ?12"},
      {"'unclosed ?1", "'unclosed ?1"},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_parameters(c.sql, p), c.out) << c.sql;
}
