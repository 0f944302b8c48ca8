// compare_relation_rows on the test PostgreSQL cluster: two tables of two
// schemas read on two sessions, cells and rows that differ in the order of
// the left rows, a PostgreSQL table against a SQLite one, a right table
// without the key column, a table without a primary key whose key comes from
// its unique index, and a cancel while the right side is read that leaves
// the session usable.
#include <chrono>
#include <thread>

#include "pg_fixture.h"
#include "qv/commands/compare_rows.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

// Waits until some backend of the cluster waits for a lock: the event the
// cancel test waits on, polled through psql.
bool row_read_waits_for_lock() {
  const std::string probe = "-c 'select 1 / count(*) from pg_stat_activity where wait_event_type = $$Lock$$'";
  for (int i = 0; i < 60000; ++i) {
    if (pgtest::psql_superuser(probe + " 2>/dev/null") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class PgRowCompare : public PostgresStatementCommands {
 protected:
  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    register_compare_rows(d, sessions);
  }

  static Json table_path(const std::string& schema, const std::string& table) {
    Json p = Json::array();
    for (const auto& s : {pg("PGT_DATABASE"), schema, std::string("tables"), table}) p.push_back(Json(s));
    return p;
  }
  std::string open_sqlite(const std::string& name) {
    std::string path = (folder / name).string();
    chosen->remember(path);
    ok("create_database", R"({"path":")" + path + "\"}");
    std::string id = save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  static Json args_of(const std::string& request, const std::string& left, Json left_path, const std::string& right,
                      Json right_path) {
    Json args = Json::object();
    args.push("requestId", Json(request));
    args.push("leftSession", Json(left));
    args.push("leftPath", std::move(left_path));
    args.push("rightSession", Json(right));
    args.push("rightPath", std::move(right_path));
    return args;
  }
  shell::CallAnswer compare(const std::string& left, Json left_path, const std::string& right, Json right_path) {
    return start("compare_relation_rows",
                 args_of(begin(left), left, std::move(left_path), right, std::move(right_path)))
        .get();
  }
  static std::vector<RowDifference> differences_of(const shell::CallAnswer& a) {
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
    auto parsed = from_json<std::vector<RowDifference>>(a.value);
    EXPECT_TRUE(parsed) << write_json(a.value);
    return parsed ? *parsed : std::vector<RowDifference>{};
  }
};

TEST_F(PgRowCompare, CellsAndRowsThatDifferAcrossTwoSessions) {
  std::string s = open_pg();
  std::string other = open_pg();
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(other.empty());
  run_sql(s, "drop schema if exists rows_left cascade");
  run_sql(s, "drop schema if exists rows_right cascade");
  run_sql(s, "create schema rows_left");
  run_sql(s, "create schema rows_right");
  for (const char* schema : {"rows_left", "rows_right"}) {
    run_sql(s, std::string("create table ") + schema +
                   ".items(id bigint primary key, name text, qty numeric, seen timestamptz, only_" + schema + " int)");
  }
  run_sql(s, "set timezone = 'UTC'");
  run_sql(other, "set timezone = 'UTC'");
  run_sql(s,
          "insert into rows_left.items(id, name, qty, seen) values "
          "(1, 'one', 1.5, '2024-04-03 10:00+00'), (2, 'two', 2, null), (3, 'three', 3, '2024-04-03 10:00+00'), "
          "(4, null, 4, '2024-04-03 10:00+00')");
  run_sql(s,
          "insert into rows_right.items(id, name, qty, seen, only_rows_right) values "
          "(5, 'five', 5, null, 1), (4, '', 4, '2024-04-03 10:00+00', 2), (2, 'TWO', 2.0, '2024-04-03 10:00+00', 3), "
          "(1, 'one', 1.5, '2024-04-03 10:00+00', 4)");
  // Rows only the right holds come after every entry of the left rows.
  auto a = compare(s, table_path("rows_left", "items"), other, table_path("rows_right", "items"));
  auto got = differences_of(a);
  std::vector<RowDifference> want{
      {RowDifference::CellDiffers{{"2"}, "name", std::string("two"), std::string("TWO")}},
      {RowDifference::CellDiffers{{"2"}, "qty", std::string("2"), std::string("2.0")}},
      {RowDifference::CellDiffers{{"2"}, "seen", std::nullopt, std::string("2024-04-03 10:00:00+00")}},
      {RowDifference::RowOnly{Side::Left, {"3"}}},
      {RowDifference::CellDiffers{{"4"}, "name", std::nullopt, std::string("")}},
      {RowDifference::RowOnly{Side::Right, {"5"}}},
  };
  EXPECT_EQ(got, want) << write_json(a.value);

  // One relation against itself in one session differs in nothing.
  auto same = compare(s, table_path("rows_left", "items"), s, table_path("rows_left", "items"));
  EXPECT_TRUE(differences_of(same).empty());
  EXPECT_TRUE(sessions->request_ids().empty());
}

// Across two kinds a number compares by its value: PostgreSQL's 1 and
// SQLite's 1.0 agree, and a value that differs is still found.
TEST_F(PgRowCompare, AcrossTwoKindsOfServerValuesCompareByValue) {
  std::string s = open_pg();
  std::string lite = open_sqlite("rows.sqlite");
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(lite.empty());
  run_sql(s, "drop schema if exists rows_kinds cascade");
  run_sql(s, "create schema rows_kinds");
  run_sql(s, "create table rows_kinds.prices(id int primary key, price numeric, label text)");
  run_sql(s, "insert into rows_kinds.prices values (1, 1, 'a'), (2, 2.5, 'b'), (3, 3, null)");
  run_sql(lite, "create table prices(id integer primary key, price, label text)");
  run_sql(lite, "insert into prices values (1, '1.0', 'a'), (2, 2.25, 'b'), (3, 3, null)");
  Json lite_path = Json::array();
  lite_path.push_back(Json("main"));
  lite_path.push_back(Json("prices"));
  auto a = compare(s, table_path("rows_kinds", "prices"), lite, std::move(lite_path));
  std::vector<RowDifference> want{
      {RowDifference::CellDiffers{{"2"}, "price", std::string("2.5"), std::string("2.25")}}};
  EXPECT_EQ(differences_of(a), want);
  EXPECT_TRUE(sessions->request_ids().empty());
}

// A JSON document of one kind against another compares its numbers by
// value to their last digit, as jsonb's equality does: 1.10 and 1.1 agree,
// and digits past a double's still differ.
TEST_F(PgRowCompare, JsonNumbersAcrossTwoKindsCompareToTheirLastDigit) {
  std::string s = open_pg();
  std::string lite = open_sqlite("docs.sqlite");
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(lite.empty());
  run_sql(s, "drop schema if exists rows_docs cascade");
  run_sql(s, "create schema rows_docs");
  run_sql(s, "create table rows_docs.docs(id int primary key, doc jsonb)");
  run_sql(s,
          "insert into rows_docs.docs values (1, '{\"a\": 0.12345678901234567890}'), "
          "(2, '{\"a\": 1.10, \"b\": [123456789012345678901]}'), (3, '[123456789012345678901]')");
  run_sql(lite, "create table docs(id integer primary key, doc text)");
  run_sql(lite,
          "insert into docs values (1, '{\"a\": 0.12345678901234567891}'), "
          "(2, '{\"a\":1.1,\"b\":[123456789012345678901]}'), (3, '[123456789012345678902]')");
  Json lite_path = Json::array();
  lite_path.push_back(Json("main"));
  lite_path.push_back(Json("docs"));
  auto a = compare(s, table_path("rows_docs", "docs"), lite, std::move(lite_path));
  std::vector<RowDifference> want{
      {RowDifference::CellDiffers{{"1"},
                                  "doc",
                                  std::string("{\"a\": 0.12345678901234567890}"),
                                  std::string("{\"a\": 0.12345678901234567891}")}},
      {RowDifference::CellDiffers{
          {"3"}, "doc", std::string("[123456789012345678901]"), std::string("[123456789012345678902]")}}};
  EXPECT_EQ(differences_of(a), want) << write_json(a.value);
  EXPECT_TRUE(sessions->request_ids().empty());
}

TEST_F(PgRowCompare, KeysAndTheRefusalsAboutThem) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop schema if exists rows_keys cascade");
  run_sql(s, "create schema rows_keys");
  run_sql(s, "create table rows_keys.keyed(id int primary key, body text)");
  run_sql(s, "create table rows_keys.no_id(code int primary key, body text)");
  run_sql(s, "create table rows_keys.loose(id int, body text)");
  run_sql(s, "create table rows_keys.unique_code(code int not null unique, body text)");
  run_sql(s, "insert into rows_keys.keyed values (1, 'a'), (2, 'b')");
  run_sql(s, "insert into rows_keys.unique_code values (1, 'a'), (2, 'c')");

  struct Case {
    const char* what;
    std::string left;
    std::string right;
    std::string error;  // empty: answered
  } cases[] = {
      {"the right table lacks the key column", "keyed", "no_id",
       "`id` identifies a row on one side and the other has no such column"},
      {"a left table without any key", "loose", "keyed",
       "this relation has no primary key and no unique index, so its rows cannot be told apart"},
      {"a schema where a relation belongs", "", "keyed",
       "a copy goes from one relation into one relation, and this names more than one"},
  };
  for (auto& c : cases) {
    Json left_path = c.left.empty() ? parse_json("[\"" + pg("PGT_DATABASE") + "\",\"rows_keys\"]").value()
                                    : table_path("rows_keys", c.left);
    auto a = compare(s, std::move(left_path), s, table_path("rows_keys", c.right));
    EXPECT_EQ(kind_of(a), "Refused") << c.what << ": " << write_json(a.value);
    EXPECT_EQ(message_of(a), c.error) << c.what;
  }

  // A unique index serves as the key where there is no primary key.
  run_sql(s, "insert into rows_keys.no_id values (1, 'a'), (2, 'b')");
  auto by_unique = compare(s, table_path("rows_keys", "unique_code"), s, table_path("rows_keys", "no_id"));
  std::vector<RowDifference> want{{RowDifference::CellDiffers{{"2"}, "body", std::string("c"), std::string("b")}}};
  EXPECT_EQ(differences_of(by_unique), want);
  EXPECT_TRUE(sessions->request_ids().empty());
}

TEST_F(PgRowCompare, ACancelWhileASideIsReadAnswersCancelledAndTheSessionGoesOn) {
  std::string s = open_pg();
  std::string holder = open_pg();
  ASSERT_FALSE(s.empty());
  ASSERT_FALSE(holder.empty());
  run_sql(s, "drop schema if exists rows_cancel cascade");
  run_sql(s, "create schema rows_cancel");
  run_sql(s, "create table rows_cancel.a(id int primary key, body text)");
  run_sql(s, "create table rows_cancel.b(id int primary key, body text)");
  run_sql(s, "insert into rows_cancel.a select g, 'x' from generate_series(1, 5) g");
  run_sql(s, "insert into rows_cancel.b select g, 'x' from generate_series(1, 5) g");
  // The right table's rows wait, row by row, for a lock the other session
  // holds, so only the cancel can end its reading.
  run_sql(s,
          "create function rows_cancel.after_holder() returns boolean language plpgsql as $$ begin "
          "perform pg_advisory_lock_shared(4244); perform pg_advisory_unlock_shared(4244); return true; end $$");
  run_sql(s, "alter table rows_cancel.b enable row level security");
  run_sql(s, "alter table rows_cancel.b force row level security");
  run_sql(s, "create policy wait_for_holder on rows_cancel.b using (rows_cancel.after_holder())");
  run_sql(holder, "select pg_advisory_lock(4244)");

  std::string request = begin(s);
  auto pending = start("compare_relation_rows",
                       args_of(request, s, table_path("rows_cancel", "a"), s, table_path("rows_cancel", "b")));
  ASSERT_TRUE(row_read_waits_for_lock());
  cancel(request);
  ASSERT_TRUE(pending.answers());
  EXPECT_EQ(kind_of(pending.get()), "Cancelled") << write_json(pending.get().value);
  EXPECT_TRUE(sessions->request_ids().empty());
  EXPECT_EQ(first_cell(s, "select 1"), std::optional<std::string>("1"));
  run_sql(holder, "select pg_advisory_unlock(4244)");
}

// What keeps a table out of a dump file (a column of another table's row
// type, a domain whose check calls a function of the database's own) does
// not keep its rows from being read: such a table compares with itself.
TEST_F(PgRowCompare, TablesADumpFileCannotMakeStillCompare) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop schema if exists rows_unmade cascade");
  run_sql(s, "create schema rows_unmade");
  run_sql(s, "create table rows_unmade.person(id int primary key, name text)");
  run_sql(s, "create table rows_unmade.uses(id int primary key, who rows_unmade.person)");
  run_sql(s, "create function rows_unmade.positive(int) returns bool language sql immutable as 'select $1 > 0'");
  run_sql(s, "create domain rows_unmade.pos as int check (rows_unmade.positive(value))");
  run_sql(s, "create table rows_unmade.checked(id int primary key, v rows_unmade.pos)");
  run_sql(s, "insert into rows_unmade.uses values (1, '(1,ann)'), (2, null)");
  run_sql(s, "insert into rows_unmade.checked values (1, 5)");
  for (const char* table : {"uses", "checked"}) {
    SCOPED_TRACE(table);
    auto a = compare(s, table_path("rows_unmade", table), s, table_path("rows_unmade", table));
    EXPECT_TRUE(differences_of(a).empty());
  }
  EXPECT_TRUE(sessions->request_ids().empty());
  run_sql(s, "drop schema rows_unmade cascade");
}

}  // namespace
