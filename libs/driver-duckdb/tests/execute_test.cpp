// Opening, statements, cancelling, transactions and one database per file.
#include <iterator>
#include <fstream>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "../src/library.h"
#include "fixture.h"
#include "qv/driver/refusal.h"

namespace {

using namespace qvt_duck;

class DuckdbExecute : public DuckTest {};

template <class T>
std::string error_of(const Result<T, AppError>& r) {
  return r ? std::string("(no error)") : message_of(r.error());
}

bool is_cancelled(const std::optional<AppError>& e) {
  return e && std::holds_alternative<AppError::Cancelled>(e->value);
}

TEST_F(DuckdbExecute, OpeningRefusesWhatIsNotAnExistingFile) {
  struct StubTunnel : TunnelStream {
    Answer<OwnedFd> open_socket() override { co_return err(AppError::internal("unused")); }
    Answer<LocalEndpoint> open_endpoint(std::string) override { co_return err(AppError::internal("unused")); }
  };
  Transport t;
  t.stream = std::make_unique<StubTunnel>();
  EXPECT_EQ(error_of(open_raw(path("none.duckdb"), Access::ReadWrite, std::move(t))),
            "tunnel failed: a file database is opened on this machine and has nothing to tunnel to");
  auto missing = open_raw(path("none.duckdb"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::no_file(false));
  auto folder = open_raw(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), AppError::no_file(true));
  // A path the system cannot look at (a link to itself) is refused with why.
  std::filesystem::create_symlink(path("loop.duckdb"), path("loop.duckdb"));
  auto loop = open_raw(path("loop.duckdb"));
  ASSERT_FALSE(loop);
  auto* looped = std::get_if<AppError::Connection>(&loop.error().value);
  ASSERT_TRUE(looped) << message_of(loop.error());
  EXPECT_FALSE(looped->retriable);
  EXPECT_EQ(looped->message, "cannot look at the database file: " + std::string(std::strerror(ELOOP)));
  {
    std::ofstream f(path("text.duckdb"));
    f << "this is not a database file, only some text that is long enough to be read as a header";
  }
  auto bad = open_raw(path("text.duckdb"));
  ASSERT_FALSE(bad);
  auto* conn = std::get_if<AppError::Connection>(&bad.error().value);
  ASSERT_TRUE(conn) << message_of(bad.error());
  EXPECT_FALSE(conn->retriable);
  EXPECT_FALSE(conn->message.empty());
}

TEST_F(DuckdbExecute, CapabilitiesAndRefusals) {
  auto& c = open(make_db("caps.duckdb"));
  auto caps = c.capabilities();
  EXPECT_EQ(caps.duties, (std::vector<Duty>{Duty::Cancel, Duty::Explain, Duty::Search, Duty::Diagram, Duty::Snapshot,
                                            Duty::Dump, Duty::Load}));
  EXPECT_TRUE(caps.transactions);
  EXPECT_TRUE(caps.cancel_discards_transaction);
  EXPECT_EQ(driver_->kind_capabilities(), caps);
  EXPECT_EQ(error_of(run(rt_, c.editability("select 1"))),
            "internal: this build's DuckDB driver does not answer an editable result; it is absent from the "
            "driver's duties, and a caller that reached this asked without looking");
  EXPECT_EQ(error_of(run(rt_, c.own_session_ids())), message_of(refusal(DbKind::Duckdb, "who else is connected")));
  EXPECT_EQ(error_of(run(rt_, c.execute_ddl({}))),
            message_of(refusal(DbKind::Duckdb, "changing the structure of a table")));
  EXPECT_EQ(error_of(run(rt_, c.usages({}, std::nullopt))),
            message_of(refusal(DbKind::Duckdb, "what depends on an object")));
  EXPECT_FALSE(run(rt_, c.database_bytes())->has_value());
  EXPECT_FALSE(run(rt_, c.estimate("select 1"))->has_value());
  EXPECT_TRUE(run(rt_, c.read_settings())->empty());
  EXPECT_TRUE(run(rt_, c.outline({}))->empty());
  EXPECT_TRUE(run(rt_, c.write_settings({{"a", "b"}})).ok());
  EXPECT_FALSE(c.variant());
  EXPECT_FALSE(c.release());
  auto created = run(rt_, driver_->create_file(path("new.duckdb")));
  ASSERT_FALSE(created);
  EXPECT_EQ(message_of(created.error()),
            "refused: this kind of database is not kept in a file this application can create");
}

TEST_F(DuckdbExecute, RowsComeInChunksOf500) {
  auto& c = open(make_db("chunks.duckdb"));
  struct Case {
    int rows;
    std::vector<std::size_t> chunks;
  } cases[] = {{0, {0}}, {500, {500, 0}}, {1001, {500, 500, 1}}};
  for (const auto& k : cases) {
    auto o = query(c, "select range as n, 'x' as t from range(" + std::to_string(k.rows) + ")");
    ASSERT_FALSE(o.error) << message_of(*o.error);
    ASSERT_TRUE(o.end);
    EXPECT_FALSE(o.end->affected);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < o.chunks.size(); ++i) {
      const auto& ch = o.chunks[i].chunk;
      sizes.push_back(ch.rows.size());
      EXPECT_EQ(ch.seq, i);
      EXPECT_EQ(ch.request_id.value, "r1");
      EXPECT_EQ(ch.columns.has_value(), i == 0);
      for (const auto& r : ch.rows) EXPECT_EQ(r.size(), 2u);
    }
    EXPECT_EQ(sizes, k.chunks) << k.rows;
    if (k.rows == 1001) EXPECT_EQ(o.chunks[2].chunk.rows[0][0], "1000");
  }
}

TEST_F(DuckdbExecute, LongCellsAreCutOnACharacterBoundary) {
  auto& c = open(make_db("cut.duckdb"));
  auto o = query(c, "select repeat('a', 70000), repeat('a', 65535) || 'é', repeat('b', 65536), NULL, ''");
  ASSERT_FALSE(o.error) << message_of(*o.error);
  const auto& ch = o.chunks[0];
  EXPECT_EQ(ch.chunk.rows[0][0]->size(), 65536u);
  EXPECT_EQ(ch.chunk.rows[0][1]->size(), 65535u);
  EXPECT_EQ(ch.chunk.rows[0][2]->size(), 65536u);
  EXPECT_FALSE(ch.chunk.rows[0][3]);
  EXPECT_EQ(ch.chunk.rows[0][4], "");
  EXPECT_EQ(ch.chunk.truncated, (std::vector<TruncatedCell>{{0, 0, 70000}, {0, 1, 65537}}));
  EXPECT_EQ(ch.bytes, 70000u + 65537u + 65536u);
  auto whole = query(c, "select repeat('a', 70000)", true);
  EXPECT_EQ(whole.chunks[0].chunk.rows[0][0]->size(), 70000u);
  EXPECT_TRUE(whole.chunks[0].chunk.truncated.empty());
}

TEST_F(DuckdbExecute, FailuresOfStatements) {
  auto& c = open(make_db("fail.duckdb"));
  auto syntax = query(c, "selec 1");
  ASSERT_TRUE(syntax.error);
  auto* q = std::get_if<AppError::Query>(&syntax.error->value);
  ASSERT_TRUE(q);
  EXPECT_NE(q->message.find("Parser Error"), std::string::npos) << q->message;
  EXPECT_FALSE(q->sqlstate);
  EXPECT_FALSE(q->position);
  EXPECT_TRUE(syntax.chunks.empty());

  auto param = query(c, "select ?");
  ASSERT_TRUE(param.error);
  EXPECT_EQ(message_of(*param.error), "query failed: Wrong number of parameters passed to query. Got 0, needed 1");

  // All but the last statement run while preparing; the last one answers.
  auto three = query(c, "create table t(a int); insert into t values (1), (2); select sum(a) from t");
  ASSERT_FALSE(three.error) << message_of(*three.error);
  EXPECT_EQ(three.row(0)[0], "3");
  auto broken = query(c, "insert into t values (3); insert into nowhere values (1); select 1");
  ASSERT_TRUE(broken.error);
  EXPECT_NE(message_of(*broken.error).find("nowhere"), std::string::npos);
  EXPECT_TRUE(broken.chunks.empty());
  EXPECT_EQ(scalar(c, "select count(*) from t"), "3");

  StatementRequest node;
  node.source.value = StatementSource::Node{ObjectPath{{"a"}}};
  auto s = run(rt_, c.execute_query(node));
  ASSERT_TRUE(s);
  auto o = run(rt_, drain(std::move(*s)));
  ASSERT_TRUE(o.error);
  EXPECT_TRUE(message_of(*o.error).starts_with("internal: this driver reads a node's rows"));

  run(rt_, c.close());
  EXPECT_TRUE(c.is_closed());
  auto closed = query(c, "select 1");
  ASSERT_TRUE(closed.error);
  EXPECT_EQ(message_of(*closed.error), "connection failed: the connection is closed");
}

TEST_F(DuckdbExecute, CancellingStopsALongStatement) {
  auto& c = open(make_db("cancel.duckdb"));
  rt::CancelSignal before;
  before.cancel();
  auto o = query(c, "select 1", false, before);
  EXPECT_TRUE(is_cancelled(o.error));
  EXPECT_TRUE(o.chunks.empty());

  // Cancelled wherever the statement is when the cancel lands: waiting, about
  // to start, or deep inside DuckDB; the answer is Cancelled all the same.
  rt::CancelSignal cancel;
  StatementRequest req;
  req.source.value = StatementSource::Sql{"select count(*) from range(100000000) a, range(100000) b"};
  req.cancel = cancel;
  auto stream = run(rt_, c.execute_query(req));
  ASSERT_TRUE(stream);
  auto pending = start(rt_, drain(std::move(*stream)));
  cancel.cancel();
  auto got = pending.get();
  EXPECT_TRUE(is_cancelled(got.error)) << (got.error ? message_of(*got.error) : "no error");
  EXPECT_EQ(scalar(c, "select 42"), "42");
}

TEST_F(DuckdbExecute, DroppingTheStreamFreesTheConnection) {
  auto& c = open(make_db("drop.duckdb"));
  StatementRequest req;
  req.source.value = StatementSource::Sql{"select * from range(1000000)"};
  auto stream = run(rt_, c.execute_query(req));
  ASSERT_TRUE(stream);
  auto first = run(rt_, (*stream)->next());
  ASSERT_TRUE(first && *first);
  stream->reset();
  // The worker ends at its next send and gives the lock back.
  EXPECT_EQ(scalar(c, "select 7"), "7");
}

TEST_F(DuckdbExecute, TransactionsShowTheirTrueState) {
  auto& c = open(make_db("tx.duckdb", "create table t(a int)"));
  auto state = [&] { return run(rt_, c.transaction_state())->state; };
  EXPECT_EQ(state(), TxState::Idle);
  auto commit = run(rt_, c.transaction_verb(TxCommand::Commit));
  ASSERT_FALSE(commit);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(commit.error().value));
  EXPECT_EQ(state(), TxState::Idle);
  auto begin = run(rt_, c.transaction_verb(TxCommand::Begin));
  ASSERT_TRUE(begin) << error_of(begin);
  EXPECT_EQ(begin->before, TxState::Idle);
  EXPECT_EQ(begin->after.state, TxState::Open);
  EXPECT_FALSE(begin->after.age_ms);
  auto again = run(rt_, c.transaction_verb(TxCommand::Begin));
  ASSERT_FALSE(again);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(again.error().value));
  EXPECT_TRUE(query(c, "select * from nowhere").error);
  EXPECT_EQ(state(), TxState::Failed);
  auto rollback = run(rt_, c.transaction_verb(TxCommand::Rollback));
  ASSERT_TRUE(rollback) << error_of(rollback);
  EXPECT_EQ(rollback->before, TxState::Failed);
  EXPECT_EQ(rollback->after.state, TxState::Idle);

  // A statement cancelled inside a transaction throws the transaction away.
  ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Begin)));
  must(c, "insert into t values (1)");
  rt::CancelSignal cancel;
  StatementRequest req;
  req.source.value = StatementSource::Sql{"select count(*) from range(100000000) a, range(100000) b"};
  req.cancel = cancel;
  auto stream = run(rt_, c.execute_query(req));
  ASSERT_TRUE(stream);
  auto pending = start(rt_, drain(std::move(*stream)));
  cancel.cancel();
  EXPECT_TRUE(is_cancelled(pending.get().error));
  EXPECT_EQ(state(), TxState::Failed);
  ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Rollback)));
  EXPECT_EQ(state(), TxState::Idle);
  EXPECT_EQ(scalar(c, "select count(*) from t"), "0");
}

// DuckDB aborts a transaction on a failure met while running (a key broken)
// and, since its version 2, on one met binding (a name it cannot find); a
// text it cannot split into statements never reaches the transaction. A
// commit of an aborted transaction answers as a success while it rolls back:
// the state read before it is what tells the two apart.
TEST_F(DuckdbExecute, ACommitAfterAFailureIsARollbackOnlyWhereTheFailureAborted) {
  auto& c = open(make_db("aborted.duckdb", "create table t(a int primary key)"));
  auto state = [&] { return run(rt_, c.transaction_state())->state; };
  struct Case {
    const char* failing;
    TxState left;
    const char* kept;
  };
  for (const Case& k : {Case{"select * from nowhere", TxState::Failed, "0"}, Case{"select 1 +", TxState::Open, "1"},
                        Case{"insert into t values (1)", TxState::Failed, "0"}}) {
    must(c, "delete from t");
    ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Begin)));
    must(c, "insert into t values (1)");
    EXPECT_TRUE(query(c, k.failing).error) << k.failing;
    EXPECT_EQ(state(), k.left) << k.failing;
    auto commit = run(rt_, c.transaction_verb(TxCommand::Commit));
    ASSERT_TRUE(commit) << error_of(commit);
    EXPECT_EQ(commit->before, k.left) << k.failing;
    EXPECT_EQ(commit->after.state, TxState::Idle) << k.failing;
    EXPECT_EQ(scalar(c, "select count(*) from t"), k.kept) << k.failing;
  }
}

TEST_F(DuckdbExecute, OneDatabasePerFileWhateverTheSessions) {
  std::string file = make_db("shared.duckdb");
  {
    auto first = open_raw(file);
    auto second = open_raw(file);
    ASSERT_TRUE(first && second);
    query(**first, "create table from_first(a int)");
    query(**second, "create table from_second(a int)");
    // The other access of an open file is refused while it is open.
    auto ro = open_raw(file, Access::ReadOnly);
    ASSERT_FALSE(ro);
    auto* conn = std::get_if<AppError::Connection>(&ro.error().value);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->message, duckdb::kOtherAccess);
    EXPECT_FALSE(conn->retriable);
  }
  auto& again = open(file, Access::ReadOnly);
  EXPECT_EQ(scalar(again, "select count(*) from duckdb_tables() where table_name like 'from_%'"), "2");
}

TEST_F(DuckdbExecute, AnOpenOfAFileWaitsWhileItsDatabaseCloses) {
  std::string file = make_db("closing.duckdb");
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool let_close = false;
  auto note = [&](const char* e) {
    std::lock_guard l(m);
    events.push_back(e);
    changed.notify_all();
  };
  auto until = [&](std::size_t n) {
    std::unique_lock l(m);
    changed.wait(l, [&] { return events.size() >= n; });
  };
  duckdb::set_close_watch({[&] {
                             note("closing");
                             std::unique_lock l(m);
                             changed.wait(l, [&] { return let_close; });
                           },
                           [&] { note("waiting"); }});
  auto first = open_raw(file);
  ASSERT_TRUE(first) << error_of(first);
  std::thread dropper([&] { first->reset(); });
  until(1);

  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->kind = DbKind::Duckdb;
  cfg->database = file;
  ConnectRequest req;
  req.config = cfg;
  auto second = start(rt_, driver_->open_connection(req, std::nullopt));
  std::thread watcher([&] {
    second.wait();
    note("opened");
  });
  // The open must not get past a close that is under way.
  until(2);
  {
    std::lock_guard l(m);
    let_close = true;
    changed.notify_all();
  }
  dropper.join();
  watcher.join();
  duckdb::set_close_watch({});
  EXPECT_EQ(events, (std::vector<std::string>{"closing", "waiting", "opened"}));
  auto opened = second.get();
  ASSERT_TRUE(opened) << error_of(opened);
  EXPECT_EQ(scalar(**opened, "select 42"), "42");
}

TEST_F(DuckdbExecute, TheFileIsClosedOffTheRuntimeThreads) {
  std::string file = make_db("off.duckdb");
  std::mutex m;
  std::condition_variable changed;
  std::vector<bool> on_runtime;  // one per database closed
  duckdb::set_close_watch({[&] {
                             bool here = rt_.io_context().get_executor().running_in_this_thread();
                             std::lock_guard l(m);
                             on_runtime.push_back(here);
                             changed.notify_all();
                           },
                           nullptr});
  // Closed, then let go: the close answers once the file is closed.
  auto closed = open_raw(file);
  ASSERT_TRUE(closed) << error_of(closed);
  run(rt_, (*closed)->close());
  {
    std::lock_guard l(m);
    EXPECT_EQ(on_runtime, std::vector<bool>{false});
  }
  closed->reset();
  // Let go on a runtime thread without a close.
  auto dropped = open_raw(file);
  ASSERT_TRUE(dropped) << error_of(dropped);
  auto drop = [&]() -> boost::asio::awaitable<void> {
    dropped->reset();
    co_return;
  };
  run(rt_, drop());
  {
    std::unique_lock l(m);
    changed.wait(l, [&] { return on_runtime.size() == 2; });
  }
  duckdb::set_close_watch({});
  EXPECT_EQ(on_runtime, (std::vector<bool>{false, false}));
}

TEST_F(DuckdbExecute, ReadOnlyRefusesWritesAndOutsideFiles) {
  std::string csv = path("data.csv");
  {
    std::ofstream f(csv);
    f << "a\n1\n";
  }
  auto& c = open(make_db("ro.duckdb", "create table t(a int)"), Access::ReadOnly);
  auto write = query(c, "insert into t values (1)");
  ASSERT_TRUE(write.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(write.error->value));
  auto outside = query(c, "select * from read_csv('" + csv + "')");
  ASSERT_TRUE(outside.error);
  auto* q = std::get_if<AppError::Query>(&outside.error->value);
  ASSERT_TRUE(q);
  EXPECT_NE(q->message.find("disabled"), std::string::npos) << q->message;
}

// What the program's classifier refuses on a read-only session, sent to the
// engine all the same: the database opened read-only without access to
// outside files writes neither its file nor any other, nor a module.
TEST_F(DuckdbExecute, ReadOnlyWritesNoFileByAnyRoad) {
  const std::string file = make_db("ro.duckdb", "create table t(a int); insert into t values (1)");
  auto bytes_of = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string before = bytes_of(file);
  const auto listed = names();
  auto& c = open(file, Access::ReadOnly);
  for (const std::string& sql : std::vector<std::string>{
           "copy (select 1) to '" + path("out.csv") + "'",
           "copy t to '" + path("out.parquet") + "' (format parquet)",
           "export database '" + path("exported") + "'",
           "attach '" + path("new.duckdb") + "' as x",
           "attach ':memory:' as m",
           "install json",
           "load '" + path("none.duckdb_extension") + "'",
           "set log_query_path = '" + path("queries.log") + "'",
           "create persistent secret s (type s3, key_id 'a', secret 'b')",
           "set allowed_directories = ['" + dir_ + "']",
           "set enable_external_access = true",
           "set access_mode = 'read_write'",
           "insert into t values (2)",
           "create table t2(a int)",
           "select 1; delete from t",
       }) {
    auto o = query(c, sql);
    EXPECT_TRUE(o.error) << sql;
  }
  EXPECT_EQ(scalar(c, "select count(*) from t"), "1");
  EXPECT_EQ(bytes_of(file), before);
  EXPECT_EQ(names(), listed);
}

}  // namespace

// A connection opened for a device on the network reaches no file beside
// its database: COPY and the file readers are refused, and the setting
// cannot be turned back on from that connection.
TEST_F(DuckdbExecute, AConfinedConnectionReachesNoOtherFile) {
  std::string file = make_db("confined.duckdb", "create table t(a int); insert into t values (1)");
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->kind = DbKind::Duckdb;
  cfg->database = file;
  ConnectRequest req;
  req.config = cfg;
  req.confined = true;
  auto opened = run(rt_, driver_->open_connection(req, std::nullopt));
  ASSERT_TRUE(opened) << error_of(opened);
  auto& c = **opened;
  EXPECT_EQ(scalar(c, "select count(*) from t"), "1");
  const std::string out = path("out.csv");
  EXPECT_TRUE(query(c, "copy t to '" + out + "'").error);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(query(c, "select * from read_csv('" + file + "')").error);
  EXPECT_TRUE(query(c, "set enable_external_access = true").error);
  EXPECT_TRUE(query(c, "load 'httpfs'").error);
}
