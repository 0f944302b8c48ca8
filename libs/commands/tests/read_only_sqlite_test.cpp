// A read-only session on a SQLite file, through the console, the grid's
// condition and a statement's plan: no road that writes is sent, and the
// file and its folder are left byte for byte as they were.
#include <cstdio>

#include "read_only_files.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class SqliteReadOnly : public FileSessions {
 protected:
  shell::CallAnswer read_where(const std::string& session, const std::string& sql, const std::string& condition) {
    Json args = statement_args(session, begin(session), sql);
    args.find("wanted")->set("filter", Json(condition));
    return start("read_rows", args).get();
  }
};

TEST_F(SqliteReadOnly, NoRoadWritesTheFileOrBesideIt) {
  const auto db = files / "ro.sqlite";
  chosen->remember(db.string());
  ok("create_database", R"({"path":")" + db.string() + "\"}");
  {
    const std::string rw = open_file("sqlite", db, "readWrite");
    ASSERT_FALSE(rw.empty());
    for (const std::string sql :
         {"create table t(a)", "insert into t values (1)",
          "create trigger tr after update on t begin delete from t; end", "create view v as select a from t"})
      ASSERT_TRUE(run_to_end(rw, sql)) << sql;
    close(rw);
  }
  const auto before = files_of(files);
  const std::string ro = open_file("sqlite", db, "readOnly");
  ASSERT_FALSE(ro.empty());
  const std::string other = (files / "other.sqlite").string();
  for (const std::string& sql : std::vector<std::string>{
           "vacuum into '" + other + "'",
           "attach 'file:" + other + "?mode=rwc' as x; create table x.t(a)",
           "attach '" + other + "' as x",
           "pragma journal_mode = wal",
           "pragma query_only = 0",
           "pragma user_version = 7",
           "select load_extension('" + other + "')",
           "create temp table tt(a)",
           "update t set a = 2 where a = 1",
           "with d(x) as (select 1) delete from t",
           "/* select */ delete from t",
           "-- select 1;\ndelete from t",
           "select 'x'; delete from t",
           "select 1; pragma query_only = 0",
           "select * from v; /* ; */ insert into t values (3)",
           "explain analyze delete from t",
       }) {
    for (const auto& answer : {read(ro, sql), execute(ro, sql).get()}) {
      EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
      EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal)) << sql;
    }
  }
  EXPECT_EQ(message_of(read_where(ro, "select a from t", "load_extension('" + other + "') is null")),
            std::string(kReadOnlyRefusal));
  // A plan is only prepared: what follows its statement is never run, and
  // sets none of the connection's guards back while it is prepared.
  for (const std::string sql :
       {"select 1; pragma query_only = 0", "select 1; pragma trusted_schema = 1", "select 1; vacuum into 'x'"})
    (void)explain(ro, sql);
  EXPECT_EQ(first_cell(ro, "select query_only from pragma_query_only"), "1");
  EXPECT_EQ(first_cell(ro, "select trusted_schema from pragma_trusted_schema"), "0");
  // Table-valued pragmas are reads, optimize's among them: it analyses
  // nothing into a file opened read-only.
  for (const std::string sql : {"select * from pragma_optimize(65538)", "select * from pragma_journal_mode('main')",
                                "select * from pragma_integrity_check"})
    EXPECT_EQ(read(ro, sql).kind, shell::CallAnswer::Kind::Ok) << sql;
  // Reads still read, the view and a temporary name of a WITH too.
  EXPECT_EQ(first_cell(ro, "with w as (select a from v) select count(*) from w"), "1");
  close(ro);
  EXPECT_EQ(files_of(files), before);
}

// The connections window marks the connection read-only while a session of
// it is open: the file stays opened for writing, but the session's later
// statements write nothing into it, not even the analysis of the optimize
// pragma's table (a read by the program's classes). The sqlite3 shell reads
// the file after.
TEST_F(SqliteReadOnly, TheMarkSavedUnderAnOpenSessionWritesNothingMore) {
  const auto db = files / "marked.sqlite";
  chosen->remember(db.string());
  ok("create_database", R"({"path":")" + db.string() + "\"}");
  const std::string s = open_file("sqlite", db, "readWrite");
  ASSERT_FALSE(s.empty());
  for (const std::string sql :
       {"create table t(a)",
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000) insert into t select x from c",
        "create index i on t(a)"})
    ASSERT_TRUE(run_to_end(s, sql)) << sql;
  const std::string id = ok("list_sessions", "{}").as_array().at(0).find("connectionId")->as_string();
  window = "connections";
  ok("save_connection", R"({"draft":{"id":")" + id +
                            R"(","name":"ro","production":false,"colour":"","access":"readOnly",)"
                            R"("shareOneConnection":false,"projectId":"default","noHistory":false,)"
                            R"("kind":"sqlite","host":"","port":0,"database":")" +
                            db.string() + R"(","username":""},"secrets":{}})");
  window = "main";

  EXPECT_EQ(message_of(execute(s, "insert into t values (0)").get()), std::string(kReadOnlyRefusal));
  EXPECT_EQ(first_cell(s, "select count(*) from t where a = 5"), "1");
  (void)read(s, "select * from pragma_optimize(65538)");
  close(s);
  open_ids.clear();

  std::string shown;
  if (FILE* p = popen(("sqlite3 " + db.string() +
                       " \"select count(*) from t; select count(*) from sqlite_schema "
                       "where name = 'sqlite_stat1'\"")
                          .c_str(),
                      "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) shown += buf;
    pclose(p);
  }
  EXPECT_EQ(shown, "2000\n0\n");
}

}  // namespace
