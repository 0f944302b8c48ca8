// History rows: recording (with scrubbing, no_history and machine names),
// reading, and the search through the trigram index or LIKE.
#include <map>

#include "helpers.h"
#include "qv/store/history.h"
#include "qv/store/machines.h"
#include "qv/store/projects.h"
#include "qv/store/ui_state.h"

namespace qv::store {
namespace {

using namespace test;

HistoryEntry entry(std::string statement, std::string connection = "c1") {
  HistoryEntry e;
  e.project_id.value = "default";
  e.connection_id.value = std::move(connection);
  e.statement = std::move(statement);
  e.elapsed_ms = 7;
  return e;
}

std::vector<std::string> search(Store& s, std::string needle) {
  HistoryFilter f;
  f.needle = std::move(needle);
  f.limit = 100;
  auto page = read_history_page(s, f);
  EXPECT_TRUE(page.ok()) << (page ? "" : error_message(page.error()));
  std::vector<std::string> out;
  if (page)
    for (const auto& r : page->rows) out.push_back(r.statement);
  return out;
}

class History : public ::testing::Test {
 protected:
  TempFolder tmp;
  StoreHandle store = open_store(tmp / "d");
};

TEST_F(History, RecordsScrubbedStatementsAndReadsThemBack) {
  auto e = entry("CREATE USER bob IDENTIFIED BY 'hunter2'");
  e.outcome = HistoryOutcome::RolledBack;
  e.tx_id = "tx1";
  e.rows = 12;
  e.affected = 3;
  e.error_code = "42P01";
  e.device = "phone";
  auto id = record_history_entry(*store, e);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(id->has_value());
  EXPECT_EQ((*id)->size(), 36u);
  ASSERT_TRUE(record_history_entry(*store, entry("AUTH default s3cr3t")).ok());
  ASSERT_TRUE(record_history_entry(*store, entry("select 1")).ok());

  EXPECT_EQ(scalar(*store, "SELECT statement FROM history WHERE id = '" + **id + "'"),
            "CREATE USER bob IDENTIFIED BY '***'");
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM history WHERE statement = 'AUTH ***'"), "1");
  EXPECT_EQ(
      scalar(*store, "SELECT count(*) FROM history WHERE statement LIKE '%hunter2%' OR statement LIKE '%s3cr3t%'"),
      "0");
  EXPECT_EQ(
      scalar(*store, "SELECT tx_id || rows || affected || outcome || error_code || device FROM history WHERE id = '" +
                         **id + "'"),
      "tx1123rolledBack42P01phone");
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM history WHERE error_text IS NULL AND machine IS NULL"), "3");

  HistoryFilter all;
  all.limit = 2;
  auto page = read_history_page(*store, all);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_TRUE(page->more);
  // Newest first, ties in one millisecond by insertion order.
  EXPECT_EQ(page->rows[0].statement, "select 1");
  EXPECT_EQ(page->rows[1].statement, "AUTH ***");
  all.offset = 2;
  page = read_history_page(*store, all);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_FALSE(page->more);
  const HistoryRow& r = page->rows[0];
  EXPECT_EQ(r.id, **id);
  EXPECT_EQ(r.outcome, HistoryOutcome::RolledBack);
  EXPECT_EQ(r.rows, 12u);
  EXPECT_EQ(r.affected, 3u);
  EXPECT_EQ(r.elapsed_ms, 7u);
  EXPECT_EQ(r.device, "phone");
  EXPECT_FALSE(r.machine);
}

TEST_F(History, AConnectionWithoutHistoryRecordsNothingAndAnUnknownOneRecords) {
  exec(*store,
       "INSERT INTO connections (id, name, kind, host, port, dbname, username, production, no_history) "
       "VALUES ('quiet', 'q', 'postgres', 'h', 1, 'd', 'u', 0, 1), "
       "('loud', 'l', 'postgres', 'h', 1, 'd', 'u', 0, 0)");
  auto none = record_history_entry(*store, entry("select 1", "quiet"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(record_history_entry(*store, entry("select 2", "loud"))->has_value());
  EXPECT_TRUE(record_history_entry(*store, entry("select 3", "nobody"))->has_value());
  EXPECT_EQ(
      scalar(*store, "SELECT group_concat(connection_id) FROM (SELECT connection_id FROM history ORDER BY rowid)"),
      "loud,nobody");
}

TEST_F(History, AMachineIsStoredByItsNameAndStaysAfterItIsForgotten) {
  exec(*store, "INSERT INTO machines VALUES ('m1', 'Office', '10.0.0.1:7000', 'AA', 'dev', 1700000000000)");
  auto known = entry("select 1");
  known.machine = MachineId{"m1"};
  auto unknown = entry("select 2");
  unknown.machine = MachineId{"m9"};
  ASSERT_TRUE(record_history_entry(*store, known).ok());
  ASSERT_TRUE(record_history_entry(*store, unknown).ok());
  exec(*store, "DELETE FROM machines WHERE id = 'm1'");
  EXPECT_EQ(scalar(*store, "SELECT machine FROM history WHERE statement = 'select 1'"), "Office");
  EXPECT_EQ(scalar(*store, "SELECT machine IS NULL FROM history WHERE statement = 'select 2'"), "1");
}

TEST_F(History, ReadingNarrowsOddValues) {
  exec(*store,
       "INSERT INTO history (id, started_at, project_id, connection_id, statement, outcome, elapsed_ms) VALUES "
       "('a', 1700000000000, 'p', 'c', 's', 'FAILED', -1), "
       "('b', 1700000000001, 'p', 'c', 's', 'rolledBack', 4294967294), "
       "('c', 1700000000002, 'p', 'c', 's', '', 4294967295), "
       "('d', 1700000000003, 'p', 'c', 's', 'pending', 5)");
  HistoryFilter f;
  f.limit = 10;
  auto page = read_history_page(*store, f);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->rows.size(), 4u);
  EXPECT_EQ(page->rows[3].outcome, HistoryOutcome::Failed);
  EXPECT_EQ(page->rows[3].elapsed_ms, 4294967295u);
  EXPECT_EQ(page->rows[3].started_at, 1700000000000u);
  EXPECT_EQ(page->rows[2].outcome, HistoryOutcome::RolledBack);
  EXPECT_EQ(page->rows[2].elapsed_ms, 4294967294u);
  EXPECT_EQ(page->rows[1].outcome, HistoryOutcome::Failed);
  EXPECT_EQ(page->rows[1].elapsed_ms, 4294967295u);
  EXPECT_EQ(page->rows[0].outcome, HistoryOutcome::Pending);
  EXPECT_EQ(parse_history_outcome("executed"), HistoryOutcome::Executed);
  EXPECT_EQ(parse_history_outcome("rolledback"), HistoryOutcome::Failed);

  // A text column holding a number fails the page.
  exec(*store,
       "INSERT INTO history (id, started_at, project_id, connection_id, statement, outcome, elapsed_ms, rows) "
       "VALUES ('e', 1, 'p', 'c', 's', 'executed', 1, 'many')");
  EXPECT_FALSE(read_history_page(*store, f).ok());
}

TEST_F(History, SearchUsesTrigramsFromThreeCharactersAndLikeBelow) {
  for (const char* s : {"select * from orders", "SELECT 50% off", "select a_b from t", "select 'c:\\dir'",
                        "update ab set x = 1", "select ü from daß"})
    ASSERT_TRUE(record_history_entry(*store, entry(s)).ok());
  struct Case {
    std::string needle;
    std::vector<std::string> found;  // newest first
  } cases[] = {
      {"ord", {"select * from orders"}},
      {"ORDERS", {"select * from orders"}},
      {"from orders", {"select * from orders"}},
      {"%", {"SELECT 50% off"}},
      {"0%", {"SELECT 50% off"}},
      {"_", {"select a_b from t"}},
      {"\\", {"select 'c:\\dir'"}},
      {"ab", {"update ab set x = 1"}},
      {"ß", {"select ü from daß"}},
      {"aß", {"select ü from daß"}},
      {"zzz", {}},
      {"\"x", {}},
      {"a\"b", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(*store, c.needle), c.found) << c.needle;
}

TEST_F(History, RowsStoredBeforeTheTrigramIndexAreFound) {
  TempFolder old;
  const auto& all = store_migrations();
  {
    auto s = Store::open(old / "d", std::vector<Migration>(all.begin(), all.begin() + 4));
    ASSERT_TRUE(s.ok());
    exec(**s,
         "INSERT INTO history (id, started_at, project_id, connection_id, statement, outcome, elapsed_ms) "
         "VALUES ('old', 1, 'default', 'c', 'select * from legacy_table', 'executed', 1)");
  }
  auto s = open_store(old / "d");
  ASSERT_TRUE(s);
  EXPECT_EQ(search(*s, "acy_ta"), std::vector<std::string>{"select * from legacy_table"});
  EXPECT_EQ(search(*s, "y_"), std::vector<std::string>{"select * from legacy_table"});
}

TEST_F(History, ProjectAndOutcomeNarrowTheSearch) {
  auto a = entry("select 1 from alpha");
  a.project_id.value = "p1";
  auto b = entry("select 2 from alpha");
  b.outcome = HistoryOutcome::Failed;
  ASSERT_TRUE(record_history_entry(*store, a).ok());
  ASSERT_TRUE(record_history_entry(*store, b).ok());
  HistoryFilter f;
  f.limit = 10;
  f.needle = "alpha";
  f.project_id = ProjectId{"p1"};
  auto page = read_history_page(*store, f);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].statement, "select 1 from alpha");
  f.project_id.reset();
  f.outcome = HistoryOutcome::Failed;
  page = read_history_page(*store, f);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].statement, "select 2 from alpha");
}

// The start-up settle takes every row still pending as rolled back, except
// the transactions a commit of unknown fate kept: those rows may be durable,
// and "rolled back" would have the person run them a second time.
TEST_F(History, TheStartUpSettleSparesTransactionsWhoseCommitFateIsUnknown) {
  auto write = [&](const char* statement, const char* connection, std::optional<std::string> tx,
                   HistoryOutcome outcome = HistoryOutcome::Pending) {
    auto e = entry(statement, connection);
    e.tx_id = std::move(tx);
    e.outcome = outcome;
    ASSERT_TRUE(record_history_entry(*store, e).ok());
  };
  write("insert 1, unknown commit", "c1", "tx-a");
  write("insert 2, unknown commit", "c1", "tx-a");
  write("insert 3, failed inside it", "c1", "tx-a", HistoryOutcome::Failed);
  write("insert 4, other connection", "c2", "tx-b");
  write("insert 5, no transaction id", "c1", std::nullopt);
  auto kept = keep_unknown_commits_open(*store, "c1");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, 1u);
  // Asked twice (the typed commit and the window's own reading of it), the
  // transaction is kept once.
  kept = keep_unknown_commits_open(*store, "c1");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, 0u);
  // A row of the same transaction written after the commit's answer, and a
  // new transaction on the connection that was left open at exit.
  write("insert 6, unknown commit, recorded late", "c1", "tx-a");
  write("insert 7, later transaction", "c1", "tx-c");

  auto outcomes = [&] {
    HistoryFilter f;
    f.limit = 100;
    auto page = read_history_page(*store, f);
    EXPECT_TRUE(page.ok());
    std::map<std::string, HistoryOutcome> got;
    if (page)
      for (const auto& r : page->rows) got[r.statement] = r.outcome;
    return got;
  };
  auto settled = settle_history_left_open(*store);
  ASSERT_TRUE(settled.ok()) << error_message(settled.error());
  EXPECT_EQ(*settled, 3u);
  const std::map<std::string, HistoryOutcome> want = {
      {"insert 1, unknown commit", HistoryOutcome::Pending},
      {"insert 2, unknown commit", HistoryOutcome::Pending},
      {"insert 3, failed inside it", HistoryOutcome::Failed},
      {"insert 4, other connection", HistoryOutcome::RolledBack},
      {"insert 5, no transaction id", HistoryOutcome::RolledBack},
      {"insert 6, unknown commit, recorded late", HistoryOutcome::Pending},
      {"insert 7, later transaction", HistoryOutcome::RolledBack},
  };
  EXPECT_EQ(outcomes(), want);
  // Every later start keeps them so, until the history is cleared.
  settled = settle_history_left_open(*store);
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(*settled, 0u);
  EXPECT_EQ(outcomes(), want);
  EXPECT_EQ(*read_ui_list(*store, ui_key::commit_unknown), std::vector<std::string>{"tx-a"});
  ASSERT_TRUE(clear_history_rows(*store, std::nullopt).ok());
  ASSERT_TRUE(settle_history_left_open(*store).ok());
  EXPECT_EQ(*read_ui_list(*store, ui_key::commit_unknown), std::vector<std::string>{});
}

// A kept list that is not a list (written by hand, or cut short) keeps
// nothing and fails nothing: the start goes on.
TEST_F(History, AnUnreadableKeptListSettlesEverything) {
  auto e = entry("insert 1", "c1");
  e.tx_id = "tx-a";
  e.outcome = HistoryOutcome::Pending;
  ASSERT_TRUE(record_history_entry(*store, e).ok());
  ASSERT_TRUE(write_ui_state(*store, ui_key::commit_unknown, "[\"tx-a\"").ok());
  auto settled = settle_history_left_open(*store);
  ASSERT_TRUE(settled.ok()) << error_message(settled.error());
  EXPECT_EQ(*settled, 1u);
}

TEST(Machines, ListedOldestFirstTiesByIdWithTheirTimeAsIs) {
  TempFolder tmp;
  auto store = open_store(tmp / "d");
  ASSERT_TRUE(store);
  auto empty = load_machines(*store);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  exec(*store,
       "INSERT INTO machines VALUES ('m2', 'Two', '[::1]:7000', 'AA:BB', 'd2', 1700000000000), "
       "('m1', 'One', '10.0.0.1:7000', 'CC:DD', 'd1', 1700000000000), "
       "('m0', 'Zero', 'h:1', 'EE', 'd0', 1800000000000)");
  auto list = load_machines(*store);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id.value, "m1");
  EXPECT_EQ((*list)[1].id.value, "m2");
  EXPECT_EQ((*list)[1].at, "[::1]:7000");
  EXPECT_EQ((*list)[2].id.value, "m0");
  EXPECT_EQ((*list)[0].paired_at, 1700000000000u);
  exec(*store, "DELETE FROM machines WHERE id = 'm2'");
  EXPECT_EQ(load_machines(*store)->size(), 2u);
}

// ---- interface state ----

TEST(UiState, ReadsWritesAndKeepsListsWhole) {
  TempFolder tmp;
  auto store = open_store(tmp / "d");
  ASSERT_TRUE(store);
  auto none = read_ui_state(*store, "never");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(write_ui_state(*store, "k", "one").ok());
  ASSERT_TRUE(write_ui_state(*store, "k", "two").ok());
  EXPECT_EQ(read_ui_state(*store, "k")->value(), "two");
  EXPECT_EQ(scalar(*store, "SELECT count(*) FROM ui_state WHERE key = 'k'"), "1");

  ASSERT_TRUE(write_ui_state(*store, ui_key::recent_scripts, "not json").ok());
  EXPECT_TRUE(read_ui_list(*store, ui_key::recent_scripts)->empty());
  auto l = push_recent(*store, ui_key::recent_scripts, "/a.sql");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(read_ui_state(*store, ui_key::recent_scripts)->value(), "[\"/a.sql\"]");
  for (const char* p : {"/b.sql", "/c.sql", "/d.sql", "/e.sql", "/f.sql"})
    ASSERT_TRUE(push_recent(*store, ui_key::recent_scripts, p).ok());
  EXPECT_EQ(*read_ui_list(*store, ui_key::recent_scripts),
            (std::vector<std::string>{"/f.sql", "/e.sql", "/d.sql", "/c.sql", "/b.sql"}));
  ASSERT_TRUE(push_recent(*store, ui_key::recent_scripts, "/d.sql").ok());
  EXPECT_EQ(*read_ui_list(*store, ui_key::recent_scripts),
            (std::vector<std::string>{"/d.sql", "/f.sql", "/e.sql", "/c.sql", "/b.sql"}));

  ASSERT_TRUE(append_unique(*store, ui_key::vcs_trusted, "/repo").ok());
  ASSERT_TRUE(append_unique(*store, ui_key::vcs_trusted, "/other").ok());
  ASSERT_TRUE(append_unique(*store, ui_key::vcs_trusted, "/repo").ok());
  EXPECT_EQ(read_ui_state(*store, ui_key::vcs_trusted)->value(), "[\"/repo\",\"/other\"]");
  EXPECT_EQ(parse_ui_list("[\"a\", 1]"), std::vector<std::string>{});
  EXPECT_EQ(ui_key::tree_open("p", "c"), "tree.open:p:c");
}

TEST(UiState, ConcurrentListUpdatesLoseNothing) {
  TempFolder tmp;
  auto store = open_store(tmp / "d");
  ASSERT_TRUE(store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(
            append_unique(*store, ui_key::vcs_trusted, "/r" + std::to_string(t) + "-" + std::to_string(i)).ok());
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_ui_list(*store, ui_key::vcs_trusted)->size(), 200u);
}

}  // namespace
}  // namespace qv::store
