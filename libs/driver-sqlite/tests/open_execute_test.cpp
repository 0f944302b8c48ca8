// Opening, creating, the connection as a whole, and statements with their
// chunks, cell texts and cancels, against real files in a temp folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "qv/driver/driver.h"
#include "qv/driver/refusal.h"

using namespace qvt;
using namespace std::chrono_literals;

namespace {

struct NoStream final : TunnelStream {
  Answer<OwnedFd> open_socket() override { co_return err(AppError::internal("unused")); }
  Answer<LocalEndpoint> open_endpoint(std::string) override { co_return err(AppError::internal("unused")); }
};

bool is_connection(const AppError& e, bool retriable) {
  auto* c = std::get_if<AppError::Connection>(&e.value);
  return c && c->retriable == retriable;
}
std::string connection_text(const AppError& e) {
  auto* c = std::get_if<AppError::Connection>(&e.value);
  return c ? c->message : "(not a connection error)";
}

}  // namespace

TEST_F(SqliteTest, OpeningRefusesTunnelsMissingPathsFoldersAndNonDatabases) {
  Transport t;
  t.stream = std::make_unique<NoStream>();
  auto tunnelled = open_raw(path("absent.db"), Access::ReadWrite, std::move(t));
  ASSERT_FALSE(tunnelled);
  EXPECT_EQ(tunnelled.error(),
            AppError::tunnel("a file database is opened on this machine and has nothing to tunnel to"));

  auto missing = open_raw(path("absent.db"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::no_file(false));
  EXPECT_FALSE(std::filesystem::exists(path("absent.db")));

  auto folder = open_raw(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), AppError::no_file(true));

  auto uri = open_raw("file:" + path("absent.db"));
  ASSERT_FALSE(uri);
  EXPECT_TRUE(is_connection(uri.error(), false));
  EXPECT_EQ(connection_text(uri.error()), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(path("absent.db")));

  std::ofstream(path("notes.txt")) << "this is not a database, just some text that is long enough to matter\n";
  auto text = open_raw(path("notes.txt"));
  ASSERT_FALSE(text);
  EXPECT_TRUE(is_connection(text.error(), false));
  EXPECT_EQ(connection_text(text.error()), "file is not a database");
}

TEST_F(SqliteTest, MemoryDatabaseLivesAsLongAsTheConnection) {
  auto& c = open(":memory:");
  must(c, "create table t(a)");
  must(c, "insert into t values (1)");
  EXPECT_EQ(scalar(c, "select count(*) from t"), "1");
  auto& other = open(":memory:");
  EXPECT_TRUE(query(other, "select * from t").error);
}

TEST_F(SqliteTest, CreateFileMakesAnEmptyDatabaseOnce) {
  std::string p = path("new.db");
  auto made = run(rt_, driver_->create_file(p));
  ASSERT_TRUE(made) << message_of(made.error());
  EXPECT_EQ(std::filesystem::file_size(p), 0u);
  // The person's alone, whatever the process's umask lets through.
  EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto& c = open(p);
  auto bytes = run(rt_, c.database_bytes());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "0");
  auto tables = run(rt_, c.children(ObjectPath{{"main"}}, false));
  ASSERT_TRUE(tables);
  EXPECT_TRUE(tables->empty());

  std::ofstream(path("kept.db")) << "keep me";
  auto again = run(rt_, driver_->create_file(path("kept.db")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            AppError::connection("there is already a file at that path: open it instead of creating it", false));
  std::ifstream in(path("kept.db"));
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep me");

  auto nowhere = run(rt_, driver_->create_file(path("no/such/folder/x.db")));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(connection_text(nowhere.error()).rfind("the database file could not be created: ", 0), 0u);
}

TEST_F(SqliteTest, ConnectionAsAWhole) {
  std::string p = make_db("pages.db", "pragma page_size = 4096; create table a(x); create table b(y);");
  auto& c = open(p);
  auto bytes = run(rt_, c.database_bytes());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "12288");
  EXPECT_EQ(c.release(), sqlite::library_version());
  EXPECT_EQ(c.variant(), std::nullopt);
  auto caps = c.capabilities();
  EXPECT_EQ(caps, driver_->kind_capabilities());
  EXPECT_TRUE(caps.transactions);
  EXPECT_TRUE(caps.cancel_discards_transaction);
  EXPECT_EQ(caps.duties.size(), 10u);
  EXPECT_FALSE(c.is_closed());
  run(rt_, c.close());
  EXPECT_TRUE(c.is_closed());
  EXPECT_EQ(c.capabilities(), caps);
  auto refused = query(c, "select 1");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(*refused.error, AppError::connection("the connection is closed", false));
}

TEST_F(SqliteTest, RefusedOperationsNameThemselves) {
  auto& c = open(":memory:");
  auto sentence = [](std::string_view phrase) {
    return AppError::internal("this build's SQLite driver does not answer " + std::string(phrase) +
                              "; it is absent from the driver's duties, and a caller that reached this asked "
                              "without looking");
  };
  EXPECT_EQ(run(rt_, c.usages(ObjectPath{}, std::nullopt)).error(), sentence("what depends on an object"));
  EXPECT_EQ(run(rt_, c.type_members(ObjectPath{})).error(), sentence("the members of a type"));
  EXPECT_EQ(run(rt_, c.server_sessions({})).error(), sentence("who else is connected"));
  EXPECT_EQ(run(rt_, c.own_session_ids()).error(), sentence("who else is connected"));
  EXPECT_EQ(run(rt_, c.cancel_session("x", {})).error(), sentence("stopping another session's statement"));
  EXPECT_EQ(run(rt_, c.end_session("x", {})).error(), sentence("closing somebody else's connection"));
  EXPECT_EQ(run(rt_, c.render_ddl(DdlChange{})).error(), sentence("changing the structure of a table"));
  EXPECT_EQ(run(rt_, c.execute_ddl(DdlChange{})).error(), sentence("changing the structure of a table"));
  EXPECT_EQ(run(rt_, c.explain("select 1", true)).error(), sentence("an analysed query plan"));
  // Answered without the file.
  EXPECT_TRUE(run(rt_, c.read_settings())->empty());
  EXPECT_TRUE(run(rt_, c.write_settings({{"a", "b"}})));
  EXPECT_EQ(*run(rt_, c.estimate("select 1")), std::nullopt);
  EXPECT_TRUE(run(rt_, c.outline(ObjectPath{{"main"}}))->empty());
}

TEST_F(SqliteTest, ReadOnlyConnectionRefusesWritesAndLeavesTheFile) {
  std::string p = make_db("ro.db", "create table t(a); insert into t values (1);");
  auto before = std::filesystem::file_size(p);
  auto& c = open(p, Access::ReadOnly);
  EXPECT_EQ(scalar(c, "select a from t"), "1");
  auto w = query(c, "insert into t values (2)");
  ASSERT_TRUE(w.error);
  EXPECT_EQ(*w.error, AppError::query("attempt to write a readonly database"));
  EXPECT_EQ(std::filesystem::file_size(p), before);
}

// The file's bytes, or "(missing)".
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What the program's classifier refuses on a read-only session, sent to the
// engine all the same: the file opened read-only and the connection's own
// guards keep every road from writing, this file or another.
TEST_F(SqliteTest, ReadOnlyConnectionWritesNoFileByAnyRoad) {
  std::string p = make_db("ro.db", "create table t(a); insert into t values (1);");
  const std::string before = bytes_of(p);
  auto& c = open(p, Access::ReadOnly);
  for (const std::string& sql : std::vector<std::string>{
           "pragma journal_mode = wal",
           "pragma user_version = 5",
           "pragma query_only = 0",
           "pragma trusted_schema = 1",
           "vacuum into '" + path("copy.db") + "'",
           "attach 'file:" + path("uri.db") + "?mode=rwc' as x",
           "attach '" + path("plain.db") + "' as y",
           "attach ':memory:' as m",
           "create temp table tt(a)",
           "insert into t values (2)",
           "delete from t",
       }) {
    auto o = query(c, sql);
    EXPECT_TRUE(o.error) << sql;
  }
  // A text only prepared, never run (the plan of its first statement), sets
  // no guard of the connection back either.
  (void)run(rt_, c.explain("select 1; pragma query_only = 0", false));
  (void)run(rt_, c.explain("select 1; pragma trusted_schema = 1", false));
  EXPECT_EQ(scalar(c, "select query_only from pragma_query_only"), "1");
  EXPECT_EQ(scalar(c, "select trusted_schema from pragma_trusted_schema"), "0");
  EXPECT_TRUE(query(c, "insert into t values (3)").error);
  EXPECT_EQ(scalar(c, "select count(*) from t"), "1");
  EXPECT_EQ(bytes_of(p), before);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ro.db"});
}

// Reading a database in WAL mode whose log still holds changes: the log is
// read, and never folded into the file when the connection closes.
TEST_F(SqliteTest, ReadOnlyConnectionLeavesAWriteAheadLogAsItFoundIt) {
  std::string p = path("wal.db");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "pragma journal_mode = wal; create table t(a); insert into t values (1);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // The writer leaves its last change in the log, as one that stopped
  // before its checkpoint would.
  sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(writer, "insert into t values (2)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  const std::string file = bytes_of(p), log = bytes_of(p + "-wal");
  ASSERT_NE(log, "(missing)");
  {
    auto opened = open_raw(p, Access::ReadOnly);
    ASSERT_TRUE(opened) << message_of(opened.error());
    EXPECT_EQ(scalar(**opened, "select count(*) from t"), "2");
    run(rt_, (*opened)->close());
  }
  EXPECT_EQ(bytes_of(p), file);
  EXPECT_EQ(bytes_of(p + "-wal"), log);
}

TEST_F(SqliteTest, LockedFileIsRetriable) {
  std::string p = make_db("locked.db", "create table t(a);");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "pragma locking_mode = exclusive; begin exclusive;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto opened = open_raw(p);
  sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(is_connection(opened.error(), true)) << message_of(opened.error());
}

TEST_F(SqliteTest, ChunksOfFiveHundred) {
  auto& c = open(":memory:");
  auto o = query(c, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1001) select i from n");
  ASSERT_FALSE(o.error);
  ASSERT_EQ(o.chunks.size(), 3u);
  std::vector<std::size_t> sizes;
  for (std::size_t k = 0; k < o.chunks.size(); ++k) {
    EXPECT_EQ(o.chunks[k].chunk.seq, k);
    EXPECT_EQ(o.chunks[k].chunk.columns.has_value(), k == 0);
    sizes.push_back(o.chunks[k].chunk.rows.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
  EXPECT_EQ(o.chunks[2].chunk.rows[0][0], "1001");
  ASSERT_TRUE(o.end);
  EXPECT_EQ(o.end->affected, std::nullopt);

  auto even =
      query(c, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000) select i from n");
  EXPECT_EQ(even.chunks.size(), 2u);

  auto none = query(c, "select 1 as a where 0");
  ASSERT_EQ(none.chunks.size(), 1u);
  EXPECT_TRUE(none.chunks[0].chunk.rows.empty());
  ASSERT_TRUE(none.chunks[0].chunk.columns);
  EXPECT_EQ(none.chunks[0].chunk.columns->at(0).name, "a");
}

TEST_F(SqliteTest, AffectedRowsAndReturning) {
  auto& c = open(":memory:");
  auto created = query(c, "create table t(a integer primary key, b text)");
  EXPECT_TRUE(created.chunks.empty());
  ASSERT_TRUE(created.end);
  EXPECT_EQ(created.end->affected, 0u);
  auto two = query(c, "insert into t(b) values ('x'), ('y')");
  EXPECT_TRUE(two.chunks.empty());
  EXPECT_EQ(two.end->affected, 2u);
  auto ret = query(c, "insert into t(b) values ('z') returning a");
  ASSERT_EQ(ret.rows(), 1u);
  EXPECT_EQ(ret.chunks[0].chunk.rows[0][0], "3");
  EXPECT_EQ(ret.end->affected, std::nullopt);
  // A select after writes reports no affected count.
  auto sel = query(c, "select b from t");
  EXPECT_EQ(sel.end->affected, std::nullopt);
}

TEST_F(SqliteTest, CellTextsAndColumnDescriptions) {
  auto& c = open(":memory:");
  must(c, "create table v(d DATETIME, p POINT, n NVARCHAR(10), x, b BLOB)");
  must(c, "insert into v values ('2024-01-01', 1, 'é', null, x'00ff')");
  auto o = query(c, "select d, p, n, x, b, 1e25, 3.0, 0.1, -7 from v");
  ASSERT_FALSE(o.error);
  const auto& cols = *o.chunks[0].chunk.columns;
  EXPECT_EQ(cols[0].type_name, "DATETIME");
  EXPECT_EQ(cols[0].class_, ValueClass::Temporal);
  EXPECT_EQ(cols[1].class_, ValueClass::Number);
  EXPECT_EQ(cols[2].class_, ValueClass::Text);
  EXPECT_EQ(cols[3].type_name, "");
  EXPECT_EQ(cols[3].class_, ValueClass::Other);
  EXPECT_EQ(cols[5].class_, ValueClass::Other);  // an expression has no declared type
  EXPECT_EQ(o.chunks[0].chunk.rows[0],
            (Row{"2024-01-01", "1", "é", std::nullopt, "\\x00ff", "1e25", "3.0", "0.1", "-7"}));
  // Bytes: 10 + 1 + 2 + 0 + 2 (the blob's own length) + 4 + 3 + 3 + 2.
  EXPECT_EQ(o.chunks[0].bytes, 27u);
}

TEST_F(SqliteTest, LongCellsAreCutWithTheirByteCount) {
  auto& c = open(":memory:");
  auto cut = query(c, "select printf('%.*c', 70000, 'a')");
  ASSERT_FALSE(cut.error);
  EXPECT_EQ(cut.chunks[0].chunk.rows[0][0]->size(), 65536u);
  ASSERT_EQ(cut.chunks[0].chunk.truncated.size(), 1u);
  EXPECT_EQ(cut.chunks[0].chunk.truncated[0], (TruncatedCell{0, 0, 70000}));
  EXPECT_EQ(cut.chunks[0].bytes, 70000u);

  auto whole = query(c, "select printf('%.*c', 70000, 'a')", true);
  EXPECT_EQ(whole.chunks[0].chunk.rows[0][0]->size(), 70000u);
  EXPECT_TRUE(whole.chunks[0].chunk.truncated.empty());

  // A two-byte character over the 65536th byte is left out whole.
  auto wide = query(c, "select printf('%.*c', 65535, 'a') || 'é' || 'zz'");
  EXPECT_EQ(wide.chunks[0].chunk.rows[0][0]->size(), 65535u);
  EXPECT_EQ(wide.chunks[0].chunk.truncated[0].bytes, 65539u);

  auto blob = query(c, "select zeroblob(40000)");
  EXPECT_EQ(blob.chunks[0].chunk.truncated[0].bytes, 40000u);
}

TEST_F(SqliteTest, StatementRefusals) {
  auto& c = open(":memory:");
  auto two = query(c, "select 1; select 2");
  ASSERT_TRUE(two.error);
  EXPECT_EQ(*two.error, AppError::query("Multiple statements provided"));
  auto commented = query(c, "select 1; -- done");
  EXPECT_FALSE(commented.error);
  EXPECT_EQ(commented.rows(), 1u);
  auto blank = query(c, "  -- nothing here\n");
  EXPECT_FALSE(blank.error);
  EXPECT_TRUE(blank.chunks.empty());
  ASSERT_TRUE(blank.end);
  EXPECT_EQ(blank.end->affected, 0u);
  auto param = query(c, "select ?");
  EXPECT_EQ(*param.error, AppError::query("Wrong number of parameters passed to query. Got 0, needed 1"));
  auto bad = query(c, "select * from nowhere");
  EXPECT_EQ(*bad.error, AppError::query("no such table: nowhere"));

  StatementRequest node;
  node.source.value = StatementSource::Node{ObjectPath{{"main", "t"}}};
  auto stream = run(rt_, c.execute_query(node));
  ASSERT_TRUE(stream);
  auto o = run(rt_, drain(std::move(*stream)));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->value.index(), AppError::internal("").value.index());
  EXPECT_TRUE(o.chunks.empty());
}

TEST_F(SqliteTest, CancelBeforeAndDuringAStatement) {
  auto& c = open(":memory:");
  rt::CancelSignal early;
  early.cancel();
  auto before = query(c, "select 1", false, early);
  EXPECT_TRUE(before.chunks.empty());
  EXPECT_EQ(before.error, AppError::cancelled());

  // Cancelled while it steps: its first rows have come, the rest never will.
  rt::CancelSignal late;
  StatementRequest endless;
  endless.source.value =
      StatementSource::Sql{"with recursive n(i) as (select 1 union all select i + 1 from n) select i from n"};
  endless.cancel = late;
  auto stream = run(rt_, c.execute_query(endless));
  ASSERT_TRUE(stream);
  auto first = run(rt_, (*stream)->next());
  ASSERT_TRUE(first && *first);
  late.cancel();
  auto during = run(rt_, drain(std::move(*stream)));
  EXPECT_EQ(during.error, AppError::cancelled());
  EXPECT_EQ(scalar(c, "select 2"), "2");

  // A statement that yields no row before its end stops too, wherever the
  // cancel from another thread lands: before its first step or inside one.
  rt::CancelSignal any;
  std::thread canceller([any] { any.cancel(); });
  auto counted = query(c,
                       "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000000) "
                       "select count(*) from n",
                       false, any);
  canceller.join();
  EXPECT_EQ(counted.error, AppError::cancelled());
  // The connection serves the next statement.
  EXPECT_EQ(scalar(c, "select 2"), "2");
}

TEST_F(SqliteTest, DroppedStreamReleasesTheConnectionAndCloseWaitsForIt) {
  auto& c = open(":memory:");
  StatementRequest req;
  req.source.value = StatementSource::Sql{
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000000) select i from n"};
  auto stream = run(rt_, c.execute_query(req));
  ASSERT_TRUE(stream);
  auto first = run(rt_, (*stream)->next());
  ASSERT_TRUE(first && *first);
  // A catalogue read waits for the statement; dropping the stream ends it.
  auto later = start(rt_, c.transaction_state());
  EXPECT_EQ(later.wait_for(300ms), std::future_status::timeout);
  stream->reset();
  auto state = later.get();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, TxState::Idle);
  run(rt_, c.close());
  EXPECT_TRUE(c.is_closed());
}

TEST_F(SqliteTest, HandlesAreDefensiveAndLoadNoExtensions) {
  auto& c = open(":memory:");
  must(c, "create table t(a)");
  // The schema cannot be written by hand, even after asking for it.
  must(c, "pragma writable_schema = 1");
  auto forged = query(c, "update sqlite_schema set sql = 'create table t(b)' where name = 't'");
  ASSERT_TRUE(forged.error);
  auto ext = query(c, "select load_extension('/nonexistent/ext')");
  ASSERT_TRUE(ext.error);
  EXPECT_EQ(*ext.error, AppError::query("not authorized"));
  // Functions named in a file's schema are not trusted to run.
  EXPECT_EQ(scalar(c, "pragma trusted_schema"), "0");
  EXPECT_EQ(scalar(c, "select count(*) from pragma_table_xinfo('t') where name = 'a'"), "1");
}
