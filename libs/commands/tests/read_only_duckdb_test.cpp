// A read-only session on a DuckDB file, through the console: no road that
// writes is sent, and the file and its folder are left as they were.
#include <duckdb.h>

#include "qv/driver-duckdb/duckdb.h"
#include "read_only_files.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class DuckdbReadOnly : public FileSessions {
 protected:
  void SetUp() override {
    FileSessions::SetUp();
    drivers->install(driver::duckdb::make_duckdb_driver(runtime));
  }

  // A file holding one table of one row, made through the library itself.
  static void make_file(const std::filesystem::path& path) {
    duckdb_database made = nullptr;
    duckdb_connection con = nullptr;
    ASSERT_EQ(duckdb_open(path.c_str(), &made), DuckDBSuccess);
    duckdb_connect(made, &con);
    EXPECT_EQ(duckdb_query(con, "create table t(a int); insert into t values (1)", nullptr), DuckDBSuccess);
    duckdb_disconnect(&con);
    duckdb_close(&made);
  }

  // The connections window saves the one open session's connection read-only.
  void mark_read_only(const std::filesystem::path& db) {
    const std::string id = ok("list_sessions", "{}").as_array().at(0).find("connectionId")->as_string();
    window = "connections";
    ok("save_connection", R"({"draft":{"id":")" + id +
                              R"(","name":"ro","production":false,"colour":"","access":"readOnly",)"
                              R"("shareOneConnection":false,"projectId":"default","noHistory":false,)"
                              R"("kind":"duckdb","host":"","port":0,"database":")" +
                              db.string() + R"(","username":""},"secrets":{}})");
    window = "main";
  }

  // The next value of the file's sequence `seq`, read by the library itself
  // once every session of it is gone.
  static std::int64_t next_value_of_seq(const std::filesystem::path& path) {
    duckdb_database opened = nullptr;
    duckdb_connection con = nullptr;
    if (duckdb_open(path.c_str(), &opened) != DuckDBSuccess) return -1;
    duckdb_connect(opened, &con);
    duckdb_result r;
    std::int64_t next = -1;
    if (duckdb_query(con, "select nextval('seq')", &r) == DuckDBSuccess) next = duckdb_value_int64(&r, 0, 0);
    duckdb_destroy_result(&r);
    duckdb_disconnect(&con);
    duckdb_close(&opened);
    return next;
  }
};

TEST_F(DuckdbReadOnly, NoRoadWritesTheFileOrBesideIt) {
  const auto db = files / "ro.duckdb";
  make_file(db);
  if (HasFatalFailure()) return;
  const auto before = files_of(files);
  const std::string ro = open_file("duckdb", db, "readOnly");
  ASSERT_FALSE(ro.empty());
  const std::string out = (files / "out").string();
  for (const std::string& sql : std::vector<std::string>{
           "copy (select 1) to '" + out + ".csv'",
           "export database '" + out + "'",
           "attach '" + out + ".duckdb' as x; create table x.t(a int)",
           "install json",
           "load json",
           "set log_query_path = '" + out + ".log'",
           "pragma enable_profiling = 'json'",
           "create secret s (type s3, key_id 'a', secret 'b')",
           "call checkpoint()",
           "create temp table tt(a int)",
           "with d as (delete from t returning *) select * from d",
           "select 1; delete from t",
           "select 1 /* ; */; set threads = 1",
           "select $$ ; $$; copy t to '" + out + ".csv'",
           "explain analyze delete from t",
           // DuckDB ends a line comment at a carriage return.
           "select 1 --\r; create temp table tt(a int)",
       }) {
    for (const auto& answer : {read(ro, sql), execute(ro, sql).get()}) {
      EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
      EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal)) << sql;
    }
  }
  // A plan is only prepared, and DuckDB prepares one statement: what
  // follows it is never run, a temporary table or a setting least of all.
  const auto threads = first_cell(ro, "select current_setting('threads')");
  for (const std::string sql : {"select 1; create temp table tt(a int)", "select 1; set threads = 1"})
    EXPECT_NE(explain(ro, sql).kind, shell::CallAnswer::Kind::Ok) << sql;
  EXPECT_EQ(first_cell(ro, "select current_setting('threads')"), threads);
  // Reads that reach the engine's own procedures: a checkpoint of a file
  // opened read-only writes nothing.
  for (const std::string sql : {"select * from checkpoint()", "select * from force_checkpoint()"})
    EXPECT_EQ(read(ro, sql).kind, shell::CallAnswer::Kind::Ok) << sql;
  EXPECT_EQ(first_cell(ro, "select count(*) from t"), "1");
  EXPECT_EQ(first_cell(ro, "select count(*) from duckdb_tables() where temporary"), "0");
  close(ro);
  EXPECT_EQ(files_of(files), before);
}

// The database's settings, shared by every session on its file, change
// through table functions as through SET; a folder for the log that the
// engine may not reach fails every statement after it. None is sent from a
// read-only session, directly or inside a text another function runs; a
// session that may write turns logging on, so the road is real.
TEST_F(DuckdbReadOnly, NoTableFunctionChangesTheSharedSettings) {
  make_file(files / "ro.duckdb");
  make_file(files / "rw.duckdb");
  if (HasFatalFailure()) return;
  const std::string ro = open_file("duckdb", files / "ro.duckdb", "readOnly");
  const std::string also = open_file("duckdb", files / "ro.duckdb", "readOnly");
  ASSERT_FALSE(ro.empty());
  ASSERT_FALSE(also.empty());
  const std::string settings =
      "select concat(current_setting('enable_logging'), ',', current_setting('enable_profiling'), ',', "
      "(select count(*) from duckdb_logs()))";
  const auto before = first_cell(ro, settings);
  ASSERT_TRUE(before);
  for (const std::string& sql : std::vector<std::string>{
           "select * from enable_logging(storage = 'file', storage_path = '" + (files / "log").string() + "')",
           "select * from enable_logging()",
           "select * from enable_profiling()",
           "select * from enable_peg_parser()",
           "select * from truncate_duckdb_logs()",
           "select write_log('x')",
           "select * from query('select * from enable_logging()')",
           "select * from json_execute_serialized_sql(json_serialize_sql('select * from enable_logging()'))",
       }) {
    for (const auto& answer : {read(ro, sql), execute(ro, sql).get()}) {
      EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
      EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal)) << sql;
    }
  }
  EXPECT_EQ(first_cell(ro, settings), before);
  EXPECT_EQ(first_cell(also, "select count(*) from t"), "1");
  EXPECT_FALSE(std::filesystem::exists(files / "log"));

  const std::string rw = open_file("duckdb", files / "rw.duckdb", "readWrite");
  ASSERT_FALSE(rw.empty());
  ASSERT_TRUE(run_to_end(rw, "select * from enable_logging()"));
  EXPECT_EQ(first_cell(rw, "select current_setting('enable_logging')"), "1");
}

// The connections window marks the connection read-only while a session of
// it is open: the database stays opened read-write, and a sequence moved on
// is moved for good. The program's classification refuses the calls it sees;
// the engine's read-only transaction refuses those inside a view or a macro.
// The library reads the file after the session is gone.
TEST_F(DuckdbReadOnly, TheMarkSavedUnderAnOpenSessionMovesNoSequenceOn) {
  const auto db = files / "marked.duckdb";
  make_file(db);
  if (HasFatalFailure()) return;
  const std::string s = open_file("duckdb", db, "readWrite");
  ASSERT_FALSE(s.empty());
  for (const std::string sql : {"create sequence seq", "create view seq_view as select nextval('seq') as n",
                                "create macro seq_macro() as nextval('seq')"})
    ASSERT_TRUE(run_to_end(s, sql)) << sql;
  mark_read_only(db);

  for (const std::string sql :
       {"select nextval('seq')", "select * from t where a < nextval('seq')", "select \"NEXTVAL\"('seq')"}) {
    for (const auto& answer : {read(s, sql), execute(s, sql).get()}) {
      EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
      EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal)) << sql;
    }
  }
  // The grid's condition is fitted into the statement and judged with it.
  Json args = statement_args(s, begin(s), "select * from t");
  args.find("wanted")->set("filter", Json("a < nextval('seq')"));
  EXPECT_EQ(message_of(start("read_rows", args).get()), std::string(kReadOnlyRefusal));
  EXPECT_EQ(first_cell(s, "select count(*) from duckdb_sequences() where sequence_name = 'seq'"), "1");
  for (const std::string sql : {"select * from seq_view", "select seq_macro()"}) {
    for (const auto& answer : {read(s, sql), execute(s, sql).get()})
      EXPECT_NE(message_of(answer).find("read-only mode"), std::string::npos)
          << sql << ": " << write_json(answer.value);
  }
  Json plan = Json::object();
  plan.push("sessionId", Json(s));
  plan.push("sql", Json("select * from seq_view"));
  plan.push("analyse", Json(true));
  EXPECT_NE(message_of(start("explain_query", plan).get()).find("read-only mode"), std::string::npos);
  // A transaction the window begins after the mark is begun read-only.
  ok("run_transaction", R"({"sessionId":")" + s + R"(","command":"begin"})");
  EXPECT_NE(message_of(read(s, "select * from seq_view")).find("read-only mode"), std::string::npos);
  ok("run_transaction", R"({"sessionId":")" + s + R"(","command":"rollback"})");
  close(s);
  open_ids.clear();
  EXPECT_EQ(next_value_of_seq(db), 1);
}

// The mark lands while the session holds a transaction the person began,
// read-write as every transaction before the mark: nothing the person types
// reaches it until it ends, not even a read whose view moves a sequence on.
TEST_F(DuckdbReadOnly, TheMarkSavedInsideAnOpenTransactionSendsNothingIntoIt) {
  const auto db = files / "marked_tx.duckdb";
  make_file(db);
  if (HasFatalFailure()) return;
  const std::string s = open_file("duckdb", db, "readWrite");
  ASSERT_FALSE(s.empty());
  for (const std::string sql : {"create sequence seq", "create view seq_view as select nextval('seq') as n"})
    ASSERT_TRUE(run_to_end(s, sql)) << sql;
  ok("run_transaction", R"({"sessionId":")" + s + R"(","command":"begin"})");
  mark_read_only(db);

  const std::string refusal =
      "this connection is read-only, and the open transaction was begun read-write: roll it back first";
  for (const std::string sql : {"select * from seq_view", "select 1"}) {
    auto answer = execute(s, sql).get();
    EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
    EXPECT_EQ(message_of(answer), refusal) << sql;
  }
  Json plan = Json::object();
  plan.push("sessionId", Json(s));
  plan.push("sql", Json("select * from seq_view"));
  plan.push("analyse", Json(true));
  EXPECT_EQ(message_of(start("explain_query", plan).get()), refusal);
  // Its end goes through, and the session is read-only after it.
  ok("run_transaction", R"({"sessionId":")" + s + R"(","command":"commit"})");
  EXPECT_EQ(first_cell(s, "select 1"), "1");
  EXPECT_NE(message_of(read(s, "select * from seq_view")).find("read-only mode"), std::string::npos);
  close(s);
  open_ids.clear();
  EXPECT_EQ(next_value_of_seq(db), 1);
}

}  // namespace
