#include <gtest/gtest.h>

#include "qv/core/compare_rows.h"
#include "qv/core/name_diff.h"

namespace {

using namespace qv;
using Cell = std::optional<std::string>;

RowSet set(std::vector<std::string> cols, std::vector<std::vector<Cell>> rows) {
  return {std::move(cols), std::move(rows)};
}

std::string run(const RowSet& l, const RowSet& r, std::vector<std::string> key) {
  auto res = compare_row_sets(l, r, key);
  if (!res) return "refused: " + describe_row_match_problem(res.error());
  return to_json_text(*res);
}

TEST(CompareRows, WorkedCases) {
  struct Case {
    const char* what;
    RowSet l, r;
    std::vector<std::string> key;
    const char* out;
  } cases[] = {
      {"no key",
       set({}, {}),
       set({}, {}),
       {},
       "refused: this relation has no key, so its rows cannot be told from one another"},
      {"key case",
       set({"ID", "v"}, {}),
       set({"id", "v"}, {}),
       {"id"},
       "refused: `id` identifies a row on one side and the other has no such column"},
      {"key only",
       set({"id"}, {}),
       set({"id"}, {}),
       {"id"},
       "refused: these two relations share nothing outside the key, so no row could differ"},
      {"null and empty key",
       set({"id", "v"}, {}),
       set({"id", "v"}, {{std::nullopt, "a"}, {"", "b"}}),
       {"id"},
       "refused: two rows share the key ``, so neither can be matched against the other side"},
      {"two-column duplicate",
       set({"a", "b", "v"}, {{"1", "2", "x"}, {"1", "2", "y"}}),
       set({"a", "b", "v"}, {}),
       {"a", "b"},
       "refused: two rows share the key `1, 2`, so neither can be matched against the other side"},
      {"empty sets", set({"id", "v"}, {}), set({"id", "v"}, {}), {"id"}, "[]"},
      {"null against empty",
       set({"id", "v"}, {{"1", std::nullopt}}),
       set({"id", "v"}, {{"1", ""}}),
       {"id"},
       R"([{"kind":"cellDiffers","key":["1"],"column":"v","left":null,"right":""}])"},
      {"one-sided rows",
       set({"id", "v"}, {{"1", "a"}}),
       set({"id", "v"}, {{"2", "a"}}),
       {"id"},
       R"([{"kind":"rowOnly","side":"left","key":["1"]},{"kind":"rowOnly","side":"right","key":["2"]}])"},
      {"a short row's missing cells are null, and a missing key part the empty text",
       set({"id", "v"}, {{"1"}, {}}),
       set({"id", "v"}, {{"1", std::nullopt}, {std::nullopt, "b"}}),
       {"id"},
       R"([{"kind":"cellDiffers","key":[""],"column":"v","left":null,"right":"b"}])"},
      {"unshared column ignored",
       set({"id", "v", "only"}, {{"1", "a", "x"}}),
       set({"id", "v"}, {{"1", "a"}}),
       {"id"},
       "[]"},
      {"order",
       set({"id", "a", "b"}, {{"1", "x", "y"}, {"2", "p", "q"}, {"3", "s", "t"}}),
       set({"b", "id", "a"}, {{"Y", "3", "s"}, {"y", "1", "X"}, {"q", "9", "p"}}),
       {"id"},
       R"([{"kind":"cellDiffers","key":["1"],"column":"a","left":"x","right":"X"},)"
       R"({"kind":"rowOnly","side":"left","key":["2"]},)"
       R"({"kind":"cellDiffers","key":["3"],"column":"b","left":"t","right":"Y"},)"
       R"({"kind":"rowOnly","side":"right","key":["9"]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.l, c.r, c.key), c.out) << c.what;
}

TEST(CompareRows, LargeSetsMatchInLinearTime) {
  RowSet l{{"id", "v"}, {}}, r{{"id", "v"}, {}};
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    l.rows.push_back({std::to_string(i), "a"});
    r.rows.push_back({std::to_string(n - 1 - i), i == 7 ? "b" : "a"});
  }
  auto res = compare_row_sets(l, r, {"id"});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->size(), 1u);
  EXPECT_EQ(to_json_text((*res)[0]), R"({"kind":"cellDiffers","key":["199992"],"column":"v","left":"a","right":"b"})");
}

TEST(CompareRows, ProblemsComeInTheirOrderWhateverTheRowsSay) {
  struct Case {
    const char* what;
    RowSet l, r;
    const char* out;
  } cases[] = {
      {"a right row matching a left row twice", set({"id", "v"}, {{"1", "a"}, {"2", "b"}}),
       set({"id", "v"}, {{"2", "x"}, {"1", "a"}, {"2", "b"}}),
       "refused: two rows share the key `2`, so neither can be matched against the other side"},
      {"the left's duplicate before the right's", set({"id", "v"}, {{"1", "a"}, {"3", "b"}, {"3", "c"}}),
       set({"id", "v"}, {{"2", "x"}, {"2", "y"}}),
       "refused: two rows share the key `3`, so neither can be matched against the other side"},
      {"the right's missing key column before the left's duplicate", set({"id", "v"}, {{"1", "a"}, {"1", "b"}}),
       set({"v"}, {{"a"}}), "refused: `id` identifies a row on one side and the other has no such column"},
      {"nothing shared before the left's duplicate", set({"id", "v"}, {{"1", "a"}, {"1", "b"}}),
       set({"id", "w"}, {{"1", "a"}}),
       "refused: these two relations share nothing outside the key, so no row could differ"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.l, c.r, {"id"}), c.out) << c.what;
}

// Matched with a bound, the differences are kept only while they are no
// more than it; beyond it, only their number.
TEST(CompareRows, ABoundedMatchingKeepsNoMoreThanItsBound) {
  RowSet l = set({"id", "v", "w"}, {{"1", "a", "x"}, {"2", "b", "y"}, {"3", "c", "z"}});
  RowSet r = set({"id", "w", "v"}, {{"4", "q", "q"}, {"1", "X", "A"}, {"3", "z", "c"}});
  auto matched = [&](std::size_t most) {
    RowStore store;
    for (const auto& row : l.rows) store.add(row);
    RowMatcher m(std::move(store), l.columns, {"id"}, most);
    m.right_columns(r.columns);
    for (const auto& row : r.rows) m.right_row(row);
    auto done = m.finish();
    EXPECT_TRUE(done);
    return done ? *done : MatchedRows{};
  };
  const std::string all = run(l, r, {"id"});
  EXPECT_EQ(all, R"([{"kind":"cellDiffers","key":["1"],"column":"v","left":"a","right":"A"},)"
                 R"({"kind":"cellDiffers","key":["1"],"column":"w","left":"x","right":"X"},)"
                 R"({"kind":"rowOnly","side":"left","key":["2"]},)"
                 R"({"kind":"rowOnly","side":"right","key":["4"]}])");
  for (std::size_t most : {4u, 5u}) {
    auto at = matched(most);
    EXPECT_EQ(at.count, 4u);
    EXPECT_EQ(to_json_text(at.differences), all) << most;
  }
  for (std::size_t most : {0u, 1u, 3u}) {
    auto over = matched(most);
    EXPECT_EQ(over.count, 4u) << most;
    EXPECT_TRUE(over.differences.empty()) << most;
  }
}

TEST(CompareRows, AStoreKeepsEachCellAsItCame) {
  RowStore s;
  s.add({"a", std::nullopt, ""});
  s.add({});
  s.add({std::string("x\0y", 3), "é"});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s.width(0), 3u);
  EXPECT_EQ(s.width(1), 0u);
  using V = std::optional<std::string>;
  EXPECT_EQ((std::vector<V>{s.value(0, 0), s.value(0, 1), s.value(0, 2), s.value(0, 3)}),
            (std::vector<V>{"a", std::nullopt, "", std::nullopt}));
  EXPECT_FALSE(s.has_text(0, 1));
  EXPECT_TRUE(s.has_text(0, 2));
  EXPECT_FALSE(s.has_text(1, 0));
  EXPECT_EQ(s.text(2, 0), std::string_view("x\0y", 3));
  EXPECT_EQ(s.value(2, 1), V("é"));
}

TEST(CompareRows, MatchColumnName) {
  auto m = match_column_name({"Name", "NAME", "name"}, "name");
  ASSERT_TRUE(std::holds_alternative<ColumnMatch::Several>(m.value));
  EXPECT_EQ(std::get<ColumnMatch::Several>(m.value).second, "NAME");
  EXPECT_TRUE(std::holds_alternative<ColumnMatch::None>(match_column_name({}, "x").value));
  auto one = match_column_name({"id", "ИМЯ"}, "имя");
  ASSERT_TRUE(std::holds_alternative<ColumnMatch::Single>(one.value));
  EXPECT_EQ(std::get<ColumnMatch::Single>(one.value).index, 1u);
}

SnapshotTable table(std::string name, NodeKind kind = NodeKind::Table) { return {std::move(name), kind, {}, {}, {}}; }

TEST(NameDiff, OneSidedNames) {
  auto names = [](const std::vector<OneSided>& v) {
    std::string s;
    for (const auto& o : v)
      s += (o.side == Side::Left ? "L:" : "R:") + o.table + (o.name.empty() ? "" : "." + o.name) + " ";
    return s;
  };
  EXPECT_EQ(names(one_sided_tables({table("Orders")}, {table("orders")})), "L:Orders R:orders ");
  EXPECT_EQ(names(one_sided_tables({table("a"), table("b")}, {table("b"), table("c")})), "L:a R:c ");
  EXPECT_EQ(names(one_sided_tables({table("a"), table("a")}, {})), "L:a L:a ");
  EXPECT_EQ(names(one_sided_tables({table("v", NodeKind::View)}, {table("v")})), "");
  EXPECT_EQ(names(one_sided_columns("t", {{"x", "int", true, {}, 1}}, {})), "L:t.x ");
  EXPECT_EQ(names(one_sided_indexes("t", {}, {{"i", {"x"}, false}})), "R:t.i ");
  EXPECT_EQ(names(one_sided_constraints("t", {{"pk", "primaryKey", {"x"}}}, {{"pk", "check", {}}})), "");
}

TEST(NameDiff, ScriptAdditions) {
  SnapshotTable src = table("t");
  src.columns = {{"a", "int4", false, {}, 1}, {"b", "text", true, {}, 2}};
  src.indexes = {{"t_a", {"a", "b"}, true}};
  src.constraints = {{"t_chk", "check", {}}, {"t_pk", "primaryKey", {"a"}}};
  SnapshotTable dst = table("t");
  dst.columns = {{"a", "int4", false, {}, 1}};
  dst.constraints = {{"t_pk", "primaryKey", {"a"}}};
  auto cols = missing_columns("s", src, dst);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0], (DdlChange::AddColumn{"s", "t", "b", "text", true}));
  auto idx = missing_indexes("s", src, dst);
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx[0],
            (DdlChange::CreateIndex{
                "s", "t", "t_a", true, std::nullopt, {{"a", false, false}, {"b", false, false}}, {}, std::nullopt}));
  auto un = missing_constraints(src, dst.constraints);
  ASSERT_EQ(un.size(), 1u);
  EXPECT_EQ(to_json_text(un[0]), R"({"kind":"constraintOnly","table":"t","constraint":"t_chk"})");
}

}  // namespace
