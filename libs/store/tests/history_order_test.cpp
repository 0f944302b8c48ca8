// The full-text search reads the index newest rowid first and stops at the
// page where the rowid order is the history's order, and sorts every match
// where it is not. Both must answer the pages the sorting query answers.
#include "helpers.h"
#include "qv/store/history.h"

namespace qv::store {
namespace {

using namespace test;

struct Row {
  std::string id;
  std::int64_t started_at;
  std::string project = "p1";
  std::string connection = "c1";
  std::string statement;
  std::string outcome = "executed";
};

void insert(Store& s, const Row& r) {
  auto g = lock_store(s);
  auto st = g->prepare(
      "INSERT INTO history (id, started_at, project_id, connection_id, statement, outcome, elapsed_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->bind(1, r.id).ok());
  ASSERT_TRUE(st->bind(2, r.started_at).ok());
  ASSERT_TRUE(st->bind(3, r.project).ok());
  ASSERT_TRUE(st->bind(4, r.connection).ok());
  ASSERT_TRUE(st->bind(5, r.statement).ok());
  ASSERT_TRUE(st->bind(6, r.outcome).ok());
  ASSERT_TRUE(st->run().ok());
}

// A run of rows from `first` on: three projects' worth of statements over two
// tables and two connections, some failed, `per_ms` rows in each millisecond.
void insert_run(Store& s, const std::string& tag, int count, std::int64_t first, int per_ms) {
  for (int i = 0; i < count; ++i) {
    Row r;
    r.id = tag + "-" + std::to_string(i);
    r.started_at = first + i / per_ms;
    r.project = i % 3 == 0 ? "p2" : "p1";
    r.connection = i % 2 == 0 ? "c1" : "c2";
    r.outcome = i % 4 == 1 ? "failed" : "executed";
    r.statement =
        std::string("select n from ") + (i % 5 == 0 ? "beta_table" : "alpha_table") + " where k = " + std::to_string(i);
    insert(s, r);
  }
}

// The page as the sorting query answers it: every match collected, then
// ordered by time and rowid.
HistoryPage sorted_page(Store& s, const HistoryFilter& f) {
  std::string sql = "SELECT " + std::string(history_columns) + " FROM history WHERE 1 = 1";
  std::vector<std::string> texts;
  if (f.project_id) {
    sql += " AND project_id = ?" + std::to_string(texts.size() + 1);
    texts.push_back(f.project_id->value);
  }
  if (f.outcome) {
    sql += " AND outcome = ?" + std::to_string(texts.size() + 1);
    texts.emplace_back(outcome_name(*f.outcome));
  }
  sql +=
      " AND rowid IN (SELECT rowid FROM history_fts WHERE history_fts MATCH ?" + std::to_string(texts.size() + 1) + ")";
  texts.push_back(fts_phrase(*f.needle));
  const int n = static_cast<int>(texts.size());
  sql += " ORDER BY started_at DESC, rowid DESC LIMIT ?" + std::to_string(n + 1) + " OFFSET ?" + std::to_string(n + 2);
  auto g = lock_store(s);
  auto st = g->prepare(sql);
  EXPECT_TRUE(st.ok()) << (st ? "" : st.error());
  if (!st) return {};
  for (int i = 0; i < n; ++i) EXPECT_TRUE(st->bind(i + 1, texts[static_cast<std::size_t>(i)]).ok());
  EXPECT_TRUE(st->bind(n + 1, static_cast<std::int64_t>(f.limit) + 1).ok());
  EXPECT_TRUE(st->bind(n + 2, static_cast<std::int64_t>(f.offset)).ok());
  std::vector<HistoryRow> rows;
  for (;;) {
    auto step = st->step();
    EXPECT_TRUE(step.ok());
    if (!step || !*step) break;
    auto row = read_history_row(*st);
    EXPECT_TRUE(row.ok());
    if (row) rows.push_back(std::move(*row));
  }
  return page_of(std::move(rows), f.limit);
}

std::vector<std::string> ids(const HistoryPage& p) {
  std::vector<std::string> out;
  for (const auto& r : p.rows) out.push_back(r.id);
  return out;
}

std::string mark(Store& s) { return scalar(s, "SELECT unordered_upto FROM history_order"); }

struct Scenario {
  std::string name;
  std::function<void(Store&)> fill;
  bool ordered;  // whether every row ends up above the mark
};

TEST(HistorySearchOrder, PagesEqualThoseOfTheSortingQuery) {
  const std::vector<Scenario> scenarios = {
      {"in order, ties in one millisecond", [](Store& s) { insert_run(s, "a", 60, 1000, 4); }, true},
      {"a clock set back part way",
       [](Store& s) {
         insert_run(s, "a", 30, 5000, 3);
         insert_run(s, "b", 20, 2000, 2);  // older than everything before it
         insert_run(s, "c", 25, 9000, 5);
       },
       false},
      {"deleted rows, the newest among them",
       [](Store& s) {
         insert_run(s, "a", 50, 1000, 2);
         exec(s, "DELETE FROM history WHERE id IN ('a-3', 'a-17', 'a-30', 'a-48', 'a-49')");
         insert_run(s, "b", 10, 2000, 3);  // takes rowids again from the largest left
       },
       true},
      {"an old stretch deleted after the clock went back",
       [](Store& s) {
         insert_run(s, "a", 20, 5000, 1);
         insert_run(s, "b", 10, 1000, 1);
         exec(s, "DELETE FROM history");
         insert_run(s, "c", 40, 100, 3);
       },
       true},
      {"an edited time",
       [](Store& s) {
         insert_run(s, "a", 40, 1000, 2);
         exec(s, "UPDATE history SET started_at = 999999 WHERE id = 'a-5'");
       },
       false},
  };
  struct Filter {
    std::optional<std::string> project;
    std::optional<HistoryOutcome> outcome;
  };
  const std::vector<std::string> needles = {"alpha_table", "beta", "select n", "where k = 1", "no such text"};
  const std::vector<Filter> filters = {
      {}, {"p1", {}}, {"p2", {}}, {{}, HistoryOutcome::Failed}, {"p2", HistoryOutcome::Executed}, {"p9", {}}};
  const std::vector<std::uint32_t> limits = {1, 4, 7, 100};

  for (const auto& sc : scenarios) {
    TempFolder tmp;
    auto store = open_store(tmp / "d");
    ASSERT_TRUE(store);
    sc.fill(*store);
    EXPECT_EQ(mark(*store) == "0", sc.ordered) << sc.name << ": mark " << mark(*store);
    for (const auto& needle : needles)
      for (const auto& fl : filters)
        for (std::uint32_t limit : limits) {
          HistoryFilter f;
          f.needle = needle;
          if (fl.project) f.project_id = ProjectId{*fl.project};
          f.outcome = fl.outcome;
          f.limit = limit;
          // Every page to the end, and one past it.
          for (f.offset = 0;; f.offset += limit) {
            auto page = read_history_page(*store, f);
            ASSERT_TRUE(page.ok()) << error_message(page.error());
            const HistoryPage want = sorted_page(*store, f);
            ASSERT_EQ(ids(*page), ids(want)) << sc.name << " / " << needle << " / " << fl.project.value_or("-")
                                             << " / limit " << limit << " offset " << f.offset;
            ASSERT_EQ(page->more, want.more) << sc.name << " / " << needle << " offset " << f.offset;
            if (!page->more) break;
          }
        }
  }
}

TEST(HistorySearchOrder, TheMarkFollowsInsertsDeletesAndEdits) {
  TempFolder tmp;
  auto store = open_store(tmp / "d");
  ASSERT_TRUE(store);
  EXPECT_EQ(mark(*store), "0");
  insert(*store, {"a", 10, "p1", "c1", "select 1"});
  insert(*store, {"b", 10, "p1", "c1", "select 2"});  // a tie keeps the order
  insert(*store, {"c", 20, "p1", "c1", "select 3"});
  EXPECT_EQ(mark(*store), "0");
  insert(*store, {"d", 15, "p1", "c1", "select 4"});  // older than c
  const std::string d_rowid = scalar(*store, "SELECT rowid FROM history WHERE id = 'd'");
  EXPECT_EQ(mark(*store), d_rowid);
  insert(*store, {"e", 30, "p1", "c1", "select 5"});
  EXPECT_EQ(mark(*store), d_rowid);
  exec(*store, "DELETE FROM history WHERE id = 'a'");  // below the mark: no change
  EXPECT_EQ(mark(*store), d_rowid);
  exec(*store, "DELETE FROM history WHERE id IN ('d', 'e')");  // the mark falls to the largest rowid left
  EXPECT_EQ(mark(*store), scalar(*store, "SELECT max(rowid) FROM history"));
  exec(*store, "DELETE FROM history");
  EXPECT_EQ(mark(*store), "0");
  insert(*store, {"f", 5, "p1", "c1", "select 6"});
  EXPECT_EQ(mark(*store), "0");
  insert(*store, {"g", 6, "p1", "c1", "select 7"});
  exec(*store, "UPDATE history SET started_at = 1 WHERE id = 'g'");
  EXPECT_EQ(mark(*store), scalar(*store, "SELECT rowid FROM history WHERE id = 'g'"));
}

TEST(HistorySearchOrder, TheMarkOfRowsStoredBeforeItIsComputedOnce) {
  TempFolder tmp;
  const auto& all = store_migrations();
  std::string out_of_order;
  {
    auto s = Store::open(tmp / "d", std::vector<Migration>(all.begin(), all.end() - 1));
    ASSERT_TRUE(s.ok());
    insert(**s, {"a", 100, "p1", "c1", "select 1"});
    insert(**s, {"b", 50, "p1", "c1", "select 2"});
    insert(**s, {"c", 200, "p1", "c1", "select 3"});
    insert(**s, {"d", 150, "p1", "c1", "select 4"});
    insert(**s, {"e", 300, "p1", "c1", "select 5"});
    out_of_order = scalar(**s, "SELECT rowid FROM history WHERE id = 'd'");
  }
  auto s = open_store(tmp / "d");
  ASSERT_TRUE(s);
  EXPECT_EQ(mark(*s), out_of_order);
}

}  // namespace
}  // namespace qv::store
