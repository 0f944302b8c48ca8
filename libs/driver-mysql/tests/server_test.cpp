// Against a real MariaDB started for this test program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "kill_proxy.h"
#include "mariadb_server.h"
#include "qv/driver-mysql/mysql.h"
#include "qv/driver/messages.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/runtime.h"
#include "qv/store/log.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::driver;
using namespace std::chrono_literals;

namespace {

const auto* g_my_env = ::testing::AddGlobalTestEnvironment(new mytest::ServerEnv());

using qvtest::run_on;

rt::Runtime& my_runtime() {
  static rt::Runtime* rt = [] {
    auto* r = new rt::Runtime();
    r->start();
    return r;
  }();
  return *rt;
}

using MyDrained = qv::driver::testing::Outcome;

class Mariadb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mytest::ready()) GTEST_SKIP() << mytest::kMissing;
    driver_ = mysql::make_mysql_driver(rt_);
  }

  std::shared_ptr<ConnectionConfig> config(TlsMode tls = TlsMode{TlsMode::Off{}}, std::string user = "") {
    auto c = std::make_shared<ConnectionConfig>();
    c->kind = DbKind::Mysql;
    c->host = mytest::fact("MYT_HOST");
    c->port = static_cast<std::uint16_t>(std::stoi(mytest::fact("MYT_PORT")));
    c->database = mytest::fact("MYT_DATABASE");
    c->username = user.empty() ? mytest::fact("MYT_USER") : user;
    c->tls = std::move(tls);
    return c;
  }
  Result<std::unique_ptr<DriverConnection>, AppError> open(std::shared_ptr<ConnectionConfig> cfg,
                                                           std::optional<std::string> password,
                                                           std::chrono::seconds timeout = 60s) {
    ConnectRequest req;
    req.config = std::move(cfg);
    req.application_name = "quorvantel test";
    req.connect_timeout = timeout;
    if (password) req.password = qv::secrets::SecretText(*password);
    return run_on(rt_, driver_->open_connection(req, std::nullopt));
  }
  std::unique_ptr<DriverConnection> open_ok(std::shared_ptr<ConnectionConfig> cfg = nullptr,
                                            std::string password = "") {
    auto r = open(cfg ? cfg : config(), password.empty() ? mytest::fact("MYT_PASSWORD") : password);
    if (!r.ok()) ADD_FAILURE() << "open failed: " << display_app_error(r.error());
    return r.ok() ? std::move(r.value()) : nullptr;
  }
  MyDrained exec(DriverConnection& c, const std::string& sql, rt::CancelSignal cancel = rt::CancelSignal()) {
    StatementRequest req{"req-1", {StatementSource::Sql{sql}}, cancel, false};
    auto s = run_on(rt_, c.execute_query(req));
    if (!s.ok()) {
      MyDrained d;
      d.error = s.error();
      return d;
    }
    return run_on(rt_, qv::driver::testing::drain(std::move(*s)));
  }
  std::string one_value(DriverConnection& c, const std::string& sql) {
    auto d = exec(c, sql);
    if (d.error || d.chunks.empty() || d.chunks[0].chunk.rows.empty()) return "<none>";
    return d.chunks[0].chunk.rows[0][0].value_or("<null>");
  }
  void sql_ok(DriverConnection& c, const std::vector<std::string>& statements) {
    for (const auto& sql : statements) {
      auto d = exec(c, sql);
      ASSERT_FALSE(d.error) << sql << ": " << display_app_error(*d.error);
    }
  }
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return run_on(rt_, std::move(a));
  }

  rt::Runtime& rt_ = my_runtime();
  std::shared_ptr<DatabaseDriver> driver_;
};

TEST_F(Mariadb, OpensAndTellsTheProduct) {
  auto none = open(config(), std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(none.error().value)) << display_app_error(none.error());
  auto wrong = open(config(), std::string("wrong"));
  ASSERT_FALSE(wrong.ok());
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(wrong.error().value));
  EXPECT_FALSE(std::get<AppError::Connection>(wrong.error().value).retriable);
  auto c = open_ok();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->variant(), ServerVariant::MariaDb);
  auto release = c->release();
  ASSERT_TRUE(release);
  EXPECT_NE(release->find('.'), std::string::npos);
  EXPECT_EQ(release->find_first_not_of("0123456789."), std::string::npos);
  // "localhost" still means the saved port over TCP, never a local socket.
  auto local = config();
  local->host = "localhost";
  EXPECT_TRUE(open_ok(local));
  // In autocommit the server's reply says no transaction is open: the state is known.
  auto tx = run(c->transaction_state());
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(tx->state, TxState::Idle);
  // A transaction the person opened in a statement is seen in the server's
  // reply, and so is its end; with autocommit off the first read of a table opens one.
  for (const auto& [sql, state] :
       std::vector<std::pair<std::string, TxState>>{{"create table tx_seen (id int) engine = innodb", TxState::Idle},
                                                    {"select 1", TxState::Idle},
                                                    {"start transaction", TxState::Open},
                                                    {"select 1", TxState::Open},
                                                    {"rollback", TxState::Idle},
                                                    {"set autocommit = 0", TxState::Idle},
                                                    {"select * from tx_seen", TxState::Open},
                                                    {"commit", TxState::Idle},
                                                    {"set autocommit = 1", TxState::Idle},
                                                    {"drop table tx_seen", TxState::Idle}}) {
    auto d = exec(*c, sql);
    ASSERT_FALSE(d.error) << sql;
    auto now = run(c->transaction_state());
    ASSERT_TRUE(now.ok()) << sql;
    EXPECT_EQ(now->state, state) << sql;
  }
  run_on(rt_, c->close());
  EXPECT_TRUE(c->is_closed());
  auto verb = run(c->transaction_verb(TxCommand::Begin));
  ASSERT_FALSE(verb.ok());
  EXPECT_EQ(std::get<AppError::Internal>(verb.error().value).message,
            "this build's MySQL driver does not answer transactional verbs; it is absent from the driver's duties, and "
            "a caller that reached this asked without looking");
  auto tree = run(c->children(ObjectPath{}, false));
  ASSERT_FALSE(tree.ok());
  EXPECT_TRUE(std::get<AppError::Connection>(tree.error().value).retriable);
  auto after = exec(*c, "select 1");
  ASSERT_TRUE(after.error);
  EXPECT_EQ(std::get<AppError::Connection>(after.error->value).message, "this connection is closed");
  run_on(rt_, c->close());
}

// A transaction the person opened by turning autocommit off is ended by
// Commit and Roll back on the server itself, as another session sees it;
// Begin stays refused, since the program opens none here.
TEST_F(Mariadb, CommitAndRollBackEndTheTransactionThePersonOpened) {
  auto c = open_ok();
  auto other = open_ok();
  ASSERT_TRUE(c && other);
  sql_ok(*c, {"drop table if exists tx_end", "create table tx_end (id int primary key, v text) engine = innodb",
              "insert into tx_end values (1, 'old')"});
  const std::string thread = one_value(*c, "select connection_id()");
  const std::string held = "select count(*) from information_schema.innodb_trx where trx_mysql_thread_id = " + thread;
  // The server keeps what that table shows for a tenth of a second after
  // each read of it: it is read again, more slowly than that, until it shows
  // what is wanted, for a bounded while.
  auto shows = [&](const std::string& want) {
    std::string seen;
    for (int i = 0; i < 20 && (seen = one_value(*other, held)) != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return seen;
  };
  for (const auto& [command, value] :
       std::vector<std::pair<TxCommand, std::string>>{{TxCommand::Rollback, "old"}, {TxCommand::Commit, "new"}}) {
    sql_ok(*c, {"set autocommit = 0", "update tx_end set v = 'new' where id = 1"});
    EXPECT_EQ(shows("1"), "1");
    EXPECT_EQ(one_value(*other, "select v from tx_end where id = 1"), "old");
    auto r = run(c->transaction_verb(command));
    ASSERT_TRUE(r.ok()) << display_app_error(r.error());
    EXPECT_EQ(r->before, TxState::Open);
    EXPECT_EQ(r->after.state, TxState::Idle);
    EXPECT_EQ(shows("0"), "0");
    EXPECT_EQ(one_value(*other, "select v from tx_end where id = 1"), value);
    sql_ok(*c, {"set autocommit = 1"});
  }
  // Nothing open: the verb is sent all the same and says so.
  auto idle = run(c->transaction_verb(TxCommand::Commit));
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(idle->before, TxState::Idle);
  EXPECT_EQ(idle->after.state, TxState::Idle);
  auto begin = run(c->transaction_verb(TxCommand::Begin));
  ASSERT_FALSE(begin.ok());
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(begin.error().value));
  sql_ok(*c, {"drop table tx_end"});
  run_on(rt_, c->close());
  auto closed = run(c->transaction_verb(TxCommand::Rollback));
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(std::get<AppError::Connection>(closed.error().value).retriable);
}

// The server ends a transaction by itself: a schema change, a truncate and
// autocommit turned on commit what is pending (another
// session sees it), a deadlock rolls all of it back, and a lock wait's
// time-out takes back only its statement. The state read after each says so,
// which is all the window has to settle the history by.
TEST_F(Mariadb, TheStateAfterAStatementSaysWhetherTheServerEndedTheTransaction) {
  auto c = open_ok();
  auto other = open_ok();
  ASSERT_TRUE(c && other);
  sql_ok(*c, {"drop table if exists tx_self", "drop table if exists tx_self_b",
              "create table tx_self (id int primary key, v int) engine = innodb", "insert into tx_self values (1, 0)",
              "insert into tx_self values (2, 0)"});
  auto state = [&](DriverConnection& x) {
    auto r = run(x.transaction_state());
    return r.ok() ? r->state : TxState::Unknown;
  };
  for (const std::string ends : {"create table tx_self_b (a int)", "truncate table tx_self_b", "set autocommit = 1"}) {
    sql_ok(*c, {"set autocommit = 0", "update tx_self set v = v + 1 where id = 1"});
    const std::string before = one_value(*other, "select v from tx_self where id = 1");
    EXPECT_EQ(state(*c), TxState::Open) << ends;
    sql_ok(*c, {ends});
    EXPECT_EQ(state(*c), TxState::Idle) << ends;
    sql_ok(*c, {"set autocommit = 1"});
    EXPECT_EQ(one_value(*other, "select v from tx_self where id = 1"), std::to_string(std::stoi(before) + 1)) << ends;
  }

  // A lock wait's time-out: the transaction and its first write stay.
  sql_ok(*other, {"start transaction", "update tx_self set v = 100 where id = 2"});
  sql_ok(*c, {"set innodb_lock_wait_timeout = 1", "start transaction", "update tx_self set v = 50 where id = 1"});
  auto waited = exec(*c, "update tx_self set v = 50 where id = 2");
  ASSERT_TRUE(waited.error);
  EXPECT_NE(display_app_error(*waited.error).find("Lock wait timeout"), std::string::npos)
      << display_app_error(*waited.error);
  EXPECT_EQ(state(*c), TxState::Open);
  EXPECT_EQ(one_value(*c, "select v from tx_self where id = 1"), "50");

  sql_ok(*c, {"rollback", "set innodb_lock_wait_timeout = 60"});
  sql_ok(*other, {"rollback"});

  // A deadlock: c waits on other's row, then other asks for c's; one of the
  // two is chosen and loses its whole transaction, the other goes on. Read
  // first by the state, then by Commit, whose "before" the window settles
  // the history by: open there would report the lost rows committed.
  const std::string thread = one_value(*c, "select connection_id()");
  auto watch = open_ok();
  ASSERT_TRUE(watch);
  for (const bool by_commit : {false, true}) {
    sql_ok(*c, {"start transaction", "update tx_self set v = 50 where id = 1"});
    sql_ok(*other, {"start transaction", "update tx_self set v = 100 where id = 2"});
    MyDrained blocked;
    std::thread t([&] { blocked = exec(*c, "update tx_self set v = 51 where id = 2"); });
    // Waits for c's update to be seen waiting on the lock.
    const std::string waiting = "select count(*) from information_schema.processlist where id = " + thread +
                                " and info like 'update tx_self set v = 51%'";
    for (int i = 0; i < 6000 && one_value(*watch, waiting) != "1"; ++i) std::this_thread::sleep_for(10ms);
    auto crossed = exec(*other, "update tx_self set v = 101 where id = 1");
    t.join();
    ASSERT_NE(!!blocked.error, !!crossed.error) << "exactly one of the two is the deadlock's victim";
    DriverConnection& victim = blocked.error ? *c : *other;
    DriverConnection& winner = blocked.error ? *other : *c;
    const AppError& e = blocked.error ? *blocked.error : *crossed.error;
    EXPECT_EQ(std::get<AppError::Query>(e.value).sqlstate, "40001") << display_app_error(e);
    if (by_commit) {
      auto v = run(victim.transaction_verb(TxCommand::Commit));
      ASSERT_TRUE(v.ok()) << display_app_error(v.error());
      EXPECT_EQ(v->before, TxState::Idle);
    } else {
      EXPECT_EQ(state(victim), TxState::Idle);
      EXPECT_EQ(state(winner), TxState::Open);
    }
    sql_ok(winner, {"rollback"});
    // Neither transaction's first write stayed: the victim's went with the deadlock.
    EXPECT_EQ(one_value(*watch, "select group_concat(v order by id) from tx_self"), "3,0");
  }
  sql_ok(*c, {"drop table tx_self", "drop table tx_self_b"});
  run_on(rt_, c->close());
  run_on(rt_, other->close());
  run_on(rt_, watch->close());
}

// A begin, a start transaction or a lock of tables typed inside a
// transaction commits it first, as another session sees; the begin opens
// the next transaction at once, so the state never reads idle between the
// two. The time-outs of a statement and of a lock wait are failures in the
// server's words (the mariadb client prints the same), never a cancel.
TEST_F(Mariadb, ABeginOrALockOfTablesCommitsTheTransactionBeforeIt) {
  auto c = open_ok();
  auto other = open_ok();
  ASSERT_TRUE(c && other);
  sql_ok(*c, {"drop table if exists tx_begin", "create table tx_begin (id int primary key, v int) engine = innodb",
              "insert into tx_begin values (1, 0)"});
  auto state = [&] {
    auto r = run(c->transaction_state());
    return r.ok() ? r->state : TxState::Unknown;
  };
  int v = 0;
  for (const auto& [then, after] : {std::pair{std::string("begin"), TxState::Open},
                                    std::pair{std::string("start transaction read write"), TxState::Open},
                                    std::pair{std::string("lock tables tx_begin read"), TxState::Idle}}) {
    sql_ok(*c, {"start transaction", "update tx_begin set v = v + 1 where id = 1"});
    ++v;
    sql_ok(*c, {then});
    EXPECT_EQ(state(), after) << then;
    EXPECT_EQ(one_value(*other, "select v from tx_begin where id = 1"), std::to_string(v)) << then;
    sql_ok(*c, {"rollback", "unlock tables"});
    EXPECT_EQ(one_value(*other, "select v from tx_begin where id = 1"), std::to_string(v)) << then;
  }

  sql_ok(*c, {"set max_statement_time = 0.2"});
  auto slow = exec(*c, "select sleep(30)");
  sql_ok(*c, {"set max_statement_time = 0"});
  ASSERT_TRUE(slow.error);
  const auto* q = std::get_if<AppError::Query>(&slow.error->value);
  ASSERT_TRUE(q) << display_app_error(*slow.error);
  EXPECT_EQ(q->message, "Query execution was interrupted (max_statement_time exceeded)");
  sql_ok(*c, {"drop table tx_begin"});
  run_on(rt_, c->close());
  run_on(rt_, other->close());
}

TEST_F(Mariadb, AReadOnlyConnectionKeepsAReadOnlySession) {
  auto rw = open_ok();
  ASSERT_TRUE(rw);
  sql_ok(*rw, {"create table ro_t (a int)"});
  auto cfg = config();
  cfg->access = Access::ReadOnly;
  auto ro = open_ok(cfg);
  ASSERT_TRUE(ro);
  auto d = exec(*ro, "insert into ro_t values (1)");
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(d.error->value));
  EXPECT_EQ(one_value(*rw, "select count(*) from ro_t"), "0");
}

TEST_F(Mariadb, OpeningLogsTheFlavourItProbedAndNeitherBannerNorComment) {
  std::vector<store::LogEvent> events;
  auto previous = store::set_log_sink([&](const store::LogEvent& e) { events.push_back(e); });
  auto c = open_ok();
  store::set_log_sink(previous);
  ASSERT_TRUE(c);
  auto banner = one_value(*c, "select version()");
  run_on(rt_, c->close());
  std::size_t probed = 0;
  for (const auto& e : events) {
    for (const auto& [name, value] : e.fields) EXPECT_EQ(value.find(banner), std::string::npos) << e.message;
    if (e.message != "mysql flavour probed") continue;
    ++probed;
    EXPECT_EQ(e.level, store::LogLevel::Debug);
    EXPECT_EQ(e.target, "quorvantel_driver_mysql");
    EXPECT_EQ(e.fields, (std::vector<std::pair<std::string, std::string>>{{"flavour", "mariadb"}}));
  }
  EXPECT_EQ(probed, 1u);
}

TEST_F(Mariadb, StreamsChunksAndDescribesColumns) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto d = exec(*c,
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < 501) select i, "
                "concat('r', i) from n");
  ASSERT_FALSE(d.error) << display_app_error(*d.error);
  ASSERT_EQ(d.chunks.size(), 2u);
  EXPECT_EQ(d.chunks[0].chunk.rows.size(), 500u);
  EXPECT_EQ(d.chunks[1].chunk.rows.size(), 1u);
  EXPECT_EQ(d.chunks[1].chunk.seq, 1u);
  EXPECT_FALSE(d.chunks[1].chunk.columns);
  EXPECT_EQ(d.chunks[1].chunk.rows[0][1], "r501");
  ASSERT_TRUE(d.end);
  EXPECT_FALSE(d.end->affected);

  auto hex = exec(*c, "select x'414243' as b, null as n");
  ASSERT_EQ(hex.chunks.size(), 1u);
  const auto& cols = *hex.chunks[0].chunk.columns;
  EXPECT_EQ(cols[0].type_name, "varbinary");
  EXPECT_EQ(cols[0].class_, ValueClass::Binary);
  EXPECT_EQ(hex.chunks[0].chunk.rows[0][0], "414243");
  EXPECT_EQ(hex.chunks[0].chunk.rows[0][1], std::nullopt);

  sql_ok(*c, {"create table chunk_t (id int unsigned primary key, b varbinary(40000), t mediumtext)",
              "insert into chunk_t values (1, repeat(x'AB', 40000), repeat('€', 30000)), (2, null, 'x')"});
  auto big = exec(*c, "select id, b, t from chunk_t order by id");
  ASSERT_EQ(big.chunks.size(), 1u);
  const auto& ch = big.chunks[0].chunk;
  EXPECT_EQ((*ch.columns)[0].type_name, "int unsigned");
  ASSERT_TRUE((*ch.columns)[1].origin);
  EXPECT_EQ(ch.rows[0][1]->size(), 65536u);
  ASSERT_EQ(ch.truncated.size(), 2u);
  EXPECT_EQ(ch.truncated[0].bytes, 40000u);
  EXPECT_EQ(ch.truncated[1].bytes, 90000u);
  EXPECT_LT(ch.rows[0][2]->size(), 65536u);

  auto upd = exec(*c, "update chunk_t set t = 'y'");
  ASSERT_FALSE(upd.error);
  ASSERT_EQ(upd.chunks.size(), 1u);
  EXPECT_TRUE(upd.chunks[0].chunk.columns->empty());
  ASSERT_TRUE(upd.end);
  EXPECT_EQ(upd.end->affected, 2u);

  auto bad = exec(*c, "select * from no_such_table");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(std::get<AppError::Query>(bad.error->value).sqlstate, "42S02");
}

TEST_F(Mariadb, TwoStatementsGiveTheFirstRowsAndTheConnectionGoesOn) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto d = exec(*c, "select 1 as a; select 2 as b");
  ASSERT_FALSE(d.error);
  ASSERT_EQ(d.chunks.size(), 1u);
  EXPECT_EQ(d.chunks[0].chunk.rows[0][0], "1");
  EXPECT_EQ(one_value(*c, "select 3"), "3");
}

TEST_F(Mariadb, ALaterStatementThatFailsEndsTheStreamWithItsError) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  struct Case {
    std::string sql;
    std::size_t rows;
  };
  for (const auto& [sql, rows] : std::vector<Case>{{"select 1 as a; select * from no_such_table", 1},
                                                   {"set @x = 1; select * from no_such_table", 0},
                                                   {"select 1; select 2; select * from no_such_table", 1}}) {
    auto d = exec(*c, sql);
    ASSERT_EQ(d.chunks.size(), 1u) << sql;
    EXPECT_EQ(d.chunks[0].chunk.rows.size(), rows) << sql;
    EXPECT_FALSE(d.end) << sql;
    ASSERT_TRUE(d.error) << sql;
    EXPECT_EQ(std::get<AppError::Query>(d.error->value).sqlstate, "42S02") << sql;
    EXPECT_EQ(one_value(*c, "select 3"), "3") << sql;
  }
}

TEST_F(Mariadb, ADroppedStreamIsDrainedAndTheConnectionGoesOn) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto first = run_on(rt_, [&]() -> boost::asio::awaitable<std::size_t> {
    StatementRequest req{"req-drop",
                         {StatementSource::Sql{"with recursive n(i) as (select 1 union all select i + 1 "
                                               "from n where i < 5000) select i from n"}},
                         rt::CancelSignal(),
                         false};
    auto s = co_await c->execute_query(req);
    if (!s.ok()) co_return 0;
    auto item = co_await (*s)->next();
    if (!item || !item->ok()) co_return 0;
    co_return std::get<ChunkItem>(item->value()).chunk.rows.size();
  }());
  EXPECT_EQ(first, 500u);
  EXPECT_EQ(one_value(*c, "select 5"), "5");
  auto est = run(c->estimate("select 1"));
  ASSERT_TRUE(est.ok());
  EXPECT_FALSE(*est);
}

// Test programs run side by side, each with a server of its own, and a
// server coming up must leave the others' files alone. A temporary table's
// files lie in the server's temporary folder, beside the internal tables of
// its information_schema reads and sorts; the table is still there, whole,
// after another server started and stopped.
TEST_F(Mariadb, AnotherServerStartingLeavesTemporaryTablesAlone) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create temporary table kept_t (a int) engine=aria", "insert into kept_t values (7)"});
  ASSERT_TRUE(mytest::start_and_stop_another());
  EXPECT_EQ(one_value(*c, "select a from kept_t"), "7");
  sql_ok(*c, {"insert into kept_t values (8)", "drop temporary table kept_t"});
  EXPECT_EQ(one_value(*c, "select 1"), "1");
}

TEST_F(Mariadb, CancelStopsBeforeTheNextRow) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  rt::CancelSignal cancel;
  cancel.cancel();
  auto d = exec(*c, "select 1 union all select 2", cancel);
  EXPECT_TRUE(d.chunks.empty());
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(d.error->value));
  EXPECT_EQ(one_value(*c, "select 4"), "4");
}

TEST_F(Mariadb, LocalFilesAreNeverSent) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table infile_t (a text)"});
  auto d = exec(*c, "load data local infile '/etc/passwd' into table infile_t");
  EXPECT_TRUE(d.error);
  EXPECT_EQ(one_value(*c, "select count(*) from infile_t"), "0");
}

TEST_F(Mariadb, TlsModes) {
  auto verify = open_ok(config(TlsMode{TlsMode::Verify{mytest::fact("MYT_CA_FILE")}}));
  ASSERT_TRUE(verify);
  auto cipher = exec(*verify, "show status like 'Ssl_cipher'");
  ASSERT_FALSE(cipher.error);
  ASSERT_FALSE(cipher.chunks.empty());
  EXPECT_FALSE(cipher.chunks[0].chunk.rows[0][1].value_or("").empty());

  auto wrong = open(config(TlsMode{TlsMode::Verify{mytest::fact("MYT_WRONG_CA_FILE")}}), mytest::fact("MYT_PASSWORD"));
  ASSERT_FALSE(wrong.ok());
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(wrong.error().value)) << display_app_error(wrong.error());
  EXPECT_FALSE(std::get<AppError::Connection>(wrong.error().value).retriable);

  auto unreadable = open(config(TlsMode{TlsMode::Verify{"/nonexistent/ca.pem"}}), mytest::fact("MYT_PASSWORD"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(std::get<AppError::Connection>(unreadable.error().value).message.rfind("encryption cannot be set up: ", 0),
            0u);

  auto encrypt = open_ok(config(TlsMode{TlsMode::Encrypt{}}));
  ASSERT_TRUE(encrypt);
  auto c2 = exec(*encrypt, "show status like 'Ssl_cipher'");
  EXPECT_FALSE(c2.chunks[0].chunk.rows[0][1].value_or("").empty());
}

// A server that offers no TLS: asking for encryption refuses it, checked or
// not, with the same sentence, rather than logging in and talking in the
// clear; only "off" opens. The server's own client shows the fallback the
// client library makes by itself: `mariadb --ssl` opens there unencrypted.
TEST_F(Mariadb, EncryptionAskedOfAServerWithoutTlsIsRefused) {
  qvtest::ScriptServer plain;
  plain.script = mytest::script();
  ASSERT_TRUE(plain.make_dir("qv-mytest-plain"));
  struct Stop {
    qvtest::ScriptServer& s;
    ~Stop() { s.stop(true); }
  } stop{plain};
  ASSERT_TRUE(plain.start("--no-tls", {"MYT_PORT"}));
  auto at_plain = [&](TlsMode mode) {
    auto c = config(std::move(mode));
    c->port = static_cast<std::uint16_t>(std::stoi(plain.fact("MYT_PORT")));
    return open(c, plain.fact("MYT_PASSWORD"));
  };
  const AppError refused = AppError::connection(
      "Input/output error: TLS error: `TLS/SSL error: SSL is required, but the server does not support it'", false);
  for (const TlsMode& mode : {TlsMode{TlsMode::Encrypt{}}, TlsMode{TlsMode::Verify{mytest::fact("MYT_CA_FILE")}}}) {
    auto r = at_plain(mode);
    ASSERT_FALSE(r.ok()) << "opened at "
                         << exec(**r, "show status like 'Ssl_cipher'").chunks[0].chunk.rows[0][1].value_or("");
    EXPECT_EQ(r.error(), refused) << display_app_error(r.error());
  }
  auto off = at_plain(TlsMode{TlsMode::Off{}});
  ASSERT_TRUE(off.ok()) << display_app_error(off.error());
  EXPECT_EQ(exec(**off, "show status like 'Ssl_cipher'").chunks[0].chunk.rows[0][1].value_or("x"), "");
}

TEST_F(Mariadb, ASilentListenerTimesOut) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  auto cfg = config();
  cfg->port = ntohs(a.sin_port);
  auto r = open(cfg, std::string("x"), 1s);
  ::close(fd);
  ASSERT_FALSE(r.ok());
  const auto& e = std::get<AppError::Connection>(r.error().value);
  EXPECT_EQ(e.message, "the server did not answer within 1 seconds");
  EXPECT_TRUE(e.retriable);
}

// A socket that would not open is told in the system's own words after the
// input/output prefix, said once: a port nobody listens on, and a name that
// resolves to no address.
TEST_F(Mariadb, ASocketThatWouldNotOpenSaysTheSystemsWordsOnce) {
  qvtest::ClosedPort closed;
  auto cfg = config();
  cfg->host = "127.0.0.1";
  cfg->port = closed.port;
  auto refused = open(cfg, std::string("x"), 5s);
  ASSERT_FALSE(refused.ok());
  const auto& r = std::get<AppError::Connection>(refused.error().value);
  // The client's own text, with the error number it saw.
  EXPECT_TRUE(r.message.starts_with("Input/output error: Can't connect to server on '127.0.0.1' (")) << r.message;
  EXPECT_TRUE(r.retriable);

  cfg->host = "nothing.invalid";
  auto unknown = open(cfg, std::string("x"), 5s);
  ASSERT_FALSE(unknown.ok());
  const auto& u = std::get<AppError::Connection>(unknown.error().value);
  // No such name, or no resolver to ask: either way the resolver's words.
  const std::string found = boost::asio::error::make_error_code(boost::asio::error::host_not_found).message();
  const std::string again = boost::asio::error::make_error_code(boost::asio::error::host_not_found_try_again).message();
  EXPECT_TRUE(u.message == "Input/output error: " + found || u.message == "Input/output error: " + again) << u.message;
  EXPECT_TRUE(u.retriable);
}

TEST_F(Mariadb, TreeAndSearch) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table tree_t (id int auto_increment primary key, a_b int not null, u int unique)",
              "create table axb (x int)", "create table a_b (x int)"});
  auto roots = run(c->children(ObjectPath{}, false));
  ASSERT_TRUE(roots.ok());
  bool marked = false;
  for (const auto& n : *roots)
    if (n.name == mytest::fact("MYT_DATABASE")) marked = n.badges == std::vector<NodeBadge>{NodeBadge::DefaultSchema};
  EXPECT_TRUE(marked);
  std::string db = mytest::fact("MYT_DATABASE");
  auto folders = run(c->children(ObjectPath{{db}}, false));
  ASSERT_EQ(folders->size(), 4u);
  EXPECT_EQ(folders->back().path, (ObjectPath{{db, "sequences"}}));
  auto cols = run(c->children(ObjectPath{{db, "tables", "tree_t", "columns"}}, false));
  ASSERT_TRUE(cols.ok());
  ASSERT_EQ(cols->size(), 3u);
  EXPECT_EQ((*cols)[0].badges,
            (std::vector<NodeBadge>{NodeBadge::PrimaryKey, NodeBadge::NotNull, NodeBadge::Identity}));
  auto idx = run(c->children(ObjectPath{{db, "tables", "tree_t", "indexes"}}, false));
  ASSERT_EQ(idx->size(), 2u);
  auto hits = run(c->search("A_B", 10));
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].name, "a_b");
  auto outline = run(c->outline(ObjectPath{{db}}));
  ASSERT_TRUE(outline.ok());
  EXPECT_GE(outline->size(), 3u);
  auto plan = run(c->explain("select * from tree_t where id = 1", false));
  ASSERT_TRUE(plan.ok()) << display_app_error(plan.error());
  EXPECT_EQ(plan->root.label, "query block");
  auto analysed = run(c->explain("select * from tree_t", true));
  ASSERT_TRUE(analysed.ok());
  EXPECT_TRUE(analysed->executed);
  auto deep = run(c->children(ObjectPath{{"a", "b", "c", "d", "e"}}, false));
  EXPECT_FALSE(deep.ok());
}

TEST_F(Mariadb, APlanRunsNothingAfterTheFirstStatementOfItsText) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table plan_kept (id int primary key)", "insert into plan_kept values (1), (2)"});
  const std::string count = "select count(*) from " + mytest::fact("MYT_DATABASE") + ".plan_kept";
  struct Case {
    std::string sql;
    bool analyse;
  };
  for (const auto& [sql, analyse] : std::vector<Case>{{"select 1; delete from plan_kept", false},
                                                      {"select * from plan_kept; delete from plan_kept", true},
                                                      {"select 1;delete from plan_kept;", false}}) {
    auto plan = run(c->explain(sql, analyse));
    EXPECT_EQ(mytest::root_value(count), "2") << sql;
    ASSERT_FALSE(plan.ok()) << sql;
    // The server's own refusal of the text, as a syntax error.
    const auto* refused = std::get_if<AppError::Query>(&plan.error().value);
    ASSERT_TRUE(refused) << display_app_error(plan.error());
    EXPECT_EQ(refused->sqlstate, "42000") << refused->message;
  }
  // One statement with a closing semicolon or comment is still planned.
  for (const char* sql : {"select * from plan_kept;", "select * from plan_kept; -- done", "select 1 /* done */ ;  "}) {
    auto plan = run(c->explain(sql, false));
    EXPECT_TRUE(plan.ok()) << sql << ": " << display_app_error(plan.error());
  }
  // The session takes several statements per text again afterwards.
  sql_ok(*c, {"select 1; insert into plan_kept values (3)"});
  EXPECT_EQ(mytest::root_value(count), "3");
}

// A plan holds the session to one statement per text while it runs. When
// the session is cut under it (a kill from the mariadb client), taking
// several again fails: the next text must say the session went, not be
// read as one statement and refused as bad syntax.
TEST_F(Mariadb, APlanWhoseSessionIsKilledLeavesTheNextTextToSayItWent) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto watch = open_ok();
  ASSERT_TRUE(watch);
  const std::string id = one_value(*c, "select connection_id()");
  std::optional<Result<QueryPlan, AppError>> plan;
  std::thread t([&] { plan = run(c->explain("select sleep(600)", true)); });
  const std::string running =
      "select count(*) from information_schema.processlist where id = " + id + " and info like 'analyze%sleep%'";
  for (int i = 0; i < 6000 && one_value(*watch, running) != "1"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(mytest::as_root("kill connection " + id), 0);
  t.join();
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->ok());
  auto next = exec(*c, "select 1; select 2");
  ASSERT_TRUE(next.error);
  EXPECT_TRUE(std::holds_alternative<AppError::Connection>(next.error->value)) << display_app_error(*next.error);
  run_on(rt_, c->close());
}

TEST_F(Mariadb, GridEdits) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table edit_t (id int auto_increment primary key, a varchar(10), n int not null default 7, "
              "made varchar(10) default 'dflt', b varbinary(4))",
              "insert into edit_t (a, b) values ('one', x'01'), ('two', x'02')",
              "create table dup_t (k int, v int) engine=InnoDB", "create unique index dup_k on dup_t (v)"});
  std::string sql = "select id, a, n, made, b from edit_t";
  auto ed = run(c->editability(sql));
  ASSERT_TRUE(ed.ok());
  ASSERT_TRUE(is_editable(*ed));

  // Another connection changes the compared value first.
  auto other = open_ok();
  ASSERT_TRUE(other);
  sql_ok(*other, {"update edit_t set a = 'changed' where id = 1"});
  EditSet set;
  set.rows.push_back(RowEdit{0, EditAction::Update, {"1"}, {CellEdit{1, "mine", "one", true, false}}});
  // An insert with no key comes back by the identifier the server gave it.
  set.rows.push_back(RowEdit{1, EditAction::Insert, {}, {CellEdit{1, "three", std::nullopt, false, false}}});
  // A key column assigned by the update is read back by its new value.
  set.rows.push_back(RowEdit{2, EditAction::Update, {"2"}, {CellEdit{0, "20", std::nullopt, false, false}}});
  auto report = run(c->write_edits(EditRequest{sql, set, false}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].kind, EditFailureKind::RowChanged);
  EXPECT_EQ(one_value(*c, "select a from edit_t where id = 1"), "changed");
  ASSERT_EQ(report->applied.size(), 2u);
  const auto& inserted = report->applied[0];
  EXPECT_EQ(inserted.row, 1u);
  EXPECT_EQ(inserted.values, (std::vector<std::optional<std::string>>{"3", "three", "7", "dflt", std::nullopt}));
  EXPECT_EQ(report->applied[1].values[0], "20");

  auto preview = run(c->render_edits(sql, set));
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ((*preview)[0], "update `qv_test`.`edit_t` set `a` = 'mine' where `id` = '1' and `a` <=> 'one'");

  // A delete whose key finds three rows is undone, never left applied.
  sql_ok(*c, {"create table many_t (k int not null, v int, unique key uk (k, v))",
              "insert into many_t values (1, 1), (1, 2), (1, 3)"});
  auto facts_sql = "select k, v from many_t";
  auto many = run(c->editability(facts_sql));
  ASSERT_TRUE(many.ok());
  // No usable key (v may be NULL): refused rather than guessed.
  EXPECT_FALSE(is_editable(*many));
}

// The row an edit reads back holds the server's texts of its dates and
// times, as the grid first read them: the binary protocol's parts wrote a
// DATETIME at midnight as a date and fraction digits the column does not have.
TEST_F(Mariadb, AnEditedRowReadsBackTheServersTextsOfItsMoments) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"set session sql_mode = ''",
              "create table moment_t (id int primary key, note varchar(5), a datetime, b datetime(3), "
              "c timestamp(6) null, d date, e time(2), z datetime, g double)",
              "insert into moment_t values (1, 'x', '2024-01-01 00:00:00', '2024-01-01 10:00:00.500', "
              "'2024-01-01 10:00:00', '2024-01-01', '-838:59:59', '0000-00-00 00:00:00', 1e-310)"});
  const std::string sql = "select id, note, a, b, c, d, e, z, g from moment_t";
  const std::vector<std::optional<std::string>> shown = {"1",
                                                         "y",
                                                         "2024-01-01 00:00:00",
                                                         "2024-01-01 10:00:00.500",
                                                         "2024-01-01 10:00:00.000000",
                                                         "2024-01-01",
                                                         "-838:59:59.00",
                                                         "0000-00-00 00:00:00",
                                                         "1e-310"};
  auto grid = exec(*c, sql);
  ASSERT_FALSE(grid.error);
  ASSERT_FALSE(grid.chunks.empty());
  auto first = grid.chunks[0].chunk.rows.at(0);
  first[1] = "y";
  EXPECT_EQ(first, shown);

  // Each moment written again with the grid's text as its compared old
  // value still finds the row.
  EditSet set;
  RowEdit edit{0, EditAction::Update, {"1"}, {CellEdit{1, "y", "x", true, false}}};
  for (std::uint32_t col = 2; col < 8; ++col) edit.cells.push_back(CellEdit{col, shown[col], shown[col], true, false});
  set.rows.push_back(edit);
  auto report = run(c->write_edits(EditRequest{sql, set, false}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  ASSERT_TRUE(report->failed.empty()) << report->failed[0].message;
  ASSERT_EQ(report->applied.size(), 1u);
  EXPECT_EQ(report->applied[0].values, shown);
  EXPECT_EQ(one_value(*c, "select concat_ws('|', note, a, b, c, d, e, z) from moment_t"),
            "y|2024-01-01 00:00:00|2024-01-01 10:00:00.500|2024-01-01 10:00:00.000000|2024-01-01|-838:59:59.00|"
            "0000-00-00 00:00:00");
}

// A session that is not strict keeps a value its column cannot hold cut
// down to what fits, with a warning: an edit is refused by the server
// instead, whatever the session's mode, and the mode is the person's again
// afterwards.
TEST_F(Mariadb, AnEditedValueItsColumnCannotHoldIsRefusedNotCut) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c,
         {"set session sql_mode = ''",
          "create table narrow_t (id int primary key, note varchar(5), n tinyint, d decimal(4,1), e enum('a', 'b'), "
          "day date)",
          "insert into narrow_t values (1, 'x', 1, 1.0, 'a', '2024-02-28')"});
  const std::string sql = "select id, note, n, d, e, day from narrow_t";
  struct Case {
    std::uint32_t column;
    std::string value;
  };
  for (const auto& k : {Case{1, "abcdefgh"}, Case{2, "300"}, Case{3, "12345"}, Case{4, "c"}, Case{5, "2024-02-30"}}) {
    SCOPED_TRACE(k.value);
    EditSet set;
    set.rows.push_back(
        RowEdit{0, EditAction::Update, {"1"}, {CellEdit{k.column, k.value, std::nullopt, false, false}}});
    set.rows.push_back(RowEdit{
        1,
        EditAction::Insert,
        {},
        {CellEdit{0, "2", std::nullopt, false, false}, CellEdit{k.column, k.value, std::nullopt, false, false}}});
    auto report = run(c->write_edits(EditRequest{sql, set, false}));
    ASSERT_TRUE(report.ok()) << display_app_error(report.error());
    EXPECT_TRUE(report->applied.empty());
    ASSERT_EQ(report->failed.size(), 2u);
    EXPECT_EQ(report->failed[0].kind, EditFailureKind::Rejected);
    EXPECT_EQ(report->failed[1].kind, EditFailureKind::Rejected);
    EXPECT_EQ(one_value(*c, "select concat_ws('|', note, n, d, e, day) from narrow_t"), "x|1|1.0|a|2024-02-28");
    EXPECT_EQ(one_value(*c, "select count(*) from narrow_t"), "1");
  }
  // A value that fits is written as it is, and the session is still not strict.
  EditSet fits;
  fits.rows.push_back(RowEdit{0, EditAction::Update, {"1"}, {CellEdit{1, "abcde", std::nullopt, false, false}}});
  auto report = run(c->write_edits(EditRequest{sql, fits, false}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  ASSERT_EQ(report->applied.size(), 1u);
  EXPECT_EQ(one_value(*c, "select note from narrow_t"), "abcde");
  EXPECT_EQ(one_value(*c, "select @@session.sql_mode"), "");
}

TEST_F(Mariadb, AnEditThatTouchesSeveralRowsIsUndone) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  // A FLOAT key is found through its text, which two stored values share.
  sql_ok(*c, {"create table float_t (f float primary key, v int)",
              "insert into float_t values (1.0000001, 1), (1.0000002, 2), (3, 3)"});
  ASSERT_EQ(one_value(*c, "select count(*) from float_t where cast(f as char) = '1'"), "2");
  EditSet set;
  set.rows.push_back(RowEdit{0, EditAction::Delete, {"1"}, {}});
  set.rows.push_back(RowEdit{1, EditAction::Update, {"1"}, {CellEdit{1, "9", std::nullopt, false, false}}});
  set.rows.push_back(RowEdit{2, EditAction::Delete, {"3"}, {}});
  auto report = run(c->write_edits(EditRequest{"select f, v from float_t", set, false}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  ASSERT_EQ(report->failed.size(), 2u);
  EXPECT_EQ(report->failed[0].kind, EditFailureKind::TooManyRows);
  EXPECT_EQ(report->failed[0].message, "2 rows answered one key");
  EXPECT_EQ(report->failed[1].kind, EditFailureKind::TooManyRows);
  EXPECT_EQ(report->deleted, std::vector<std::uint32_t>{2});
  EXPECT_EQ(one_value(*c, "select count(*) from float_t where v in (1, 2)"), "2");
  // Inside the person's own transaction the same undo uses a savepoint and
  // leaves the transaction open.
  sql_ok(*c, {"start transaction", "insert into float_t values (7, 7)"});
  EditSet again;
  again.rows.push_back(RowEdit{0, EditAction::Delete, {"1"}, {}});
  auto inside = run(c->write_edits(EditRequest{"select f, v from float_t", again, true}));
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->failed.size(), 1u);
  EXPECT_EQ(one_value(*c, "select @@in_transaction"), "1");
  sql_ok(*c, {"rollback"});
  EXPECT_EQ(one_value(*c, "select count(*) from float_t"), "2");
}

// A table of an engine without transactions keeps a change that touched
// two rows whatever the undo: the failure says the change stays, in a
// transaction of the edit's own and in a savepoint of the person's.
TEST_F(Mariadb, AChangeATableWithoutTransactionsKeepsIsReportedKept) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table plain_t (f float not null, v int, unique key uf (f)) engine=MyISAM",
              "insert into plain_t values (1.0000001, 1), (1.0000002, 2)"});
  for (bool own_transaction : {false, true}) {
    SCOPED_TRACE(own_transaction ? "in the person's transaction" : "in the edit's own");
    if (own_transaction) sql_ok(*c, {"start transaction"});
    const std::string value = own_transaction ? "8" : "9";
    EditSet set;
    set.rows.push_back(RowEdit{0, EditAction::Update, {"1"}, {CellEdit{1, value, std::nullopt, false, false}}});
    auto report = run(c->write_edits(EditRequest{"select f, v from plain_t", set, own_transaction}));
    ASSERT_TRUE(report.ok()) << display_app_error(report.error());
    ASSERT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(report->failed[0].kind, EditFailureKind::TooManyRows);
    EXPECT_TRUE(report->failed[0].message.starts_with(
        "2 rows answered one key, and the change stays applied because undoing it failed: "))
        << report->failed[0].message;
    EXPECT_EQ(one_value(*c, "select group_concat(v) from plain_t"), value + "," + value);
    if (own_transaction) {
      EXPECT_EQ(one_value(*c, "select @@in_transaction"), "1");
      sql_ok(*c, {"rollback"});
    }
  }
}

// A row whose read-back fails after its change went through is undone, so
// that "failed" means nothing of it was written and applying again writes it
// once. Here triggers move the key the row is written with, so the key the
// edit reads it back by finds nothing; without them the same edit applies.
// Inside the person's own transaction only the edit is undone: the
// transaction stays open and holds what it held.
TEST_F(Mariadb, ARowWhoseReadBackFailsLeavesNothingWritten) {
  auto c = open_ok();
  auto other = open_ok();
  ASSERT_TRUE(c && other);
  const std::string sql = "select id, a from back_t";
  const std::string rows = "select group_concat(id, '=', a order by id) from back_t";
  struct Case {
    const char* what;
    RowEdit edit;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"insert",
       RowEdit{0,
               EditAction::Insert,
               {},
               {CellEdit{0, "5", std::nullopt, false, false}, CellEdit{1, "new", std::nullopt, false, false}}},
       "1=old,5=new"},
      {"update of the key", RowEdit{0, EditAction::Update, {"1"}, {CellEdit{0, "7", "1", true, false}}}, "7=old"},
  };
  for (const auto& k : cases) {
    for (bool own_transaction : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (own_transaction ? ", in the person's transaction" : ""));
      sql_ok(*c, {"drop table if exists back_t",
                  "create table back_t (id int auto_increment primary key, a varchar(10)) engine = innodb",
                  "insert into back_t (a) values ('old')",
                  "create trigger back_t_in before insert on back_t for each row set new.id = new.id + 100",
                  "create trigger back_t_up before update on back_t for each row set new.id = new.id + 100"});
      if (own_transaction) sql_ok(*c, {"start transaction", "insert into back_t (id, a) values (2, 'mine')"});
      EditSet set;
      set.rows.push_back(k.edit);
      auto report = run(c->write_edits(EditRequest{sql, set, own_transaction}));
      ASSERT_TRUE(report.ok()) << display_app_error(report.error());
      EXPECT_TRUE(report->applied.empty());
      ASSERT_EQ(report->failed.size(), 1u);
      EXPECT_EQ(report->failed[0].kind, EditFailureKind::RowGone);
      EXPECT_EQ(report->failed[0].message, "no row answered this key");
      if (own_transaction) {
        EXPECT_EQ(one_value(*c, "select @@in_transaction"), "1");
        EXPECT_EQ(one_value(*c, rows), "1=old,102=mine");
        sql_ok(*c, {"commit"});
        EXPECT_EQ(one_value(*other, rows), "1=old,102=mine");
        sql_ok(*c, {"delete from back_t where id = 102"});
      } else {
        EXPECT_EQ(one_value(*other, rows), "1=old");
      }
      // Applied again once the triggers are gone, the edit is written once;
      // in the person's transaction it is held there until the commit.
      sql_ok(*c, {"drop trigger back_t_in", "drop trigger back_t_up"});
      if (own_transaction) sql_ok(*c, {"start transaction"});
      auto again = run(c->write_edits(EditRequest{sql, set, own_transaction}));
      ASSERT_TRUE(again.ok()) << display_app_error(again.error());
      EXPECT_TRUE(again->failed.empty()) << again->failed[0].message;
      EXPECT_EQ(again->applied.size(), 1u);
      if (own_transaction) {
        EXPECT_EQ(one_value(*c, "select @@in_transaction"), "1");
        EXPECT_EQ(one_value(*other, rows), "1=old");
        sql_ok(*c, {"commit"});
      }
      EXPECT_EQ(one_value(*other, rows), k.after);
    }
  }
  sql_ok(*c, {"drop table back_t"});
}

TEST_F(Mariadb, Sessions) {
  auto meta = open_ok();
  auto work = open_ok();
  ASSERT_TRUE(meta && work);
  auto own = run(work->own_session_ids());
  ASSERT_TRUE(own.ok());
  ASSERT_EQ(own->size(), 1u);
  auto meta_id = run(meta->own_session_ids());
  std::vector<std::string> mine = {own->front(), meta_id->front()};
  auto list = run(meta->server_sessions(mine));
  ASSERT_TRUE(list.ok()) << display_app_error(list.error());
  int marked = 0;
  for (const auto& s : *list) marked += s.mine && (s.id == mine[0] || s.id == mine[1]);
  EXPECT_EQ(marked, 2);
  auto refused = run(meta->end_session(own->front(), mine));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(std::get<AppError::Connection>(refused.error().value).message,
            "this is one of this window's own connections, and closing it from here would drop the window rather "
            "than disconnect it");

  auto plain =
      open(config(TlsMode{TlsMode::Off{}}, mytest::fact("MYT_PLAIN_USER")), mytest::fact("MYT_PLAIN_PASSWORD"));
  ASSERT_TRUE(plain.ok());
  auto none = run((*plain)->server_sessions({}));
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(none.error().value));

  // Another client's long statement is stopped.
  auto sleeper = open_ok();
  ASSERT_TRUE(sleeper);
  auto sleeper_id = run(sleeper->own_session_ids())->front();
  std::thread t([&] {
    auto d = exec(*sleeper, "select sleep(30)");
    // A killed sleep answers 1, or the server reports the interruption.
    if (d.error) {
      EXPECT_EQ(std::get<AppError::Query>(d.error->value).sqlstate, "70100") << display_app_error(*d.error);
    } else {
      ASSERT_FALSE(d.chunks.empty());
      EXPECT_EQ(d.chunks[0].chunk.rows[0][0], "1");
    }
  });
  // Waits for the sleep to be seen running on the server.
  for (int i = 0; i < 6000; ++i) {
    auto s = run(meta->server_sessions(mine));
    bool running = false;
    for (const auto& x : *s)
      running = running || (x.id == sleeper_id && x.statement && x.statement->find("sleep") != std::string::npos);
    if (running) break;
    std::this_thread::sleep_for(10ms);
  }
  auto stopped = run(meta->cancel_session(sleeper_id, mine));
  ASSERT_TRUE(stopped.ok()) << display_app_error(stopped.error());
  EXPECT_TRUE(*stopped);
  t.join();
}

// A table of an engine without transactions would keep the rows a failed
// load wrote before its failure, however it is undone: such a load is
// refused before a row is written, and the table stays as it was.
TEST_F(Mariadb, ALoadIntoATableWithoutTransactionsIsRefused) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table plain_load_t (id int primary key) engine=MyISAM", "insert into plain_load_t values (-1)"});
  TableLoadRequest req;
  req.table = ObjectPath{{mytest::fact("MYT_DATABASE"), "tables", "plain_load_t"}};
  req.columns = {"id"};
  req.rows = {Row{"1"}, Row{"2"}, Row{"-1"}};
  auto r = run(c->load(req));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::holds_alternative<AppError::Refused>(r.error().value)) << display_app_error(r.error());
  EXPECT_NE(display_app_error(r.error()).find("MyISAM"), std::string::npos) << display_app_error(r.error());
  EXPECT_EQ(one_value(*c, "select group_concat(id) from plain_load_t"), "-1");
}

TEST_F(Mariadb, LoadsAreAllOrNothing) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table load_t (id int primary key, `we``ird` text)"});
  TableLoadRequest req;
  req.table = ObjectPath{{mytest::fact("MYT_DATABASE"), "tables", "load_t"}};
  req.columns = {"id", "we`ird"};
  for (int i = 1; i <= 2500; ++i) req.rows.push_back(Row{std::to_string(i == 1500 ? 1 : i), std::nullopt});
  req.batch_rows = 1000;
  std::vector<std::uint64_t> progress;
  req.progress = [&](std::uint64_t n) { progress.push_back(n); };
  auto r = run(c->load(req));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(std::get<AppError::Internal>(r.error().value)
                .message.rfind("the server refused the batch starting at row 1001: ", 0),
            0u);
  EXPECT_EQ(progress, std::vector<std::uint64_t>{1000});
  EXPECT_EQ(one_value(*c, "select count(*) from load_t"), "0");

  // A value the server refuses is named by the row of its statement, which
  // past the first batch is said as the load's row too.
  req.rows[1499][0] = "1500";
  req.rows[2099][0] = "twenty-one hundred";
  auto named = run(c->load(req));
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(std::get<AppError::Internal>(named.error().value)
                .message.rfind("the server refused the batch starting at row 2001 (its row 100 is row 2100 of the "
                               "load): Server error: `ERROR 1366 (22007): Incorrect integer value: 'twenty-one "
                               "hundred' for column ",
                               0),
            0u)
      << display_app_error(named.error());
  EXPECT_EQ(one_value(*c, "select count(*) from load_t"), "0");
  req.rows[2099][0] = "2100";
  progress.clear();
  auto ok = run(c->load(req));
  ASSERT_TRUE(ok.ok()) << display_app_error(ok.error());
  EXPECT_EQ(*ok, (LoadTotals{2500, 3}));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000, 2000, 2500}));
  EXPECT_EQ(one_value(*c, "select count(*) from load_t where `we``ird` is null"), "2500");

  // Inside the person's open transaction a load neither commits their work
  // nor ends the transaction, whether it fails or goes in.
  sql_ok(*c, {"start transaction", "insert into load_t values (-1, 'mine')"});
  TableLoadRequest joined;
  joined.table = req.table;
  joined.columns = {"id"};
  joined.rows = {Row{"-2"}, Row{"-1"}};
  auto refused = run(c->load(joined));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(one_value(*c, "select @@in_transaction"), "1");
  EXPECT_EQ(one_value(*c, "select count(*) from load_t where id < 0"), "1");
  joined.rows = {Row{"-2"}};
  ASSERT_TRUE(run(c->load(joined)).ok());
  EXPECT_EQ(one_value(*c, "select @@in_transaction"), "1");
  sql_ok(*c, {"rollback"});
  EXPECT_EQ(one_value(*c, "select count(*) from load_t where id < 0"), "0");

  // A short row is filled with NULL and a long one cut at the columns; no
  // value moves into another row.
  TableLoadRequest ragged;
  ragged.table = req.table;
  ragged.columns = {"id", "we`ird"};
  ragged.rows = {Row{"-10"}, Row{"-11", "b", "extra"}, Row{"-12", "c"}};
  ragged.batch_rows = 3;
  auto fitted = run(c->load(ragged));
  ASSERT_TRUE(fitted.ok()) << display_app_error(fitted.error());
  EXPECT_EQ(*fitted, (LoadTotals{3, 1}));
  auto got = exec(*c, "select id, `we``ird` from load_t where id < 0 order by id desc");
  ASSERT_EQ(got.chunks.size(), 1u);
  EXPECT_EQ(got.chunks[0].chunk.rows,
            (std::vector<std::vector<std::optional<std::string>>>{{"-10", std::nullopt}, {"-11", "b"}, {"-12", "c"}}));

  // A wide table: 1,000 rows of 100 columns would need 100,000 placeholders
  // in one statement, more than a prepared statement may hold.
  std::string wide = "create table wide_t (c0 int";
  TableLoadRequest many;
  many.table = ObjectPath{{mytest::fact("MYT_DATABASE"), "tables", "wide_t"}};
  many.columns = {"c0"};
  for (int k = 1; k < 100; ++k) {
    wide += ", c" + std::to_string(k) + " int";
    many.columns.push_back("c" + std::to_string(k));
  }
  sql_ok(*c, {wide + ")"});
  many.rows.assign(1000, Row(100, std::optional<std::string>("1")));
  auto loaded = run(c->load(many));
  ASSERT_TRUE(loaded.ok()) << display_app_error(loaded.error());
  EXPECT_EQ(*loaded, (LoadTotals{1000, 2}));
  EXPECT_EQ(one_value(*c, "select count(*) from wide_t"), "1000");

  auto shallow = run(c->load(TableLoadRequest{ObjectPath{{"a", "b"}}, {}, {}, {}, {}, 1, {}}));
  EXPECT_EQ(std::get<AppError::Internal>(shallow.error().value).message,
            "a load needs a table, and that path is 2 levels deep");
}

TEST_F(Mariadb, DumpsDiagramsAndInsertTargets) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string db = mytest::fact("MYT_DATABASE");
  sql_ok(*c, {"create table dump_a (id int primary key, b varbinary(4), g int as (id + 1))",
              "create table dump_b (id int primary key, a_id int, foreign key (a_id) references dump_a (id))"});
  auto plan = run(c->dump_plan(ObjectPath{{db, "tables", "dump_a"}}));
  ASSERT_TRUE(plan.ok()) << display_app_error(plan.error());
  ASSERT_EQ(plan->relations.size(), 1u);
  const auto& r = plan->relations[0];
  EXPECT_EQ(r.columns, (std::vector<std::string>{"`id`", "`b`"}));
  EXPECT_EQ(r.select,
            "select `id`, if(`b` is null, null, concat(char(92, 120 using utf8mb4), hex(cast(`b` as binary)))) as `b`, "
            "'eb' from `" +
                db + "`.`dump_a`");
  EXPECT_EQ(r.create_sql.rfind("CREATE TABLE `dump_a`", 0), 0u);
  // The INSERTs name the table alone, as its create statement does.
  EXPECT_EQ(r.name, "`dump_a`");
  EXPECT_EQ(plan->setup, (std::vector<std::string>{"set names utf8mb4", "set time_zone = '+00:00'",
                                                   "set sql_mode = 'STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO'"}));
  auto view = run(c->dump_plan(ObjectPath{{db, "views", "nothing"}}));
  EXPECT_EQ(std::get<AppError::Internal>(view.error().value).message, "there is no table of that name here");
  auto d = run(c->diagram(ObjectPath{{db}}));
  ASSERT_TRUE(d.ok());
  bool linked = false;
  for (const auto& l : d->links) linked = linked || (l.from == db + ".dump_b" && l.to == db + ".dump_a");
  EXPECT_TRUE(linked);
  auto target = run(c->insert_script("select id as x, b from dump_a"));
  ASSERT_TRUE(target.ok());
  ASSERT_TRUE(*target);
  EXPECT_EQ((*target)->columns, (std::vector<std::string>{"`id`", "`b`"}));
  EXPECT_EQ((*target)->literal, LiteralKind::BackslashText);
  EXPECT_EQ((*target)->binary_literal, LiteralKind::BackslashHex);
  // The session is in the server's own zone (SYSTEM), which the script
  // names by its offset: the server running it may be in another.
  std::string offset = mytest::root_value(
      "select concat(if(now() < utc_timestamp(), '-', '+'), time_format(sec_to_time(abs(timestampdiff(second, "
      "utc_timestamp(), now()))), '%H:%i'))");
  EXPECT_EQ((*target)->preamble, (std::vector<std::string>{"set names utf8mb4", "set time_zone = '" + offset + "'",
                                                           "set sql_mode = replace(@@sql_mode, "
                                                           "'NO_BACKSLASH_ESCAPES', '')"}));
  auto snap = run(c->snapshot(ObjectPath{{db}}));
  ASSERT_TRUE(snap.ok()) << display_app_error(snap.error());
  const SnapshotTable* a = nullptr;
  for (const auto& t : snap->tables)
    if (t.name == "dump_a") a = &t;
  ASSERT_TRUE(a);
  ASSERT_EQ(a->columns.size(), 3u);
  EXPECT_EQ(a->columns[2].position, 3u);
  ASSERT_FALSE(a->indexes.empty());
  EXPECT_EQ(a->indexes[0].name, "PRIMARY");
  EXPECT_TRUE(a->indexes[0].unique);
  ASSERT_FALSE(a->constraints.empty());
  EXPECT_EQ(a->constraints[0].kind, "primaryKey");
  auto shallow = run(c->snapshot(ObjectPath{{db, "tables"}}));
  EXPECT_EQ(std::get<AppError::Internal>(shallow.error().value).message, "a snapshot is taken of a schema");
  auto counted = run(c->insert_script("select count(*) from dump_a"));
  ASSERT_TRUE(counted.ok());
  EXPECT_FALSE(*counted);
}

}  // namespace

namespace {

// One value as the mariadb client prints it, asked as root.
std::string client_value(const std::string& sql) {
  const std::string cmd = "mariadb --no-defaults --protocol=socket -S " + mytest::fact("MYT_SOCKET") + " -u root -p" +
                          mytest::fact("MYT_ROOT_PASSWORD") + " -N -B " + mytest::fact("MYT_DATABASE") + " -e \"" +
                          sql + "\" 2>&1";
  std::string out;
  (void)qvtest::run(cmd, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// The server keeps nothing a new connection could ask about a transaction
// whose commit lost its answer, so such a commit (the Commit button's or a
// typed one) says that its outcome is not known, never that it rolled back.
// Here the server has ended the connection before the commit reaches it:
// the transaction is gone, as the server's own client shows, and still the
// program cannot tell that from a commit whose answer alone was lost.
// A table with system versioning is a table in the schema's snapshot and its
// diagram, with the columns information_schema reports for it: none for the
// period a table keeps implicitly, both of an explicit period, invisible or
// not, with the row end in the primary key as the server puts it there.
TEST_F(Mariadb, SystemVersionedTablesAreTablesOfTheSnapshotAndTheDiagram) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string db = mytest::fact("MYT_DATABASE");
  sql_ok(*c, {"create table sv_implicit (id int primary key, v varchar(10)) with system versioning",
              "create table sv_period (id int primary key, s timestamp(6) generated always as row start invisible, "
              "e timestamp(6) generated always as row end invisible, period for system_time(s, e)) "
              "with system versioning",
              "create table sv_child (id int primary key, p int, foreign key (p) references sv_implicit (id)) "
              "with system versioning"});
  auto reported = [&](const std::string& table) {
    return one_value(*c,
                     "select group_concat(concat(column_name, ' ', column_type, ' ', column_key) order by "
                     "ordinal_position separator ', ') from information_schema.columns where table_schema = "
                     "database() and table_name = '" +
                         table + "'");
  };
  ASSERT_EQ(reported("sv_implicit"), "id int(11) PRI, v varchar(10) ");
  ASSERT_EQ(reported("sv_period"), "id int(11) PRI, s timestamp(6) , e timestamp(6) PRI");

  auto d = run(c->diagram(ObjectPath{{db}}));
  ASSERT_TRUE(d.ok()) << display_app_error(d.error());
  auto drawn = [&](const std::string& table) {
    std::string out = "(missing)";
    for (const auto& t : d->tables) {
      if (t.name != db + "." + table) continue;
      EXPECT_EQ(t.path, (std::vector<std::string>{db, "tables", table}));
      out.clear();
      for (const auto& col : t.columns)
        out += (out.empty() ? "" : ", ") + col.name + " " + col.type_name + " " + (col.primary_key ? "PRI" : "");
    }
    return out;
  };
  EXPECT_EQ(drawn("sv_implicit"), "id int(11) PRI, v varchar(10) ");
  EXPECT_EQ(drawn("sv_period"), "id int(11) PRI, s timestamp(6) , e timestamp(6) PRI");
  bool linked = false;
  for (const auto& l : d->links) linked = linked || (l.from == db + ".sv_child" && l.to == db + ".sv_implicit");
  EXPECT_TRUE(linked);

  auto snap = run(c->snapshot(ObjectPath{{db}}));
  ASSERT_TRUE(snap.ok()) << display_app_error(snap.error());
  auto taken = [&](const std::string& table) {
    std::string out = "(missing)";
    for (const auto& t : snap->tables) {
      if (t.name != table) continue;
      EXPECT_EQ(t.kind, NodeKind::Table) << table;
      out.clear();
      for (const auto& col : t.columns) out += (out.empty() ? "" : ", ") + col.name + " " + col.type_name;
      bool keyed = false;
      for (const auto& k : t.constraints) keyed = keyed || k.kind == "primaryKey";
      EXPECT_TRUE(keyed) << table;
    }
    return out;
  };
  EXPECT_EQ(taken("sv_implicit"), "id int(11), v varchar(10)");
  EXPECT_EQ(taken("sv_period"), "id int(11), s timestamp(6), e timestamp(6)");
  sql_ok(*c, {"drop table sv_child", "drop table sv_implicit", "drop table sv_period"});
}

// A sequence, which information_schema lists among the tables with the
// columns of its state, is a sequence of the snapshot and none of its
// tables; every table information_schema calls one still is.
TEST_F(Mariadb, ASequenceIsNoTableOfTheSnapshot) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string db = mytest::fact("MYT_DATABASE");
  sql_ok(*c, {"drop table if exists snap_t", "drop sequence if exists snap_seq", "create sequence snap_seq",
              "create table snap_t (id int default nextval(snap_seq))"});
  ASSERT_EQ(client_value("select table_type from information_schema.tables where table_schema = database() and "
                         "table_name = 'snap_seq'"),
            "SEQUENCE");
  auto listed = [](const std::string& which) {
    return client_value(
        "set group_concat_max_len = 1000000; select group_concat(table_name order by table_name) from "
        "information_schema.tables where table_schema = database() and table_type " +
        which + " 'SEQUENCE'");
  };
  auto snap = run(c->snapshot(ObjectPath{{db}}));
  ASSERT_TRUE(snap.ok()) << display_app_error(snap.error());
  std::string tables, sequences;
  for (const auto& t : snap->tables) tables += (tables.empty() ? "" : ",") + t.name;
  for (const auto& s : snap->sequences) sequences += (sequences.empty() ? "" : ",") + s;
  EXPECT_EQ(tables, listed("<>"));
  EXPECT_EQ(sequences, listed("="));
  EXPECT_NE(tables.find("snap_t"), std::string::npos);
  EXPECT_NE(sequences.find("snap_seq"), std::string::npos);
  sql_ok(*c, {"drop table snap_t", "drop sequence snap_seq"});
}

// A session the server ends while its transaction is open (a kill from the
// mariadb client) still carries the "in a transaction" flag of its last
// answer: read by that alone, the window would go on offering Commit on rows
// the server has rolled back. The state read says the connection went.
TEST_F(Mariadb, ASessionKilledInsideATransactionReadsAsGone) {
  sql_ok(*open_ok(), {"drop table if exists killed_tx", "create table killed_tx (id int) engine = innodb"});
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"start transaction", "insert into killed_tx values (1)"});
  auto before = run(c->transaction_state());
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->state, TxState::Open);
  // Looking at the state sends nothing while the session is whole: the
  // person's ROW_COUNT() is still the insert's.
  EXPECT_EQ(one_value(*c, "select row_count()"), "1");
  const std::string id = one_value(*c, "select connection_id()");
  ASSERT_EQ(mytest::as_root("kill connection " + id), 0);
  // The killed session's own thread closes its socket; it leaves the list after that.
  for (int i = 0; client_value("select count(*) from information_schema.processlist where id = " + id) != "0"; ++i)
    ASSERT_LT(i, 2000) << "the killed session stayed listed";
  auto after = run(c->transaction_state());
  ASSERT_FALSE(after.ok()) << static_cast<int>(after->state);
  const auto* lost = std::get_if<AppError::Connection>(&after.error().value);
  ASSERT_TRUE(lost) << display_app_error(after.error());
  EXPECT_TRUE(lost->retriable);
  EXPECT_EQ(client_value("select count(*) from killed_tx"), "0");
  run_on(rt_, c->close());
  sql_ok(*open_ok(), {"drop table killed_tx"});
}

TEST_F(Mariadb, ACommitWhoseAnswerIsLostSaysItsOutcomeIsNotKnown) {
  sql_ok(*open_ok(), {"drop table if exists lost_commit", "create table lost_commit (id int) engine = innodb"});
  for (bool typed : {false, true}) {
    auto c = open_ok();
    ASSERT_TRUE(c);
    sql_ok(*c, {"start transaction", "insert into lost_commit values (1)"});
    ASSERT_EQ(mytest::as_root("kill connection " + one_value(*c, "select connection_id()")), 0);
    std::optional<AppError> failure;
    if (typed) failure = exec(*c, "commit").error;
    else if (auto r = run(c->transaction_verb(TxCommand::Commit)); !r.ok()) failure = r.error();
    ASSERT_TRUE(failure) << typed;
    const auto* lost = std::get_if<AppError::Connection>(&failure->value);
    ASSERT_TRUE(lost) << typed << ": " << display_app_error(*failure);
    EXPECT_EQ(lost->message, qv::driver::msg::kCommitFateUnknown) << typed;
    EXPECT_FALSE(lost->retriable) << typed;
    EXPECT_EQ(client_value("select count(*) from lost_commit"), "0") << typed;
    run_on(rt_, c->close());
  }
}

namespace {

// The thread's command and statement in the server's process list
// ("Query select sleep(30)"; "Sleep" alone when it is idle).
std::string thread_seen(const std::string& id) {
  return client_value("select concat_ws(' ', command, info) from information_schema.processlist where id = " + id);
}

// Waits until what the process list shows of the thread satisfies `seen`;
// false when the hang guard passed first.
template <class Seen>
bool until_seen(const std::string& id, Seen seen) {
  for (auto end = std::chrono::steady_clock::now() + 60s; !seen(thread_seen(id));) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until the thread is seen running a statement that begins with
// `statement`.
bool seen_running(const std::string& id, const std::string& statement) {
  return until_seen(id, [&](const std::string& now) { return now.rfind("Query " + statement, 0) == 0; });
}

// Waits until the thread is idle again. The server answers a statement
// before it marks its thread idle, so a check made at the answer may still
// see the statement.
bool seen_idle(const std::string& id) {
  return until_seen(id, [](const std::string& now) { return now == "Sleep"; });
}

}  // namespace

// A cancel raised while a statement runs stops it on the server, by "kill
// query" with the working connection's thread id from a second connection
// (the server's own client does the same on Ctrl+C): the sleep ends at once
// rather than in five minutes, with the server's word that it was
// interrupted answered as the cancel, and the connection goes on. Another
// session's kill, with no cancel raised here, stays the server's refusal.
TEST_F(Mariadb, ACancelKillsTheRunningStatement) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  const std::string id = one_value(*c, "select connection_id()");
  rt::CancelSignal cancel;
  auto stopped = std::async(std::launch::async, [&] { return exec(*c, "select sleep(300)", cancel); });
  ASSERT_TRUE(seen_running(id, "select sleep(300)"));
  cancel.cancel();
  const bool answered = stopped.wait_for(60s) == std::future_status::ready;
  if (!answered) (void)mytest::as_root("kill query " + id);  // lets the statement go, to fail cleanly
  ASSERT_TRUE(answered) << "the sleep ran on: " << thread_seen(id);
  auto d = stopped.get();
  EXPECT_EQ(d.error, std::optional<AppError>(AppError::cancelled())) << (d.error ? display_app_error(*d.error) : "");
  // The kill's own answer comes over the side connection and may come after
  // the statement's; settling waits for it, as the session engine does.
  EXPECT_TRUE(run(c->settle()));
  EXPECT_FALSE(c->cancel_on_its_way());
  EXPECT_TRUE(seen_idle(id)) << "the sleep ran on: " << thread_seen(id);
  EXPECT_EQ(one_value(*c, "select 1"), "1");

  auto other = std::async(std::launch::async, [&] { return exec(*c, "select sleep(300)"); });
  ASSERT_TRUE(seen_running(id, "select sleep(300)"));
  ASSERT_EQ(mytest::as_root("kill query " + id), 0);
  auto killed = other.get();
  ASSERT_TRUE(killed.error);
  const auto* refused = std::get_if<AppError::Query>(&killed.error->value);
  ASSERT_TRUE(refused) << display_app_error(*killed.error);
  EXPECT_EQ(refused->sqlstate, "70100");
  run(c->close());
}

// A kill held on its way (the proxy keeps the side connection's "kill
// query" from the server) names the working connection's thread, and would
// stop whatever that thread runs when it arrives. The statement it was sent
// for ends on its own meanwhile and keeps its own answer, its count; the
// connection says a kill is on its way, and the next statement is not sent
// until the server has answered the kill: it then runs whole. A side
// connection that breaks with the kill on its way leaves it unknown whether
// the server will still act on it: the connection takes nothing more.
TEST_F(Mariadb, AKillOnItsWayIsAnsweredBeforeTheNextStatement) {
  sql_ok(*open_ok(), {"drop table if exists kill_fence", "create table kill_fence (n int) engine = innodb"});
  std::mutex m;
  std::condition_variable warned;
  std::vector<store::LogEvent> warnings;
  auto previous = store::set_log_sink([&](const store::LogEvent& e) {
    if (e.level != store::LogLevel::Warn || e.target != "quorvantel_driver_mysql::execute") return;
    std::lock_guard l(m);
    warnings.push_back(e);
    warned.notify_all();
  });
  struct Restore {
    store::LogSink sink;
    ~Restore() { store::set_log_sink(std::move(sink)); }
  } restore{std::move(previous)};
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "the kill's connection breaks" : "the kill is let go");
    mytest::KillProxy proxy(std::stoi(mytest::fact("MYT_PORT")));
    auto cfg = config();
    cfg->host = "127.0.0.1";
    cfg->port = static_cast<std::uint16_t>(proxy.port());
    auto c = open_ok(cfg);
    auto holder = open_ok();
    ASSERT_TRUE(c && holder);
    sql_ok(*c, {"delete from kill_fence"});
    const std::string id = one_value(*c, "select connection_id()");
    ASSERT_EQ(one_value(*holder, "select get_lock('kill_first', 0) + get_lock('kill_next', 0)"), "2");

    rt::CancelSignal cancel;
    auto first = std::async(std::launch::async, [&] {
      return exec(*c, "insert into kill_fence select get_lock('kill_first', 60)", cancel);
    });
    ASSERT_TRUE(seen_running(id, "insert into kill_fence"));
    cancel.cancel();
    auto held = proxy.await_held();
    ASSERT_TRUE(held) << "no kill was sent";
    EXPECT_EQ(*held, "kill query " + id);
    EXPECT_TRUE(c->cancel_on_its_way());
    ASSERT_EQ(one_value(*holder, "select release_lock('kill_first')"), "1");
    auto d = first.get();
    ASSERT_FALSE(d.error) << display_app_error(*d.error);
    ASSERT_TRUE(d.end);
    EXPECT_EQ(d.end->affected, std::optional<std::uint64_t>(1));
    EXPECT_EQ(client_value("select count(*) from kill_fence"), "1");
    EXPECT_TRUE(c->cancel_on_its_way()) << "the kill is still held";
    ASSERT_TRUE(seen_idle(id)) << thread_seen(id);

    // Settled first, as the session engine does before each operation.
    auto next = std::async(std::launch::async, [&] {
      const bool settled = run(c->settle());
      return std::make_pair(settled, exec(*c, "select get_lock('kill_next', 60)"));
    });
    EXPECT_EQ(thread_seen(id), "Sleep") << "nothing more is sent while the kill is held";
    if (!broken) {
      proxy.release();
      ASSERT_TRUE(seen_running(id, "select get_lock('kill_next'"));
      ASSERT_EQ(one_value(*holder, "select release_lock('kill_next')"), "1");
      auto [settled, whole] = next.get();
      EXPECT_TRUE(settled);
      ASSERT_FALSE(whole.error) << display_app_error(*whole.error);
      EXPECT_EQ(whole.row(0)[0], "1") << "the statement after the kill ran whole";
      std::lock_guard l(m);
      EXPECT_TRUE(warnings.empty());
    } else {
      proxy.break_held();
      auto [settled, refused] = next.get();
      EXPECT_FALSE(settled);
      ASSERT_TRUE(refused.error);
      const auto* gone = std::get_if<AppError::Connection>(&refused.error->value);
      ASSERT_TRUE(gone) << display_app_error(*refused.error);
      EXPECT_EQ(gone->message,
                "the kill sent for a statement you stopped may still reach the server, where it would stop the next "
                "statement: this connection was given up, so open it again");
      EXPECT_EQ(thread_seen(id), "Sleep") << "nothing was sent after the kill";
      std::lock_guard l(m);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].message, "a kill was sent, but its connection broke before the server answered it");
    }
    EXPECT_FALSE(c->cancel_on_its_way());
    run(c->close());
    std::lock_guard l(m);
    warnings.clear();
  }
  sql_ok(*open_ok(), {"drop table kill_fence"});
}
