// The MySQL family on the test MariaDB server: a read-only session refuses
// the calls that act outside its transaction, and a session whose sql_mode
// holds NO_BACKSLASH_ESCAPES never runs a text that it reads otherwise than
// the program does (the grid's condition above all).
#include <cstdio>
#include <filesystem>

#include "mysql_fixture.h"
#if __has_include("qv/driver-odbc/odbc.h")
#include "qv/driver-odbc/odbc.h"
#endif
#include "qv/catalog/cache.h"
#include "qv/commands/answering.h"
#include "qv/driver/messages.h"
#include "qv/testing/run_on.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class MariaReading : public MysqlStatementCommands<> {
 protected:
  // read_rows of `sql` under the grid's condition.
  shell::CallAnswer read_where(const std::string& session, const std::string& sql, const std::string& condition) {
    Json args = statement_args(session, begin(session), sql);
    args.find("wanted")->set("filter", Json(condition));
    return start("read_rows", args).get();
  }
  // Every cell of a reading's first column, joined by "|".
  static std::string column_of(const shell::CallAnswer& a) {
    auto r = from_json<Reading>(a.value);
    if (!r) return "(unreadable)";
    std::string out;
    for (const auto& chunk : r->chunks)
      for (const auto& row : std::get<RowChunk>(chunk.value).rows) {
        if (!out.empty()) out += "|";
        out += row.empty() || !row[0] ? "(null)" : *row[0];
      }
    return out;
  }
  void run_sql(const std::string& session, const std::string& sql) { ASSERT_TRUE(run_to_end(session, sql)) << sql; }
  // The connections window saves the connection `id` marked read-only.
  void mark_read_only(const std::string& id) {
    window = "connections";
    ok("save_connection", R"({"draft":{"id":")" + id +
                              R"(","name":"maria","production":false,"colour":"","access":"readOnly",)"
                              R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"mysql",)"
                              R"("host":")" +
                              my("MYT_HOST") + R"(","port":)" + my("MYT_PORT") + R"(,"database":")" +
                              my("MYT_DATABASE") + R"(","username":")" + my("MYT_USER") +
                              R"(","tls":{"mode":"off"}},"secrets":{"password":null}})");
    window = "main";
  }
  // What the server's own client prints for `sql`, run as root.
  static std::string as_client(const std::string& sql) {
    std::string shown;
    const std::string client = "mariadb --no-defaults --protocol=socket -S " + my("MYT_SOCKET") + " -u root -p" +
                               my("MYT_ROOT_PASSWORD") + " -N -e '" + sql + "'";
    if (FILE* p = popen(client.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) shown += buf;
      pclose(p);
    }
    return shown;
  }

  // The test's login may write files on the server (FILE) while this
  // lives, into `dir`, which the server's own user may write.
  struct FileGrant {
    explicit FileGrant(MariaReading& t) : user("'" + my("MYT_USER") + "'@'127.0.0.1'"), dir(t.folder / "outfiles") {
      granted = mytest::as_root("grant file on *.* to " + user) == 0;
      std::filesystem::create_directories(dir);
      using std::filesystem::perms;
      std::filesystem::permissions(t.folder, perms::group_exec | perms::others_exec,
                                   std::filesystem::perm_options::add);
      std::filesystem::permissions(dir, perms::all);
    }
    ~FileGrant() { (void)mytest::as_root("revoke file on *.* from " + user); }
    std::string user;
    std::filesystem::path dir;
    bool granted = false;
  };

  // A device on the network that may not write, on a session of the test
  // server it opened through the answering side, as the sharing server
  // hands it requests.
  class Device {
   public:
    explicit Device(MariaReading& t)
        : t_(t),
          answering_(AnsweringServices{&t.runtime,
                                       t.sessions,
                                       std::make_shared<catalog::CatalogCache>(session::structure_reader(t.sessions)),
                                       t.store,
                                       t.vault,
                                       t.folder,
                                       {}}) {
      Json opening = Json::array();
      opening.push_back(Json(t.save_mysql()));
      auto opened = asks("open_session", opening);
      if (opened) session_ = std::get<Json>(*opened).find("id")->as_string();
      else ADD_FAILURE() << write_json(to_json(opened.error()));
    }
    ~Device() { qvtest::run_on(t_.runtime, answering_.let_go(id_)); }
    // read_rows of `sql` under the grid's condition `filter` (null for none).
    Result<serve::Answered, AppError> reads(const std::string& sql, Json filter = Json()) {
      Json session = Json::array();
      session.push_back(Json(session_));
      auto began = asks("begin_query", session);
      if (!began) return err(began.error());
      Json wanted = Json::object();
      wanted.push("offset", Json(0u));
      wanted.push("filter", std::move(filter));
      Json args = Json::array();
      for (Json v : {Json(session_), std::get<Json>(*began), Json(sql), wanted}) args.push_back(std::move(v));
      return asks("read_rows", args);
    }

   private:
    Result<serve::Answered, AppError> asks(const std::string& cmd, Json args) {
      return qvtest::run_on(t_.runtime, answering_.answer(id_, false, cmd, std::move(args)));
    }
    MariaReading& t_;
    Answering answering_;
    const serve::DeviceId id_{"device"};
    std::string session_;
  };
};

constexpr std::string_view kMisreadHead = "this session reads quoted texts without backslash escapes";

TEST_F(MariaReading, AReadOnlySessionRefusesNamedLocksAndVariables) {
  const std::string rw = open_mysql();
  const std::string ro = open_mysql("readOnly");
  ASSERT_FALSE(rw.empty());
  ASSERT_FALSE(ro.empty());
  run_sql(rw, "drop table if exists ro_locks");
  run_sql(rw, "create table ro_locks(a int)");
  run_sql(rw, "insert into ro_locks values (1)");
  for (const std::string call : {"get_lock('qv_ro', 0)", "release_lock('qv_ro')", "release_all_locks()"}) {
    auto console = read(ro, "select " + call);
    EXPECT_EQ(kind_of(console), "Refused") << call;
    EXPECT_EQ(message_of(console), std::string(kReadOnlyRefusal)) << call;
    auto grid = read_where(ro, "select a from ro_locks", call + " is not null");
    EXPECT_EQ(message_of(grid), std::string(kReadOnlyRefusal)) << call;
  }
  auto into = read(ro, "select 1 into @qv_x");
  EXPECT_EQ(message_of(into), std::string(kReadOnlyRefusal));
  // Nobody holds the lock, and the session's variable was never set.
  EXPECT_EQ(first_cell(rw, "select coalesce(is_used_lock('qv_ro'), 'free')").value_or(""), "free");
  EXPECT_EQ(first_cell(ro, "select @qv_x is null").value_or(""), "1");
}

// INTO writes a file on the server inside a read-only transaction, wherever
// MariaDB takes it (after LIMIT, after a parenthesised query), and an
// executable comment the server skips for its version ends at its first
// "*/", so a quote inside it hides the INTO from a reading that runs every
// comment. None is sent from a read-only session, from the console or as
// an analysed plan; a session that may write writes the file, so the road
// is real.
// The connections window marks the connection read-only while its session is
// open: from then on the session's texts go under the server's read-only
// mode, so a call that the program counts as a read and that moves a
// sequence on is refused by the server, and the sequence stays where it was.
TEST_F(MariaReading, TheMarkSavedUnderAnOpenSessionPutsItsServerInReadOnlyMode) {
  const std::string seq = my("MYT_DATABASE") + ".marked_seq";
  ASSERT_EQ(mytest::as_root("drop sequence if exists " + seq + "; create sequence " + seq), 0);
  const std::string id = save_mysql();
  const std::string s = open_session(id);
  ASSERT_FALSE(s.empty());
  mark_read_only(id);

  auto moved = execute(s, "select nextval(marked_seq)").get();
  EXPECT_EQ(kind_of(moved), "Query") << write_json(moved.value);
  EXPECT_NE(message_of(moved).find("READ ONLY transaction"), std::string::npos) << message_of(moved);
  // The server's own client reads where the sequence stands.
  EXPECT_EQ(as_client("select next_not_cached_value from " + seq), "1\n");
  EXPECT_EQ(message_of(execute(s, "insert into nowhere values (1)").get()), std::string(kReadOnlyRefusal));
}

// The mark lands while the session holds a transaction of its own open, which
// the server's read-only mode of the session does not reach: the transaction
// stays read-write until it ends. Nothing is sent into it, not even a call
// that the program counts as a read and that moves a sequence on for good.
TEST_F(MariaReading, TheMarkSavedInsideAnOpenTransactionSendsNothingIntoIt) {
  const std::string seq = my("MYT_DATABASE") + ".marked_tx_seq";
  ASSERT_EQ(mytest::as_root("drop sequence if exists " + seq + "; create sequence " + seq), 0);
  const std::string id = save_mysql();
  const std::string s = open_session(id);
  ASSERT_FALSE(s.empty());
  run_sql(s, "start transaction");
  mark_read_only(id);

  for (const std::string sql : {"select nextval(marked_tx_seq)", "select 1"}) {
    auto answer = execute(s, sql).get();
    EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
    EXPECT_EQ(message_of(answer),
              "this connection is read-only, and the open transaction was begun read-write: roll it back first")
        << sql;
  }
  EXPECT_EQ(as_client("select next_not_cached_value from " + seq), "1\n");
  // Once it is rolled back, the session reads, and the server keeps it read-only.
  ok("run_transaction", R"({"sessionId":")" + s + R"(","command":"rollback"})");
  EXPECT_EQ(first_cell(s, "select @@session.tx_read_only").value_or(""), "1");
  auto moved = execute(s, "select nextval(marked_tx_seq)").get();
  EXPECT_NE(message_of(moved).find("READ ONLY transaction"), std::string::npos) << write_json(moved.value);
  EXPECT_EQ(as_client("select next_not_cached_value from " + seq), "1\n");
}

// A function of the database's may turn the session read-write for the
// statements after it; a session opened read-only takes one statement per
// text, and one marked later does so from its next text on, so nothing
// after such a call runs before the session is made read-only again. The
// server's client counts the table's rows after.
TEST_F(MariaReading, AMarkedSessionTakesOneStatementPerText) {
  const std::string rw = open_mysql();
  ASSERT_FALSE(rw.empty());
  for (const std::string sql : {
           "drop function if exists mk_rw",
           "drop function if exists mk_write",
           "drop table if exists marked_fn",
           "create table marked_fn(a int) engine=InnoDB",
           "create function mk_rw() returns int begin set session transaction read write; return 1; end",
           "create function mk_write() returns int modifies sql data begin insert into marked_fn values (1); "
           "return 1; end",
       })
    run_sql(rw, sql);
  const std::string id = save_mysql();
  const std::string s = open_session(id);
  ASSERT_FALSE(s.empty());
  mark_read_only(id);

  auto both = read(s, "select mk_rw(); select mk_write()");
  EXPECT_EQ(kind_of(both), "Query") << write_json(both.value);
  // A plan that is not analysed runs nothing of its statement, but the
  // server would run the ones after it in the text.
  Json plan = Json::object();
  plan.push("sessionId", Json(s));
  plan.push("sql", Json("select 1; set session transaction read write; insert into marked_fn values (2)"));
  plan.push("analyse", Json(false));
  auto planned = start("explain_query", plan).get();
  EXPECT_EQ(kind_of(planned), "Query") << write_json(planned.value);
  EXPECT_EQ(as_client("select count(*) from " + my("MYT_DATABASE") + ".marked_fn"), "0\n");
  // One statement at a time it still reads, and the server keeps it read-only.
  EXPECT_EQ(first_cell(s, "select mk_rw()").value_or(""), "1");
  EXPECT_EQ(first_cell(s, "select @@session.tx_read_only").value_or(""), "1");
}

TEST_F(MariaReading, AReadOnlySessionWritesNoFileThroughInto) {
  const FileGrant grant(*this);
  ASSERT_TRUE(grant.granted);
  const auto& dir = grant.dir;
  const std::string ro = open_mysql("readOnly");
  const std::string rw = open_mysql();
  ASSERT_FALSE(ro.empty());
  ASSERT_FALSE(rw.empty());
  auto file = [&](const std::string& name) { return (dir / name).string(); };
  const std::vector<std::string> writes = {
      "select 1 from dual limit 1 into outfile '" + file("limit") + "'",
      "(select 1) into dumpfile '" + file("paren") + "'",
      "select 1 limit 1 /*!99999 , ' */ into outfile \"" + file("versioned") + "\" /*!99999 ' */",
      "select 1 group by 1 /*M!999999 , ' */ into outfile \"" + file("mariadb") + "\" /*M!999999 ' */",
      "select 1 limit 1 /*!99999 ' */ /*!99999 \" */ into @qv_into /*!99999 \" */ -- '",
  };
  for (const auto& sql : writes) {
    for (const auto& answer : {read(ro, sql), execute(ro, sql).get()}) {
      EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
      EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal)) << sql;
    }
  }
  Json plan = Json::object();
  plan.push("sessionId", Json(ro));
  plan.push("sql", Json(writes[0]));
  plan.push("analyse", Json(true));
  EXPECT_EQ(message_of(start("explain_query", plan).get()), std::string(kReadOnlyRefusal));
  {
    Device device(*this);
    for (const auto& sql : writes) {
      auto r = device.reads(sql);
      ASSERT_FALSE(r) << sql;
      EXPECT_EQ(r.error(), AppError::refused(std::string(kReadOnlyRefusal))) << sql;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(first_cell(ro, "select @qv_into is null").value_or(""), "1");
  // The same texts write from a session that may.
  for (const auto& sql : writes) run_sql(rw, sql);
  for (const std::string name : {"limit", "paren", "versioned", "mariadb"})
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_EQ(first_cell(rw, "select @qv_into").value_or(""), "1");
}

#if __has_include("qv/driver-odbc/odbc.h")
// ODBC reaches servers of any make, and a MariaDB server runs what an
// executable comment holds where the generic grammar reads a comment. A
// read-only ODBC session on the test server sends no such text.
TEST_F(MariaReading, AReadOnlyOdbcSessionWritesNoFileThroughAnExecutableComment) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so"))
    GTEST_SKIP() << "the MariaDB ODBC driver is missing (run scripts/setup)";
  drivers->install(driver::odbc::make_odbc_driver(runtime));
  const FileGrant grant(*this);
  ASSERT_TRUE(grant.granted);
  auto saved = [&](const std::string& access) {
    Json draft = ok("save_connection",
                    R"({"draft":{"name":"odbc","production":false,"colour":"","access":")" + access +
                        R"(","shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"odbc",)"
                        R"("host":"","port":0,"database":"Driver={MariaDB Unicode};Server=127.0.0.1;Port=)" +
                        my("MYT_PORT") + ";Database=" + my("MYT_DATABASE") + R"(;","username":")" + my("MYT_USER") +
                        R"("},"secrets":{"password":")" + my("MYT_PASSWORD") + "\"}}");
    return open_session(draft.find("id")->as_string());
  };
  const std::string ro = saved("readOnly");
  const std::string rw = saved("readWrite");
  ASSERT_FALSE(ro.empty());
  ASSERT_FALSE(rw.empty());
  const std::string sql = "select 1 /*! into outfile '" + (grant.dir / "odbc").string() + "' */";
  for (const auto& answer : {read(ro, sql), execute(ro, sql).get()}) {
    EXPECT_EQ(kind_of(answer), "Refused") << write_json(answer.value);
    EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal));
  }
  EXPECT_TRUE(std::filesystem::is_empty(grant.dir));
  // The server does run it.
  run_sql(rw, sql);
  EXPECT_TRUE(std::filesystem::exists(grant.dir / "odbc"));
}

// MariaDB reads a backslash in a quoted text as an escape, and its ODBC
// driver, told to take several statements a text, runs what follows the
// quote the generic grammar reads on to the end.
TEST_F(MariaReading, AReadOnlyOdbcSessionRunsNoStatementAfterABackslashedQuote) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so"))
    GTEST_SKIP() << "the MariaDB ODBC driver is missing (run scripts/setup)";
  drivers->install(driver::odbc::make_odbc_driver(runtime));
  const std::string own = open_mysql();
  ASSERT_FALSE(own.empty());
  for (const std::string sql :
       {"drop table if exists ro_odbc_bs", "create table ro_odbc_bs(a int)", "insert into ro_odbc_bs values (1), (2)"})
    run_sql(own, sql);
  auto saved = [&](const std::string& access) {
    // OPTION 67108864: the driver's leave for several statements in a text.
    Json draft = ok("save_connection",
                    R"({"draft":{"name":"odbc","production":false,"colour":"","access":")" + access +
                        R"(","shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"odbc",)"
                        R"("host":"","port":0,"database":"Driver={MariaDB Unicode};Server=127.0.0.1;Port=)" +
                        my("MYT_PORT") + ";Database=" + my("MYT_DATABASE") + R"(;OPTION=67108864;","username":")" +
                        my("MYT_USER") + R"("},"secrets":{"password":")" + my("MYT_PASSWORD") + "\"}}");
    return open_session(draft.find("id")->as_string());
  };
  const std::string ro = saved("readOnly");
  const std::string rw = saved("readWrite");
  ASSERT_FALSE(ro.empty());
  ASSERT_FALSE(rw.empty());
  const std::string count = "select count(*) from " + my("MYT_DATABASE") + ".ro_odbc_bs";
  const std::string sql = "select 'a\\'' ; delete from ro_odbc_bs; -- '";
  for (const auto& answer : {read(ro, sql), execute(ro, sql).get()}) {
    EXPECT_EQ(kind_of(answer), "Refused") << write_json(answer.value);
    EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal));
  }
  EXPECT_EQ(as_client(count), "2\n");
  // The server does run it.
  run_sql(rw, sql);
  EXPECT_EQ(as_client(count), "0\n");
}
#endif

// What text cannot show: stored functions that turn the session read-write
// for the statements after them, or take a named lock that outlasts their
// statement. The session is read-only for every statement, and holds no
// lock once a statement has ended, as the server itself answers.
TEST_F(MariaReading, NoFunctionTurnsTheSessionReadWriteOrLeavesALockHeld) {
  const std::string rw = open_mysql();
  const std::string ro = open_mysql("readOnly");
  ASSERT_FALSE(rw.empty());
  ASSERT_FALSE(ro.empty());
  for (const std::string sql : {
           "drop function if exists my_rw",
           "drop function if exists f_write",
           "drop function if exists my_lock",
           "drop table if exists ro_fn",
           "create table ro_fn(a int)",
           "create function my_rw() returns int begin set session transaction read write; return 1; end",
           "create function f_write() returns int modifies sql data begin insert into ro_fn values (1); return 1; end",
           "create function my_lock() returns int begin return get_lock('qv_fn_lock', 0); end",
       })
    run_sql(rw, sql);

  // The function runs, and the next statement still cannot write.
  EXPECT_EQ(first_cell(ro, "select my_rw()").value_or(""), "1");
  EXPECT_EQ(first_cell(ro, "select @@session.tx_read_only").value_or(""), "1");
  auto wrote = read(ro, "select f_write()");
  EXPECT_EQ(kind_of(wrote), "Query") << write_json(wrote.value);
  EXPECT_NE(message_of(wrote).find("READ ONLY"), std::string::npos) << message_of(wrote);
  // Nor a later statement of the same text: a read-only session takes one
  // statement per text.
  auto both = read(ro, "select my_rw(); select f_write()");
  EXPECT_EQ(kind_of(both), "Query") << write_json(both.value);
  EXPECT_EQ(first_cell(rw, "select count(*) from ro_fn").value_or(""), "0");

  // A lock a function took is let go of before the statement is seen to end,
  // from the console and from the grid's condition.
  EXPECT_EQ(first_cell(ro, "select my_lock()").value_or(""), "1");
  EXPECT_EQ(first_cell(rw, "select coalesce(is_used_lock('qv_fn_lock'), 'free')").value_or(""), "free");
  run_sql(rw, "insert into ro_fn values (7)");
  auto grid = read_where(ro, "select a from ro_fn", "my_lock() = 1");
  ASSERT_EQ(grid.kind, shell::CallAnswer::Kind::Ok) << write_json(grid.value);
  EXPECT_EQ(column_of(grid), "7");
  EXPECT_EQ(first_cell(rw, "select coalesce(is_used_lock('qv_fn_lock'), 'free')").value_or(""), "free");
  // A read-write session keeps what it takes.
  EXPECT_EQ(first_cell(rw, "select my_lock()").value_or(""), "1");
  EXPECT_NE(first_cell(rw, "select coalesce(is_used_lock('qv_fn_lock'), 'free')").value_or("free"), "free");
  run_sql(rw, "do release_all_locks()");
}

// A device on the network calls no stored function of this database's users,
// in its statement, its condition, or inside a view it reads; the server's
// own functions run.
TEST_F(MariaReading, ADeviceCallsNoStoredFunction) {
  const std::string rw = open_mysql();
  ASSERT_FALSE(rw.empty());
  for (const std::string sql : {
           "drop view if exists dev_view_in, dev_view_over, dev_view, dev_lock_view",
           "drop function if exists dev_f",
           "drop table if exists dev_t",
           "create table dev_t(a int)",
           "insert into dev_t values (1)",
           "create function dev_f() returns int begin return get_lock('qv_dev_lock', 0); end",
           "create view dev_view as select a, dev_f() as f from dev_t",
           "create view dev_view_over as select * from dev_view",
           "create view dev_view_in as select a from dev_t where a in (select a from dev_view_over)",
           "create view dev_lock_view as select a, get_lock('qv_dev_lock', 0) as l from dev_t",
       })
    run_sql(rw, sql);
  Device device(*this);
  const AppError own =
      AppError::refused(std::string(driver::msg::kDeviceCallsOwnFunction) + my("MYT_DATABASE") + ".dev_f");
  for (const auto& [sql, filter] : std::vector<std::pair<std::string, Json>>{
           {"select dev_f()", Json()},
           {"select " + my("MYT_DATABASE") + ".DEV_F()", Json()},
           {"select a from dev_t", Json("dev_f() = 1")},
           {"select * from dev_view", Json()},
           // A view over the view, and one that reads it in a subquery.
           {"select * from dev_view_over", Json()},
           {"select * from dev_view_in", Json()},
           {"select a from dev_t", Json("a in (select a from dev_view_over)")},
       }) {
    auto r = device.reads(sql, filter);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error(), own) << sql << ": " << write_json(to_json(r.error()));
  }
  // The server's own lock function inside a view is refused as it is by name.
  auto locking = device.reads("select * from dev_lock_view");
  ASSERT_FALSE(locking);
  EXPECT_EQ(locking.error(), AppError::refused(std::string(driver::msg::kDeviceCallsOutside) + "get_lock"))
      << write_json(to_json(locking.error()));
  auto fine = device.reads("select lower('A'), now() is not null from dev_t");
  EXPECT_TRUE(fine) << write_json(to_json(fine.error()));
  EXPECT_EQ(first_cell(rw, "select coalesce(is_used_lock('qv_dev_lock'), 'free')").value_or(""), "free");
}

// A federated table is read on the far server through a connection of the
// engine's own, which is not read-only: a far view whose function writes a
// table that no rollback takes back (Aria) gains a row with every read, from
// a read-only session too. A device is refused reading one with its name,
// by name, through a view, or in its grid condition; the far table gains
// nothing, and a plain table beside it is read.
TEST_F(MariaReading, ADeviceReadsNoFederatedTable) {
  const std::string rw = open_mysql();
  ASSERT_FALSE(rw.empty());
  (void)mytest::as_root("install soname 'ha_federatedx'");
  const std::string support =
      first_cell(rw, "select coalesce(max(support), 'NO') from information_schema.engines where engine = 'FEDERATED'")
          .value_or("");
  if (support != "YES" && support != "DEFAULT") GTEST_SKIP() << "this server has no federated engine";
  for (const std::string sql : {
           "drop view if exists fed_view",
           "drop table if exists fed_t, fed_plain, fed_victim",
           "drop view if exists fed_far",
           "drop function if exists fed_bump",
           "create table fed_victim(a int) engine = aria",
           "create function fed_bump() returns int modifies sql data begin insert into fed_victim values (1); "
           "return 1; end",
           "create view fed_far as select fed_bump() as a",
           "create table fed_plain(a int)",
           "insert into fed_plain values (1)",
       })
    run_sql(rw, sql);
  ASSERT_EQ(mytest::as_root("drop server if exists qv_fed_loop; create server qv_fed_loop foreign data wrapper mysql "
                            "options (host '127.0.0.1', port " +
                            my("MYT_PORT") + ", user '" + my("MYT_USER") + "', password '" + my("MYT_PASSWORD") +
                            "', database '" + my("MYT_DATABASE") + "')"),
            0);
  run_sql(rw, "create table fed_t(a int) engine = federated connection = 'qv_fed_loop/fed_far'");
  run_sql(rw, "create view fed_view as select a from fed_t");
  // The engine reads the far table once as it is made.
  const std::string made = first_cell(rw, "select count(*) from fed_victim").value_or("");

  Device device(*this);
  const AppError refused =
      AppError::refused(std::string(driver::msg::kDeviceReadsForeign) + my("MYT_DATABASE") + ".fed_t");
  for (const auto& [sql, filter] : std::vector<std::pair<std::string, Json>>{
           {"select a from fed_t", Json()},
           {"select * from " + my("MYT_DATABASE") + ".`fed_t`", Json()},
           {"select * from fed_view", Json()},
           {"select a from fed_plain", Json("a in (select a from fed_t)")},
       }) {
    auto r = device.reads(sql, filter);
    EXPECT_FALSE(r) << sql;
    if (!r) EXPECT_EQ(r.error(), refused) << sql << ": " << write_json(to_json(r.error()));
  }
  auto plain = device.reads("select a from fed_plain");
  EXPECT_TRUE(plain) << write_json(to_json(plain.error()));
  EXPECT_EQ(first_cell(rw, "select count(*) from fed_victim").value_or(""), made);
  for (const std::string sql :
       {"drop view fed_view", "drop table fed_t, fed_plain, fed_victim", "drop view fed_far", "drop function fed_bump"})
    run_sql(rw, sql);
  (void)mytest::as_root("drop server if exists qv_fed_loop");
}

TEST_F(MariaReading, NoBackslashEscapesNeverLetsAConditionBeReadTwoWays) {
  const std::string s = open_mysql();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists nbe");
  run_sql(s, "create table nbe(v varchar(20))");
  // The rows "a\" and "b".
  run_sql(s, "insert into nbe values (concat('a', char(92))), ('b')");
  const std::string table = "select v from nbe";
  const std::string injected = "v = 'a\\' union select @@version -- '";

  // Read with backslash escapes, as the program reads it: one comparison
  // with a text that holds a quote; no row has it, and no union runs.
  auto plain = read_where(s, table, injected);
  ASSERT_EQ(plain.kind, shell::CallAnswer::Kind::Ok) << write_json(plain.value);
  EXPECT_EQ(column_of(plain), "");

  // The session's sql_mode now reads 'a\' as a whole text and the rest as
  // SQL: the program would check one statement and the server run another.
  run_sql(s, "set session sql_mode = concat(@@session.sql_mode, ',NO_BACKSLASH_ESCAPES')");
  auto refused = read_where(s, table, injected);
  EXPECT_EQ(kind_of(refused), "Refused");
  EXPECT_TRUE(message_of(refused).starts_with(kMisreadHead)) << message_of(refused);
  // From the console too, whether the program reads the text whole or not
  // at all (an unterminated quoted text, with escapes).
  for (const std::string sql : {"select 'x\\', @@version -- '", "select 'C:\\'"}) {
    auto console = read(s, sql);
    EXPECT_EQ(kind_of(console), "Refused") << sql;
    EXPECT_TRUE(message_of(console).starts_with(kMisreadHead)) << sql << ": " << message_of(console);
  }
  // A text that both read alike runs, and means what the server says it
  // means: here a backslash is a plain character.
  auto alike = read_where(s, table, "v = concat('a', char(92)) or v like 'C:\\temp'");
  ASSERT_EQ(alike.kind, shell::CallAnswer::Kind::Ok) << write_json(alike.value);
  EXPECT_EQ(column_of(alike), "a\\");
  EXPECT_EQ(first_cell(s, "select length('C:\\temp')").value_or(""), "7");

  // Back to the default: the same condition reads as one text again.
  run_sql(s, "set session sql_mode = replace(@@session.sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
  auto again = read_where(s, table, injected);
  ASSERT_EQ(again.kind, shell::CallAnswer::Kind::Ok) << write_json(again.value);
  EXPECT_EQ(column_of(again), "");
  EXPECT_EQ(first_cell(s, "select length('C:\\temp')").value_or(""), "6");
}

}  // namespace
