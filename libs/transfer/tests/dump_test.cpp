// The dump file's text: its exact bytes for a small plan, how rows are
// grouped into statements, the marker's refusals and what reaches the file
// and when.
#include <gtest/gtest.h>

#include "qv/transfer/dump.h"

using namespace qv;
using namespace qv::transfer;

namespace {

WriterSettings dump_settings() {
  WriterSettings s;
  s.line_ending = "\n";
  s.rows_per_statement = 1000;
  s.header = true;
  return s;
}

driver::DumpRelation dump_relation(std::string name, std::vector<std::string> columns, std::string create,
                                   std::uint8_t form = driver::kMarkerColumn,
                                   std::optional<std::uint64_t> cap = std::nullopt) {
  driver::DumpRelation r;
  // The statement name is where the source connection reads the relation;
  // a dump never writes it.
  r.relation = "\"source_db\"." + name;
  r.name = std::move(name);
  r.columns = std::move(columns);
  r.create_sql = std::move(create);
  r.row_form = form;
  r.row_limit = cap;
  return r;
}

Row dump_cells(std::vector<std::optional<std::string>> v) { return Row(v.begin(), v.end()); }

// The number of rows in each INSERT statement of a file, in order.
std::vector<std::size_t> statement_sizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find('\n', from);
    std::string line = text.substr(from, end - from);
    if (line.starts_with("insert into ")) sizes.push_back(0);
    else if (line.starts_with("  (")) ++sizes.back();
    from = end + 1;
  }
  return sizes;
}

}  // namespace

TEST(DumpSinkTest, TwoRelationsMakeTheNineLineFile) {
  StringSink file;
  DumpCounts counts;
  {
    DumpSink sink(file, dump_settings());
    ASSERT_TRUE(sink.write_preamble({}));
    ASSERT_TRUE(sink.begin_relation(dump_relation("t1", {"a", "b"}, "create table t1 (a integer, b text)")));
    ASSERT_TRUE(sink.write_dump_row(dump_cells({"1", "x", "it"})));
    ASSERT_TRUE(sink.write_dump_row(dump_cells({"2", std::nullopt, "in"})));
    ASSERT_TRUE(sink.begin_relation(dump_relation("t2", {"c"}, "create table t2 (c integer)")));
    auto done = sink.finish();
    ASSERT_TRUE(done) << done.error().message;
    counts = *done;
  }
  const std::string expected =
      "create table t1 (a integer, b text);\n"
      "\n"
      "insert into t1 (a, b) values\n"
      "  (1, 'x'),\n"
      "  (2, null);\n"
      "\n"
      "create table t2 (c integer);\n"
      "\n"
      "\n";
  EXPECT_EQ(file.text, expected);
  EXPECT_EQ(counts, (DumpCounts{2, 2, expected.size()}));
}

// The rows go where the create statement puts the table: into the
// relation's own name, never into the database the dump was read from.
TEST(DumpSinkTest, TheInsertsNameTheRelationsOwnNameNotWhereItWasRead) {
  StringSink file;
  DumpSink sink(file, dump_settings());
  auto relation = dump_relation("`t`", {"`a`"}, "CREATE TABLE `t` (`a` int)");
  relation.relation = "`shop`.`t`";
  relation.qualified = "`shop`.`t`";
  ASSERT_TRUE(sink.begin_relation(relation));
  ASSERT_TRUE(sink.write_dump_row(dump_cells({"1", "i"})));
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(file.text, "CREATE TABLE `t` (`a` int);\n\ninsert into `t` (`a`) values\n  (1);\n\n");
}

TEST(DumpSinkTest, APreambleComesBeforeTheFirstCreateStatementWithoutAGap) {
  StringSink file;
  DumpSink sink(file, dump_settings());
  ASSERT_TRUE(sink.write_preamble({"set a = 1", "set b = 2"}));
  ASSERT_TRUE(sink.begin_relation(dump_relation("\"s\".\"t\"", {"\"v\""}, "create table \"s\".\"t\" (v text)",
                                                static_cast<std::uint8_t>(LiteralKind::EscapeText))));
  ASSERT_TRUE(sink.write_dump_row(dump_cells({"a\\b"})));
  ASSERT_TRUE(sink.write_dump_row(dump_cells({"it's"})));
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(file.text,
            "set a = 1;\n"
            "set b = 2;\n"
            "create table \"s\".\"t\" (v text);\n"
            "\n"
            "insert into \"s\".\"t\" (\"v\") values\n"
            "  (E'a\\\\b'),\n"
            "  ('it''s');\n"
            "\n");
}

TEST(DumpSinkTest, RowsAreGroupedByTheRelationsCapAndTheDumpsBatch) {
  struct Case {
    std::optional<std::uint64_t> cap;
    std::size_t rows;
    std::vector<std::size_t> statements;
    // The relation's cap for a dump alone, which stands for `cap` there.
    std::optional<std::uint64_t> dump_cap = std::nullopt;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 2500, {1000, 1000, 500}},
      {std::nullopt, 1000, {1000}},
      {0, 3, {1, 1, 1}},
      {250, 600, {250, 250, 100}},
      {5000, 1500, {1000, 500}},
      {std::nullopt, 0, {}},
      {std::nullopt, 2, {1, 1}, 1},
      {250, 3, {1, 1, 1}, 1},
      {1, 5, {3, 2}, 3},
      {std::nullopt, 1500, {1000, 500}, 5000},
  };
  for (const auto& c : cases) {
    StringSink file;
    DumpSink sink(file, dump_settings());
    auto relation =
        dump_relation("t", {"n"}, "create table t (n int)", static_cast<std::uint8_t>(LiteralKind::BareNumber), c.cap);
    relation.dump_row_limit = c.dump_cap;
    ASSERT_TRUE(sink.begin_relation(relation));
    for (std::size_t i = 0; i < c.rows; ++i) ASSERT_TRUE(sink.write_dump_row(dump_cells({std::to_string(i)})));
    auto done = sink.finish();
    ASSERT_TRUE(done);
    EXPECT_EQ(statement_sizes(file.text), c.statements) << c.rows << " rows";
    EXPECT_EQ(done->rows, c.rows);
    // Whatever closed the last statement, the relation ends in exactly one
    // empty line (two after a create statement without rows).
    EXPECT_TRUE(file.text.ends_with(c.rows ? ");\n\n" : ");\n\n\n")) << c.rows << " rows";
    EXPECT_EQ(file.text.find(";\n;\n"), std::string::npos);
  }
}

TEST(DumpSinkTest, RowsTheSinkCannotWriteAreRefusedAndNothingOfThemWritten) {
  struct Case {
    const char* what;
    Row row;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"one value fewer than letters", dump_cells({"1", "it"}), "this dump row carries 1 values and a marker for 2"},
      {"a null marker", dump_cells({"1", "x", std::nullopt}), "the marker column of a dump row is null"},
      {"no value at all", Row{}, "a dump row carries no marker column at all"},
      {"a number that is not one", dump_cells({"1; drop table t1", "x", "it"}),
       "a value the driver called a number is not one"},
  };
  for (const auto& c : cases) {
    StringSink file;
    DumpSink sink(file, dump_settings());
    ASSERT_TRUE(sink.begin_relation(dump_relation("t1", {"a", "b"}, "create table t1 (a integer, b text)")));
    ASSERT_TRUE(sink.write_dump_row(dump_cells({"7", "kept", "it"})));
    auto w = sink.write_dump_row(c.row);
    ASSERT_FALSE(w) << c.what;
    EXPECT_EQ(w.error().kind, OutputErrorKind::InvalidData) << c.what;
    EXPECT_EQ(w.error().message, c.refusal) << c.what;
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(statement_sizes(file.text), std::vector<std::size_t>{1}) << c.what;
    EXPECT_EQ(file.text.find("drop"), std::string::npos) << c.what;
  }
}

TEST(DumpSinkTest, ARowBeforeAnyRelationAndAnUnknownLiteralFormAreRefused) {
  StringSink file;
  DumpSink sink(file, dump_settings());
  auto early = sink.write_dump_row(dump_cells({"1"}));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, kRowBeforeRelation);
  auto odd = sink.begin_relation(dump_relation("t", {"n"}, "create table t (n int)", 9));
  ASSERT_FALSE(odd);
  EXPECT_EQ(sink.relations_begun(), 0u);
  auto done = sink.finish();
  ASSERT_TRUE(done);
  EXPECT_EQ(file.text, "");
  EXPECT_EQ(*done, (DumpCounts{0, 0, 0}));
}

TEST(DumpSinkTest, BytesCountOnlyWhatLeftTheBufferAndADroppedSinkHandsItOn) {
  StringSink file;
  {
    DumpSink sink(file, dump_settings());
    ASSERT_TRUE(sink.begin_relation(
        dump_relation("t", {"n"}, "create table t (n int)", static_cast<std::uint8_t>(LiteralKind::BareNumber))));
    ASSERT_TRUE(sink.write_dump_row(dump_cells({"1"})));
    EXPECT_EQ(sink.bytes(), 0u);
    EXPECT_EQ(file.text, "");
    // Enough rows to pass the buffer once: the count moves in whole buffers.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(sink.write_dump_row(dump_cells({"123456789"})));
    EXPECT_GT(sink.bytes(), 0u);
    EXPECT_EQ(sink.bytes(), file.text.size());
  }
  // Dropped unfinished: the buffer reached the file, the open statement was
  // not closed.
  EXPECT_TRUE(file.text.ends_with("  (123456789)"));
}

// A relation of one literal kind whose driver built some values as
// expressions: those stand as they are, the others are quoted, and the next
// relation's values are all quoted again. An expression column past the
// last column is refused before anything of the relation is written.
TEST(DumpSinkTest, ExpressionColumnsStandAsTheyAreInTheirRelationAlone) {
  StringSink file;
  DumpSink sink(file, dump_settings());
  auto nested = dump_relation("t1", {"l", "s"}, "create table t1 (l integer[], s text)", 0);
  nested.expression_columns = {0};
  ASSERT_TRUE(sink.begin_relation(nested));
  ASSERT_TRUE(sink.write_dump_row(dump_cells({"['1', NULL]", "it's"})));
  ASSERT_TRUE(sink.begin_relation(dump_relation("t2", {"l", "s"}, "create table t2 (l text, s text)", 0)));
  ASSERT_TRUE(sink.write_dump_row(dump_cells({"['1']", "x"})));
  auto past = dump_relation("t3", {"l"}, "create table t3 (l integer[])", 0);
  past.expression_columns = {1};
  auto refused = sink.begin_relation(past);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "a relation of this dump names an expression column past its last column");
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(file.text,
            "create table t1 (l integer[], s text);\n\ninsert into t1 (l, s) values\n  (['1', NULL], 'it''s');\n\n"
            "create table t2 (l text, s text);\n\ninsert into t2 (l, s) values\n  ('[''1'']', 'x');\n\n");
}
