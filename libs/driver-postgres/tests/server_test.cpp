// Against a real PostgreSQL 15 started for this test program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "cancel_peer.h"
#include "cutting_proxy.h"
#include "pg_cluster.h"
#include "qv/core/json.h"
#include "qv/driver-postgres/catalog.h"
#include "qv/driver-postgres/postgres.h"
#include "qv/driver/messages.h"
#include "qv/runtime/runtime.h"
#include "qv/store/log.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::driver;
using namespace std::chrono_literals;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-pgtest"));
// The cluster's facts, filled when a test first asks for the cluster.
std::map<std::string, std::string>& g_facts = pgtest::cluster().facts;

using qvtest::run_on;

class Postgres : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
    driver_ = postgres::make_postgres_driver(rt_);
  }
  // One runtime for the whole program, as the application has.
  static rt::Runtime& shared_runtime() {
    static rt::Runtime* rt = [] {
      auto* r = new rt::Runtime();
      r->start();
      return r;
    }();
    return *rt;
  }

  std::shared_ptr<ConnectionConfig> config(TlsMode tls = TlsMode{TlsMode::Off{}}) {
    auto c = std::make_shared<ConnectionConfig>();
    c->kind = DbKind::Postgres;
    c->host = g_facts["PGT_HOST"];
    c->port = static_cast<std::uint16_t>(std::stoi(g_facts["PGT_PORT"]));
    c->database = g_facts["PGT_DATABASE"];
    c->username = g_facts["PGT_USER"];
    c->tls = std::move(tls);
    return c;
  }
  Result<std::unique_ptr<DriverConnection>, AppError> open(std::shared_ptr<ConnectionConfig> cfg,
                                                           std::optional<std::string> password = std::nullopt,
                                                           bool use_password = true) {
    ConnectRequest req;
    req.config = std::move(cfg);
    req.application_name = "quorvantel test";
    req.connect_timeout = 60s;  // a hang guard: a loaded machine may be slow to answer
    if (use_password) req.password = qv::secrets::SecretText(password.value_or(g_facts["PGT_PASSWORD"]));
    return run_on(rt_, driver_->open_connection(req, std::nullopt));
  }
  std::unique_ptr<DriverConnection> open_ok(std::shared_ptr<ConnectionConfig> cfg = nullptr) {
    auto r = open(cfg ? cfg : config());
    if (!r.ok()) ADD_FAILURE() << "open failed: " << display_app_error(r.error());
    return r.ok() ? std::move(r.value()) : nullptr;
  }

  struct Drained {
    std::vector<ChunkItem> chunks;
    std::vector<std::string> notices;
    std::optional<EndItem> end;
    std::optional<AppError> error;
  };
  Drained exec(DriverConnection& c, const std::string& sql, rt::CancelSignal cancel = rt::CancelSignal(),
               std::size_t stop_after_chunks = SIZE_MAX) {
    return run_on(rt_, [&]() -> boost::asio::awaitable<Drained> {
      Drained d;
      StatementRequest req{"req-1", {StatementSource::Sql{sql}}, cancel, false};
      auto s = co_await c.execute_query(req);
      if (!s.ok()) {
        d.error = s.error();
        co_return d;
      }
      while (auto item = co_await (*s)->next()) {
        if (!item->ok()) {
          d.error = item->error();
          break;
        }
        if (auto* ch = std::get_if<ChunkItem>(&item->value())) {
          d.chunks.push_back(std::move(*ch));
          if (d.chunks.size() >= stop_after_chunks) break;
        } else if (auto* n = std::get_if<NoticesItem>(&item->value())) {
          for (auto& t : n->notices) d.notices.push_back(t);
        } else {
          d.end = std::get<EndItem>(item->value());
        }
      }
      co_return d;
    }());
  }
  std::string one_value(DriverConnection& c, const std::string& sql) {
    auto d = exec(c, sql);
    if (d.error || d.chunks.empty() || d.chunks[0].chunk.rows.empty()) return "<none>";
    return d.chunks[0].chunk.rows[0][0].value_or("<null>");
  }
  // A proxy in front of the test server, and a connection opened through it.
  std::unique_ptr<pgtest::CuttingProxy> proxy_for(pgtest::CuttingProxy::Cut cut, bool refuse_after_cut) {
    return std::make_unique<pgtest::CuttingProxy>(
        g_facts["PGT_HOST"], static_cast<std::uint16_t>(std::stoi(g_facts["PGT_PORT"])), cut, refuse_after_cut);
  }
  std::unique_ptr<DriverConnection> open_through(const pgtest::CuttingProxy& proxy) {
    auto cfg = config();
    cfg->port = proxy.port();
    return open_ok(cfg);
  }
  // Runs each statement on its own; every one must succeed.
  void sql_ok(DriverConnection& c, const std::vector<std::string>& statements) {
    for (const auto& sql : statements) {
      auto d = exec(c, sql);
      ASSERT_FALSE(d.error) << sql << ": " << display_app_error(*d.error);
    }
  }
  void superuser(const std::string& sql) { ASSERT_EQ(pgtest::psql_superuser("-c \"" + sql + "\""), 0) << sql; }

  rt::Runtime& rt_ = shared_runtime();
  std::shared_ptr<DatabaseDriver> driver_;
};

}  // namespace

TEST_F(Postgres, StreamsRowsInChunksOf500) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto d = exec(*c, "select g, g::text as t from generate_series(1, 1001) g");
  ASSERT_FALSE(d.error);
  ASSERT_EQ(d.chunks.size(), 3u);
  EXPECT_EQ(d.chunks[0].chunk.rows.size(), 500u);
  EXPECT_EQ(d.chunks[1].chunk.rows.size(), 500u);
  EXPECT_EQ(d.chunks[2].chunk.rows.size(), 1u);
  EXPECT_EQ(d.chunks[2].chunk.seq, 2u);
  ASSERT_TRUE(d.chunks[0].chunk.columns);
  EXPECT_FALSE(d.chunks[1].chunk.columns);
  EXPECT_EQ((*d.chunks[0].chunk.columns)[0].type_name, "int4");
  EXPECT_EQ((*d.chunks[0].chunk.columns)[0].class_, ValueClass::Number);
  EXPECT_EQ(d.chunks[2].chunk.rows[0][0], std::optional<std::string>("1001"));
  ASSERT_TRUE(d.end);
  EXPECT_FALSE(d.end->affected);

  auto empty = exec(*c, "select 1 where false");
  ASSERT_EQ(empty.chunks.size(), 1u);
  EXPECT_TRUE(empty.chunks[0].chunk.rows.empty());
  EXPECT_TRUE(empty.chunks[0].chunk.columns);
}

TEST_F(Postgres, AffectedCountsNoticesNullsAndErrors) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto create = exec(*c, "create temporary table t (id int primary key, note text)");
  ASSERT_TRUE(create.end);
  EXPECT_EQ(create.end->affected, std::optional<std::uint64_t>(0));
  auto ins = exec(*c, "insert into t values (1, null), (2, ''), (3, 'x')");
  EXPECT_EQ(ins.end->affected, std::optional<std::uint64_t>(3));
  auto sel = exec(*c, "select note from t order by id");
  ASSERT_EQ(sel.chunks.size(), 1u);
  EXPECT_FALSE(sel.chunks[0].chunk.rows[0][0]);
  EXPECT_EQ(sel.chunks[0].chunk.rows[1][0], std::optional<std::string>(""));
  auto notice = exec(*c, "do $$ begin raise notice 'one'; raise notice 'two' using detail = 'more'; end $$");
  EXPECT_EQ(notice.notices, (std::vector<std::string>{"one", "two -- more"}));
  auto syntax = exec(*c, "selec 1");
  ASSERT_TRUE(syntax.error);
  auto* q = std::get_if<AppError::Query>(&syntax.error->value);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->sqlstate, std::optional<std::string>("42601"));
  EXPECT_EQ(q->position, std::optional<std::uint32_t>(1));
  auto copy = exec(*c, "copy t to stdout");
  ASSERT_TRUE(copy.error);
  EXPECT_EQ(one_value(*c, "select 41 + 1"), "42");
  auto big = exec(*c, "select repeat('a', 70000)");
  ASSERT_EQ(big.chunks[0].chunk.truncated.size(), 1u);
  EXPECT_EQ(big.chunks[0].chunk.truncated[0].bytes, 70000u);
  EXPECT_EQ(big.chunks[0].chunk.rows[0][0]->size(), 65536u);
}

TEST_F(Postgres, CancelStopsASleepAndTheConnectionAnswersAfterwards) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  // Cancelled once the server is inside the sleep; a sleep that ran its
  // course would end without an error.
  rt::CancelSignal cancel;
  std::thread t([cancel] {
    EXPECT_TRUE(pgtest::sleep_seen());
    cancel.cancel();
  });
  auto d = exec(*c, "select pg_sleep(30)", cancel);
  t.join();
  ASSERT_TRUE(d.error);
  EXPECT_EQ(*d.error, AppError::cancelled());
  EXPECT_EQ(one_value(*c, "select 1"), "1");

  // Inside a transaction the cancel leaves it failed.
  auto begin = run_on(rt_, c->transaction_verb(TxCommand::Begin));
  ASSERT_TRUE(begin.ok());
  EXPECT_EQ(begin->before, TxState::Idle);
  EXPECT_EQ(begin->after.state, TxState::Open);
  rt::CancelSignal cancel2;
  std::thread t2([cancel2] {
    EXPECT_TRUE(pgtest::sleep_seen());
    cancel2.cancel();
  });
  auto d2 = exec(*c, "select pg_sleep(30)", cancel2);
  t2.join();
  EXPECT_EQ(d2.error, std::optional<AppError>(AppError::cancelled()));
  auto state = run_on(rt_, c->transaction_state());
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->state, TxState::Failed);
  auto commit = run_on(rt_, c->transaction_verb(TxCommand::Commit));
  ASSERT_TRUE(commit.ok());
  EXPECT_EQ(commit->before, TxState::Failed);
  EXPECT_EQ(commit->after.state, TxState::Idle);
}

// The server stops a statement with 57014 for a cancel from anywhere: only
// this program's own cancel reads as cancelled. A time-out, or a cancel sent
// by another session, is the server's failure in its own words, as psql
// prints it, and leaves the transaction failed like any error does.
TEST_F(Postgres, AStatementTheServerStopsOnItsOwnFailsInItsOwnWords) {
  auto c = open_ok();
  auto other = open_ok();
  ASSERT_TRUE(c && other);
  const std::string pid = one_value(*c, "select pg_backend_pid()");
  auto query_of = [](const std::optional<AppError>& e) -> const AppError::Query* {
    return e ? std::get_if<AppError::Query>(&e->value) : nullptr;
  };
  auto state = [&] {
    auto r = run_on(rt_, c->transaction_state());
    return r.ok() ? r->state : TxState::Unknown;
  };
  sql_ok(*c, {"create temporary table held (a int)"});
  sql_ok(*other, {"create table if not exists lock_me (a int)"});
  struct Case {
    std::string name, setup, statement, sqlstate, message;
  };
  for (const Case& k : {
           Case{"statement_timeout", "set statement_timeout = 200", "select pg_sleep(30)", "57014",
                "canceling statement due to statement timeout"},
           Case{"lock_timeout", "set lock_timeout = 200", "lock table lock_me", "55P03",
                "canceling statement due to lock timeout"},
           Case{"pg_cancel_backend", "set statement_timeout = 0", "select pg_sleep(30)", "57014",
                "canceling statement due to user request"},
       }) {
    sql_ok(*other, {"begin", "lock table lock_me"});
    sql_ok(*c, {k.setup, "begin", "insert into held values (1)"});
    std::thread cancel;
    if (k.name == "pg_cancel_backend")
      cancel = std::thread([&] {
        const std::string seen = "-c 'select 1 / count(*) from pg_stat_activity where pid = " + pid +
                                 " and wait_event = $$PgSleep$$' 2>/dev/null";
        for (int i = 0; i < 6000 && pgtest::psql_superuser(seen) != 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(pgtest::psql_superuser("-c 'select pg_cancel_backend(" + pid + ")'"), 0);
      });
    auto d = exec(*c, k.statement);
    if (cancel.joinable()) cancel.join();
    const auto* q = query_of(d.error);
    ASSERT_TRUE(q) << k.name << ": " << (d.error ? display_app_error(*d.error) : "no error");
    EXPECT_EQ(q->message, k.message) << k.name;
    EXPECT_EQ(q->sqlstate, std::optional<std::string>(k.sqlstate)) << k.name;
    EXPECT_EQ(state(), TxState::Failed) << k.name;
    sql_ok(*c, {"rollback", "set statement_timeout = 0", "set lock_timeout = 0"});
    sql_ok(*other, {"rollback"});
  }
  sql_ok(*other, {"drop table lock_me"});
}

// A connection the server ends under an open transaction (an administrator's
// pg_terminate_backend from psql, the session's own
// idle_in_transaction_session_timeout) is gone with the transaction: the
// state read afterwards says the connection went, never that the
// transaction is still open or failed, which would offer Commit on rows
// the server has already thrown away.
TEST_F(Postgres, AConnectionTheServerEndsInsideATransactionReadsAsGone) {
  sql_ok(*open_ok(), {"create table if not exists ended_rows (a int)"});
  for (const std::string how : {"pg_terminate_backend", "idle_in_transaction_session_timeout"}) {
    auto c = open_ok();
    ASSERT_TRUE(c);
    const std::string pid = one_value(*c, "select pg_backend_pid()");
    if (how != "pg_terminate_backend") sql_ok(*c, {"set idle_in_transaction_session_timeout = 100"});
    sql_ok(*c, {"begin", "insert into ended_rows values (1)"});
    if (how == "pg_terminate_backend")
      ASSERT_EQ(pgtest::psql_superuser("-c 'select pg_terminate_backend(" + pid + ")'"), 0);
    // Until the server has let the session go.
    const std::string gone = "-c 'select 1 / (1 - count(*)) from pg_stat_activity where pid = " + pid + "' 2>/dev/null";
    for (int i = 0; i < 6000 && pgtest::psql_superuser(gone) != 0; ++i) std::this_thread::sleep_for(10ms);
    auto st = run_on(rt_, c->transaction_state());
    ASSERT_FALSE(st.ok()) << how << ": " << static_cast<int>(st->state);
    const auto* lost = std::get_if<AppError::Connection>(&st.error().value);
    ASSERT_TRUE(lost) << how << ": " << display_app_error(st.error());
    EXPECT_TRUE(lost->retriable) << how;
    auto again = run_on(rt_, c->transaction_state());
    ASSERT_FALSE(again.ok()) << how;
    EXPECT_TRUE(std::holds_alternative<AppError::Connection>(again.error().value)) << how;
  }
  auto c = open_ok();
  EXPECT_EQ(one_value(*c, "select count(*) from ended_rows"), "0");
  sql_ok(*c, {"drop table ended_rows"});
}

TEST_F(Postgres, LimitCutReadsNeverLeaveAStaleCancel) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  for (int i = 0; i < 200; ++i) {
    auto d = exec(*c, "select g from generate_series(1, 20000) g", rt::CancelSignal(), 1);
    ASSERT_FALSE(d.error) << i;
    ASSERT_EQ(one_value(*c, "select 1"), "1") << i;
  }
}

TEST_F(Postgres, TlsVerification) {
  auto right = open(config(TlsMode{TlsMode::Verify{g_facts["PGT_CA_FILE"]}}));
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(one_value(**right, "select ssl from pg_stat_ssl where pid = pg_backend_pid()"), "t");
  auto wrong = open(config(TlsMode{TlsMode::Verify{g_facts["PGT_WRONG_CA_FILE"]}}));
  ASSERT_FALSE(wrong.ok());
  auto* e = std::get_if<AppError::Connection>(&wrong.error().value);
  ASSERT_TRUE(e);
  EXPECT_NE(e->message.find("certificate verify failed"), std::string::npos) << e->message;
  // The handshake fails before any login: a wrong password is never reached.
  auto wrong_both = open(config(TlsMode{TlsMode::Verify{g_facts["PGT_WRONG_CA_FILE"]}}), std::string("not it"));
  ASSERT_FALSE(wrong_both.ok());
  EXPECT_EQ(wrong_both.error(), wrong.error());
  auto plain = open(config());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(one_value(**plain, "select ssl from pg_stat_ssl where pid = pg_backend_pid()"), "f");
  auto unreadable = open(config(TlsMode{TlsMode::Verify{std::string("/nonexistent/ca.pem")}}));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(),
            AppError::connection("encryption cannot be set up: the CA file cannot be read as certificates", false));
}

// Stand-ins for a jump host's channels: each stream is one end of a socket
// pair whose other end is copied to and from a TCP connection to the test
// server, as sshd copies a forwarded channel. The first bytes each stream
// carried toward the server are kept.
class Taps {
 public:
  explicit Taps(std::uint16_t port) : port_(port) {}
  ~Taps() {
    for (auto& t : pumps_) t.join();
  }
  OwnedFd open() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return OwnedFd();
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      ::close(pair[0]);
      ::close(pair[1]);
      return OwnedFd();
    }
    std::lock_guard l(m_);
    const std::size_t slot = firsts_.size();
    firsts_.emplace_back();
    pumps_.emplace_back([this, near = pair[1], server, slot] { pump(near, server, slot); });
    return OwnedFd(pair[0]);
  }
  std::vector<std::string> firsts() {
    std::lock_guard l(m_);
    return firsts_;
  }

 private:
  void pump(int near, int far, std::size_t slot) {
    pollfd fds[2] = {{near, POLLIN, 0}, {far, POLLIN, 0}};
    char buf[65536];
    for (bool open = true; open;) {
      if (::poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!fds[i].revents) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          open = false;
          break;
        }
        if (i == 0) {
          std::lock_guard l(m_);
          std::string& first = firsts_[slot];
          first.append(buf,
                       std::min<std::size_t>(static_cast<std::size_t>(n), 8 - std::min<std::size_t>(8, first.size())));
        }
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::send(fds[1 - i].fd, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
          if (w <= 0) {
            open = false;
            break;
          }
          done += w;
        }
      }
    }
    ::close(near);
    ::close(far);
  }
  std::uint16_t port_;
  std::mutex m_;
  std::vector<std::string> firsts_;
  std::vector<std::thread> pumps_;
};

struct TapStream final : TunnelStream {
  explicit TapStream(std::shared_ptr<Taps> t) : taps(std::move(t)) {}
  Answer<OwnedFd> open_socket() override {
    OwnedFd fd = taps->open();
    if (!fd) co_return err(AppError::tunnel("the tap did not open"));
    co_return std::move(fd);
  }
  Answer<LocalEndpoint> open_endpoint(std::string) override { co_return err(AppError::tunnel("not offered here")); }
  std::shared_ptr<Taps> taps;
};

struct TapRedialer final : Redialer {
  explicit TapRedialer(std::shared_ptr<Taps> t) : taps(std::move(t)) {}
  Answer<std::unique_ptr<TunnelStream>> redial() override {
    co_return std::unique_ptr<TunnelStream>(std::make_unique<TapStream>(taps));
  }
  std::shared_ptr<Taps> taps;
};

// Through a jump host with TLS, the protocol's TLS request is the first thing
// on the forwarded stream, and on the cancel's stream of its own too; the
// directly dialled connection's cancel is encrypted the same way.
TEST_F(Postgres, WithTlsEveryStreamAsksForItFirstTheCancelsToo) {
  const std::string tls_request("\0\0\0\x08\x04\xd2\x16\x2f", 8);
  const std::string ssl_in_use = "select ssl from pg_stat_ssl where pid = pg_backend_pid()";
  auto cancel_a_sleep = [&](DriverConnection& c) {
    rt::CancelSignal cancel;
    std::thread t([cancel] {
      EXPECT_TRUE(pgtest::sleep_seen());
      cancel.cancel();
    });
    auto d = exec(c, "select pg_sleep(30)", cancel);
    t.join();
    EXPECT_EQ(d.error, std::optional<AppError>(AppError::cancelled()));
    EXPECT_EQ(one_value(c, "select 1"), "1");
  };
  auto taps = std::make_shared<Taps>(static_cast<std::uint16_t>(std::stoi(g_facts["PGT_PORT"])));
  {
    ConnectRequest req;
    req.config = config(TlsMode{TlsMode::Verify{g_facts["PGT_CA_FILE"]}});
    req.application_name = "quorvantel test";
    req.connect_timeout = 60s;
    req.password = qv::secrets::SecretText(g_facts["PGT_PASSWORD"]);
    auto c = run_on(rt_, driver_->open_connection(
                             req, Transport{std::make_unique<TapStream>(taps), std::make_shared<TapRedialer>(taps)}));
    ASSERT_TRUE(c.ok()) << display_app_error(c.error());
    EXPECT_EQ(one_value(**c, ssl_in_use), "t");
    cancel_a_sleep(**c);
    run_on(rt_, (*c)->close());
  }
  EXPECT_EQ(taps->firsts(), (std::vector<std::string>{tls_request, tls_request}));

  auto direct = open(config(TlsMode{TlsMode::Encrypt{}}));
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(one_value(**direct, ssl_in_use), "t");
  cancel_a_sleep(**direct);
}

// A direct cancel is bounded by the connect time-out until its request is
// written: a peer that takes no connection at all, and one that takes the
// encrypted cancel's connection and never answers the protocol's TLS
// request, are given up at the time-out, each with the time-out's text,
// nothing of the request sent; the connection is used again. The statement
// runs on until the server cancels it from elsewhere.
TEST_F(Postgres, ADirectCancelIsGivenUpAtTheConnectTimeOut) {
  struct Case {
    const char* what;
    TlsMode tls;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"in the clear, never taken", TlsMode{TlsMode::Off{}}, false},
      {"encrypted, taken and never answered", TlsMode{TlsMode::Encrypt{}}, true},
  };
  std::mutex m;
  std::condition_variable warned_cv;
  std::vector<store::LogEvent> warnings;
  auto previous = store::set_log_sink([&](const store::LogEvent& e) {
    if (e.level != store::LogLevel::Warn || e.target != "quorvantel_driver_postgres::execute") return;
    std::lock_guard l(m);
    warnings.push_back(e);
    warned_cv.notify_all();
  });
  struct Restore {
    store::LogSink sink;
    ~Restore() { store::set_log_sink(std::move(sink)); }
  } restore{std::move(previous)};
  for (const auto& c : cases) {
    pgtest::CancelPeer peer(g_facts["PGT_HOST"], static_cast<std::uint16_t>(std::stoi(g_facts["PGT_PORT"])));
    auto cfg = config(c.tls);
    cfg->port = peer.port();
    ConnectRequest req;
    req.config = cfg;
    req.application_name = "quorvantel test";
    req.connect_timeout = 2s;
    req.password = qv::secrets::SecretText(g_facts["PGT_PASSWORD"]);
    auto conn = run_on(rt_, driver_->open_connection(req, std::nullopt));
    ASSERT_TRUE(conn.ok()) << c.what << ": " << display_app_error(conn.error());
    const std::string pid = one_value(**conn, "select pg_backend_pid()");
    rt::CancelSignal cancel;
    std::optional<store::LogEvent> warned;
    std::string read;
    std::thread t([&] {
      EXPECT_TRUE(pgtest::sleep_seen());
      if (c.taken) peer.take_silently();
      else peer.take_none();
      cancel.cancel();
      {
        std::unique_lock l(m);
        // Only the watch's own bound ends it; the guard catches a watch
        // that waits for good.
        if (warned_cv.wait_for(l, 30s, [&] { return !warnings.empty(); })) warned = warnings.front();
        warnings.clear();
      }
      if (c.taken) read = peer.read_to_end(30s);
      superuser("select pg_cancel_backend(" + pid + ")");
    });
    auto d = exec(**conn, "select pg_sleep(60)", cancel);
    t.join();
    EXPECT_EQ(d.error, std::optional<AppError>(AppError::cancelled())) << c.what;
    ASSERT_TRUE(warned) << c.what;
    EXPECT_EQ(warned->message, "cancel request did not reach the server") << c.what;
    EXPECT_EQ(warned->fields, (std::vector<std::pair<std::string, std::string>>{{"error", "connection timed out"}}))
        << c.what;
    if (c.taken) {
      EXPECT_EQ(read, std::string("\0\0\0\x08\x04\xd2\x16\x2f", 8) + "<end>") << c.what;
    }
    EXPECT_EQ(one_value(**conn, "select 1"), "1") << c.what;
    run_on(rt_, (*conn)->close());
  }
}

// A cancel whose request went out is waited for however long its way takes,
// until the server's close says it arrived: it can never reach a statement
// sent after it. Meanwhile the connection says a cancel is on its way, with
// no warning at the connect time-out. Once the peer closes, the connection
// goes on; a link that breaks with the request on its way leaves it unknown
// whether the server will still act on it, and the connection takes nothing
// more.
TEST_F(Postgres, AWrittenCancelIsWaitedForUntilTheServerHasIt) {
  std::mutex m;
  std::vector<store::LogEvent> warnings;
  auto previous = store::set_log_sink([&](const store::LogEvent& e) {
    if (e.level != store::LogLevel::Warn || e.target != "quorvantel_driver_postgres::execute") return;
    std::lock_guard l(m);
    warnings.push_back(e);
  });
  struct Restore {
    store::LogSink sink;
    ~Restore() { store::set_log_sink(std::move(sink)); }
  } restore{std::move(previous)};
  auto be32 = [](std::uint32_t v) {
    v = htonl(v);
    return std::string(reinterpret_cast<const char*>(&v), 4);
  };
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "the link breaks" : "the peer closes");
    pgtest::CancelPeer peer(g_facts["PGT_HOST"], static_cast<std::uint16_t>(std::stoi(g_facts["PGT_PORT"])));
    auto cfg = config(TlsMode{TlsMode::Off{}});
    cfg->port = peer.port();
    ConnectRequest req;
    req.config = cfg;
    req.application_name = "quorvantel test";
    req.connect_timeout = 1s;
    req.password = qv::secrets::SecretText(g_facts["PGT_PASSWORD"]);
    auto conn = run_on(rt_, driver_->open_connection(req, std::nullopt));
    ASSERT_TRUE(conn.ok()) << display_app_error(conn.error());
    const std::string pid = one_value(**conn, "select pg_backend_pid()");
    rt::CancelSignal cancel;
    std::string read;
    std::thread t([&] {
      EXPECT_TRUE(pgtest::sleep_seen());
      peer.take_silently();
      cancel.cancel();
      read = peer.read_to_end(30s);
      superuser("select pg_cancel_backend(" + pid + ")");
    });
    auto d = exec(**conn, "select pg_sleep(60)", cancel);
    t.join();
    EXPECT_EQ(d.error, std::optional<AppError>(AppError::cancelled()));
    // The length, the cancel code and the process, then its key; the
    // sending side shut.
    ASSERT_EQ(read.size(), 16u + 5u);
    EXPECT_EQ(read.substr(0, 12), be32(16) + be32(80877102) + be32(static_cast<std::uint32_t>(std::stoul(pid))));
    EXPECT_EQ(read.substr(16), "<end>");
    // The connect time-out passes with the request on its way: nothing gives
    // it up (a shorter pause could only let this pass, never fail).
    std::this_thread::sleep_for(req.connect_timeout + 500ms);
    EXPECT_TRUE((*conn)->cancel_on_its_way()) << "nothing was heard of the request past the connect time-out";
    {
      std::lock_guard l(m);
      EXPECT_TRUE(warnings.empty());
    }
    peer.end_taken(broken);
    if (!broken) {
      EXPECT_TRUE(run_on(rt_, (*conn)->settle()));
      EXPECT_EQ(one_value(**conn, "select 1"), "1");
    } else {
      EXPECT_FALSE(run_on(rt_, (*conn)->settle()));
      auto next = exec(**conn, "select 1");
      ASSERT_TRUE(next.error);
      EXPECT_TRUE(std::holds_alternative<AppError::Connection>(next.error->value)) << display_app_error(*next.error);
      std::lock_guard l(m);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].message, "cancel request was sent, but its channel broke before the server said it had it");
    }
    EXPECT_FALSE((*conn)->cancel_on_its_way());
    run_on(rt_, (*conn)->close());
    std::lock_guard l(m);
    warnings.clear();
  }
}

TEST_F(Postgres, ConnectFailuresAreWorded) {
  auto wrong = open(config(), std::string("not the password"));
  ASSERT_FALSE(wrong.ok());
  auto* e = std::get_if<AppError::Connection>(&wrong.error().value);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message.rfind("authentication failed: wrong password, or no such user (", 0), 0u) << e->message;
  EXPECT_FALSE(e->retriable);

  auto none = open(config(), std::nullopt, false);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(none.error().value));

  for (const char* bad : {"", "/tmp", "a,b"}) {
    auto cfg = config();
    cfg->host = bad;
    auto r = open(cfg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::connection("this connection needs a host", false)) << bad;
  }
  auto closed_port = config();
  closed_port->port = 1;
  auto r = open(closed_port);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::connection("nothing is listening on that host and port", true));
}

TEST_F(Postgres, AnotherProductIsRefusedItsMissingOperations) {
  superuser("create role qv_crdb login password 'crdb-pass'");
  superuser("create schema trick authorization qv_crdb");
  superuser(
      "create function trick.version() returns text language sql as \\$\\$ select 'CockroachDB CCL v23.1.2 "
      "(x86_64-pc-linux-gnu)'::text \\$\\$");
  superuser("alter role qv_crdb set search_path = trick, pg_catalog");
  auto cfg = config();
  cfg->username = "qv_crdb";
  auto c = open(cfg, std::string("crdb-pass"));
  ASSERT_TRUE(c.ok());
  // What the server logs from here on; earlier tests may have sent the same texts.
  const auto log_mark = std::filesystem::file_size(g_facts["PGT_LOG"]);
  EXPECT_EQ((*c)->variant(), std::optional<ServerVariant>(ServerVariant::CockroachDb));
  EXPECT_EQ((*c)->release(), std::optional<std::string>("23.1.2"));
  EXPECT_FALSE((*c)->capabilities().has(Duty::Explain));
  auto plan = run_on(rt_, (*c)->explain("select 1", false));
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), AppError::internal("this build's PostgreSQL driver does not answer a query plan; it is "
                                             "absent from the driver's duties, and a caller that reached this asked "
                                             "without looking"));
  auto est = run_on(rt_, (*c)->estimate("select 1"));
  ASSERT_TRUE(est.ok());
  EXPECT_FALSE(*est);
  auto sessions = run_on(rt_, (*c)->server_sessions({}));
  ASSERT_FALSE(sessions.ok());
  EXPECT_EQ(sessions.error(), AppError::internal("this build's PostgreSQL driver does not answer who else is "
                                                 "connected; it is absent from the driver's duties, and a caller "
                                                 "that reached this asked without looking"));
  // The refused statements never reached the server.
  std::ifstream log(g_facts["PGT_LOG"]);
  log.seekg(static_cast<std::streamoff>(log_mark));
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("explain"), std::string::npos) << all;
  EXPECT_EQ(all.find("pg_stat_activity"), std::string::npos) << all;
}

TEST_F(Postgres, PlansSessionsSettingsLoadsAndClosing) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto plan = run_on(rt_, c->explain("select * from pg_class", false));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->root.object, std::optional<std::string>("pg_class"));
  EXPECT_FALSE(plan->executed);
  // A text of two statements is refused by the server whole: neither plan
  // runs the statement after the first.
  sql_ok(*c, {"create table plan_kept (id int)", "insert into plan_kept values (1), (2)"});
  for (bool analyse : {false, true}) {
    auto two = run_on(rt_, c->explain("select 1; delete from plan_kept", analyse));
    EXPECT_FALSE(two.ok()) << analyse;
    EXPECT_EQ(one_value(*c, "select count(*) from plan_kept"), "2") << analyse;
  }
  auto est = run_on(rt_, c->estimate("select * from pg_class"));
  ASSERT_TRUE(est.ok());
  EXPECT_TRUE(*est);
  auto bad_est = run_on(rt_, c->estimate("selec"));
  ASSERT_TRUE(bad_est.ok());
  EXPECT_FALSE(*bad_est);

  auto own = run_on(rt_, c->own_session_ids());
  ASSERT_TRUE(own.ok());
  ASSERT_EQ(own->size(), 1u);
  auto list = run_on(rt_, c->server_sessions({}));
  ASSERT_TRUE(list.ok());
  bool mine = false;
  for (const auto& s : *list) mine = mine || (s.mine && s.id == (*own)[0]);
  EXPECT_TRUE(mine);
  auto self = run_on(rt_, c->end_session((*own)[0], {}));
  ASSERT_FALSE(self.ok());
  auto bad = run_on(rt_, c->cancel_session("1 ", {}));
  EXPECT_EQ(bad.error(), AppError::connection("\"1 \" is not a backend this server would know", false));
  auto gone = run_on(rt_, c->cancel_session("-5", {}));
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(*gone);

  exec(*c, "set datestyle = 'German, DMY'");
  exec(*c, "set lc_monetary = 'C.UTF-8'");
  auto read = run_on(rt_, c->read_settings());
  ASSERT_TRUE(read.ok());
  // Money prints under C's rules while a transfer reads.
  EXPECT_EQ(one_value(*c, "select 1234.5::money::text"), "$1,234.50");
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], SettingPair("DateStyle", "German, DMY"));
  EXPECT_EQ((*read)[1], SettingPair("lc_monetary", "C.UTF-8"));
  ASSERT_TRUE(run_on(rt_, c->write_settings(*read)).ok());
  EXPECT_EQ(one_value(*c, "show datestyle"), "German, DMY");
  EXPECT_EQ(one_value(*c, "show lc_monetary"), "C.UTF-8");

  exec(*c, "create table if not exists loaded (id int primary key, \"no\"\"te\" text)");
  TableLoadRequest load;
  load.table.value = {"db", "public", "tables", "loaded"};
  load.columns = {"id", "no\"te"};
  for (int i = 1; i <= 2500; ++i) load.rows.push_back(Row{std::to_string(i), std::nullopt});
  load.batch_rows = 1000;
  std::vector<std::uint64_t> progress;
  load.progress = [&](std::uint64_t n) { progress.push_back(n); };
  auto totals = run_on(rt_, c->load(load));
  ASSERT_TRUE(totals.ok());
  EXPECT_EQ(*totals, (LoadTotals{2500, 3}));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000, 2000, 2500}));
  auto again = run_on(rt_, c->load(load));
  ASSERT_FALSE(again.ok());
  auto* i = std::get_if<AppError::Internal>(&again.error().value);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->message.rfind("the server refused the batch starting at row 1: ", 0), 0u);
  EXPECT_EQ(one_value(*c, "select count(*) from loaded"), "2500");

  auto target = run_on(rt_, c->insert_script("select * from loaded"));
  ASSERT_TRUE(target.ok());
  ASSERT_TRUE(*target);
  EXPECT_EQ((*target)->relation, "\"public\".\"loaded\"");
  EXPECT_EQ((*target)->columns, (std::vector<std::string>{"\"id\"", "\"no\"\"te\""}));
  EXPECT_EQ((*target)->literal, LiteralKind::EscapeText);

  auto bytes = run_on(rt_, c->database_bytes());
  ASSERT_TRUE(bytes.ok());
  ASSERT_TRUE(*bytes);

  run_on(rt_, [&]() -> boost::asio::awaitable<int> {
    co_await c->close();
    co_await c->close();
    co_return 0;
  }());
  EXPECT_TRUE(c->is_closed());
  EXPECT_EQ(run_on(rt_, c->database_bytes()).error(), AppError::connection("this connection is closed", true));
  EXPECT_EQ(exec(*c, "select 1").error,
            std::optional<AppError>(AppError::connection("this connection is closed", true)));
}

// ---- grid editing ------------------------------------------------------------------------

namespace {
CellEdit cell(std::uint32_t column, std::optional<std::string> value, std::optional<std::string> old = std::nullopt,
              bool compare = false) {
  return CellEdit{column, std::move(value), std::move(old), compare, false};
}
}  // namespace

TEST_F(Postgres, EditabilityFollowsTheRelationsFacts) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table ed_facts (a int not null, b int not null, c int, g int generated always as (a * 2) stored, "
              "i int generated always as identity, d text default 'x', primary key (a))",
              "create unique index on ed_facts (b)", "create table ed_nokey (a int, b int)",
              "create unique index on ed_nokey (a)", "create table ed_inc (a int not null, b int)",
              "create unique index on ed_inc (a) include (b)"});
  auto e = run_on(rt_, c->editability("select b, a as key, g, i, d, a + 1 from ed_facts"));
  ASSERT_TRUE(e.ok()) << display_app_error(e.error());
  auto* r = std::get_if<EditableResult>(&e->value);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->relation, "\"public\".\"ed_facts\"");
  EXPECT_EQ(r->key, (std::vector<std::uint32_t>{1}));  // the primary key beats the unique index on b
  ASSERT_EQ(r->columns.size(), 5u);
  EXPECT_EQ(r->columns[1].name, "a");  // the catalogue's name, never the alias
  EXPECT_EQ(r->columns[2].reason, std::optional<RefusalCode>(RefusalCode::Generated));
  EXPECT_EQ(r->columns[3].reason, std::optional<RefusalCode>(RefusalCode::IdentityAlways));
  EXPECT_TRUE(r->columns[4].writable);
  EXPECT_EQ(r->required, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_FALSE(r->insert_refusal);

  struct Case {
    const char* sql;
    RefusalCode code;
  };
  for (const Case& k : std::vector<Case>{{"select a from ed_nokey", RefusalCode::NoKey},
                                         {"select b from ed_facts", RefusalCode::KeyNotSelected},
                                         {"select a + 1 from ed_facts", RefusalCode::ComputedColumns},
                                         {"select * from ed_missing_relation_x", RefusalCode::NoSource},
                                         {"select 1", RefusalCode::NoSource},
                                         {"select a from ed_facts order by a", RefusalCode::HasOrderOrLimit}}) {
    auto x = run_on(rt_, c->editability(k.sql));
    if (!x.ok()) {
      // A relation the server does not know fails the description instead.
      EXPECT_EQ(k.code, RefusalCode::NoSource) << k.sql;
      continue;
    }
    auto* ro = std::get_if<EditRefusal>(&x->value);
    ASSERT_TRUE(ro) << k.sql;
    EXPECT_EQ(ro->code, k.code) << k.sql;
  }
  // An index that includes a nullable column still gives its key column.
  auto inc = run_on(rt_, c->editability("select a, b from ed_inc"));
  ASSERT_TRUE(inc.ok());
  ASSERT_TRUE(std::get_if<EditableResult>(&inc->value));
  EXPECT_EQ(std::get<EditableResult>(inc->value).key, (std::vector<std::uint32_t>{0}));

  // The three facts statements travel together: all three are executed
  // before the one Sync that asks the server to answer, so they cost one
  // round trip, and what they answer is the same. Every statement after
  // them still runs as before.
  auto proxy = proxy_for(pgtest::CuttingProxy::Cut::Never, false);
  auto watched = open_through(*proxy);
  ASSERT_TRUE(watched);
  const std::size_t before = proxy->client_types().size();
  auto together = run_on(rt_, watched->editability("select b, a as key, g, i, d, a + 1 from ed_facts"));
  ASSERT_TRUE(together.ok()) << display_app_error(together.error());
  EXPECT_EQ(*together, *e);
  const std::string sent = proxy->client_types().substr(before);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 'E'), 3) << sent;
  const auto first = sent.find('E'), last = sent.rfind('E');
  ASSERT_NE(first, std::string::npos) << sent;
  EXPECT_EQ(sent.substr(first, last - first).find('S'), std::string::npos) << sent;
  EXPECT_EQ(one_value(*watched, "select 41 + 1"), "42");
  run_on(rt_, watched->close());
}

TEST_F(Postgres, AnEditSetReportsEveryRowAndCommitsWhatApplies) {
  auto c = open_ok();
  auto other = open_ok();
  ASSERT_TRUE(c && other);
  sql_ok(*c, {"create table ed_rows (id int generated by default as identity primary key, note text not null, n "
              "numeric(6,2), unique (note))",
              "insert into ed_rows (id, note, n) values (1, 'one', 1), (2, 'two', 2), (3, 'three', 3), (4, 'four', 4)",
              "select setval(pg_get_serial_sequence('ed_rows', 'id'), 10)"});
  const std::string sql = "select id, note, n from ed_rows";
  // Another session changes row 2 and deletes row 3 after the grid read them.
  sql_ok(*other, {"update ed_rows set note = 'deux' where id = 2", "delete from ed_rows where id = 3"});

  EditSet set;
  set.rows.push_back(RowEdit{0, EditAction::Update, {std::string("1")}, {cell(2, "1.237")}});
  set.rows.push_back(RowEdit{1, EditAction::Update, {std::string("2")}, {cell(1, "zwei", "two", true)}});
  set.rows.push_back(RowEdit{2, EditAction::Delete, {std::string("3")}, {}});
  set.rows.push_back(RowEdit{3, EditAction::Update, {std::string("4")}, {cell(1, "one")}});  // violates unique
  set.rows.push_back(RowEdit{4, EditAction::Insert, {}, {cell(1, "five")}});
  set.rows.push_back(RowEdit{5, EditAction::Update, {std::string("4")}, {}});  // changes nothing
  set.rows.push_back(RowEdit{6, EditAction::Delete, {std::string("4")}, {}});

  auto preview = run_on(rt_, c->render_edits(sql, set));
  ASSERT_TRUE(preview.ok()) << display_app_error(preview.error());
  ASSERT_EQ(preview->size(), 6u);
  EXPECT_EQ((*preview)[1],
            "update \"public\".\"ed_rows\" set \"note\" = 'zwei' where \"id\" = '2' and \"note\" is not distinct from "
            "'two' returning \"id\"::text, \"note\"::text, \"n\"::text");

  auto report = run_on(rt_, c->write_edits(EditRequest{sql, set, false}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  ASSERT_EQ(report->applied.size(), 2u);
  EXPECT_EQ(report->applied[0],
            (EditApplied{0, {0, 1, 2}, {std::string("1"), std::string("one"), std::string("1.24")}}));
  EXPECT_EQ(report->applied[1].row, 4u);
  EXPECT_EQ(report->applied[1].values[0], std::optional<std::string>("11"));  // assigned by the server
  EXPECT_EQ(report->deleted, (std::vector<std::uint32_t>{6}));
  ASSERT_EQ(report->failed.size(), 3u);
  EXPECT_EQ(report->failed[0], (EditFailure{1, EditFailureKind::RowChanged, std::nullopt, "the row was changed"}));
  EXPECT_EQ(report->failed[1], (EditFailure{2, EditFailureKind::RowGone, std::nullopt, "the row is gone"}));
  EXPECT_EQ(report->failed[2].row, 3u);
  EXPECT_EQ(report->failed[2].kind, EditFailureKind::Rejected);
  EXPECT_EQ(report->failed[2].sqlstate, std::optional<std::string>("23505"));

  // Committed: the other session sees the rows that applied.
  EXPECT_EQ(
      one_value(*other,
                "select string_agg(id || ':' || note || ':' || coalesce(n::text, '-'), ',' order by id) from ed_rows"),
      "1:one:1.24,2:deux:2.00,11:five:-");
  auto tx = run_on(rt_, c->transaction_state());
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(tx->state, TxState::Idle);

  // A set the result cannot carry is refused whole before anything runs.
  EditSet bad;
  bad.rows.push_back(RowEdit{0, EditAction::Delete, {std::string("1")}, {cell(1, "x")}});
  auto refused = run_on(rt_, c->write_edits(EditRequest{sql, bad, false}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display_app_error(refused.error()),
            display_app_error(AppError::query("a deleted row cannot carry cell values")));
  auto not_editable = run_on(rt_, c->write_edits(EditRequest{"select note from ed_rows", set, false}));
  ASSERT_FALSE(not_editable.ok());
  EXPECT_EQ(display_app_error(not_editable.error()), display_app_error(AppError::query("this result is not editable")));
}

// Types without an equality the server can use (json, xml, the geometric
// types, arrays and domains of them) are compared through their text, which
// is what the grid read; every other type keeps its own equality.
TEST_F(Postgres, CellsOfTypesWithoutEqualityAreEditedAndStillCaughtWhenChanged) {
  auto c = open_ok();
  auto other = open_ok();
  ASSERT_TRUE(c && other);
  sql_ok(*c, {"create domain ed_place as point",
              "create table ed_odd (id int primary key, j json, x xml, p point, b box, ja json[], dp ed_place, n "
              "numeric, note text)",
              "insert into ed_odd select g, '{\"a\":  [1, 2]}', '<a b=\"1\">x</a>', '(1.5,-2)', '(3,4),(1,2)', "
              "array['{\"k\": 1}', '[]']::json[], '(9,9)', 1.50, 'n' from generate_series(1, 10) g"});
  const std::string sql = "select id, j, x, p, b, ja, dp, n, note from ed_odd";
  const std::vector<std::string> names = {"id", "j", "x", "p", "b", "ja", "dp", "n", "note"};
  auto text_of = [&](DriverConnection& s, std::uint32_t column, int id) {
    return one_value(s, "select " + names[column] + "::text from ed_odd where id = " + std::to_string(id));
  };

  struct Case {
    std::uint32_t column;
    std::string value;  // written, and read back as it is
  };
  const std::vector<Case> cases = {
      {1, "{\"b\" : true}"}, {2, "<c>y</c>"}, {3, "(5,6)"}, {4, "(7,8),(5,6)"},
      {5, "{[1],2}"},        {6, "(0,0)"},    {7, "2.25"},  {8, "m"},
  };
  EditSet set;
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    set.rows.push_back(RowEdit{i,
                               EditAction::Update,
                               {std::to_string(id)},
                               {cell(cases[i].column, cases[i].value, text_of(*c, cases[i].column, id), true)}});
  }
  // Another session changes the json cell of row 9 and the box of row 10 to
  // one of the same area, which box's own `=` would not tell apart.
  sql_ok(*other,
         {"update ed_odd set j = '{\"a\": [1, 2]}' where id = 9", "update ed_odd set b = '(4,4),(2,2)' where id = 10"});
  set.rows.push_back(RowEdit{8, EditAction::Update, {std::string("9")}, {cell(1, "{}", "{\"a\":  [1, 2]}", true)}});
  set.rows.push_back(
      RowEdit{9, EditAction::Update, {std::string("10")}, {cell(4, "(1,1),(0,0)", "(3,4),(1,2)", true)}});

  auto preview = run_on(rt_, c->render_edits(sql, set));
  ASSERT_TRUE(preview.ok()) << display_app_error(preview.error());
  EXPECT_EQ((*preview)[0],
            "update \"public\".\"ed_odd\" set \"j\" = '{\"b\" : true}' where \"id\" = '1' and \"j\"::text is not "
            "distinct from '{\"a\":  [1, 2]}'::text returning \"id\"::text, \"j\"::text, \"x\"::text, \"p\"::text, "
            "\"b\"::text, \"ja\"::text, \"dp\"::text, \"n\"::text, \"note\"::text");
  EXPECT_NE((*preview)[6].find("and \"n\" is not distinct from '1.50' returning"), std::string::npos) << (*preview)[6];

  auto report = run_on(rt_, c->write_edits(EditRequest{sql, set, false}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  for (const auto& f : report->failed)
    EXPECT_GE(f.row, 8u) << "row " << f.row << ": " << f.message << " " << f.sqlstate.value_or("");
  EXPECT_EQ(report->applied.size(), cases.size());
  for (std::uint32_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(text_of(*other, cases[i].column, static_cast<int>(i) + 1), cases[i].value) << names[cases[i].column];
  ASSERT_EQ(report->failed.size(), 2u);
  EXPECT_EQ(report->failed[0], (EditFailure{8, EditFailureKind::RowChanged, std::nullopt, "the row was changed"}));
  EXPECT_EQ(report->failed[1], (EditFailure{9, EditFailureKind::RowChanged, std::nullopt, "the row was changed"}));
  EXPECT_EQ(text_of(*other, 1, 9), "{\"a\": [1, 2]}");
  EXPECT_EQ(text_of(*other, 4, 10), "(4,4),(2,2)");
}

TEST_F(Postgres, InsideAnOpenTransactionASetKeepsItAndTheLockSetting) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table ed_tx (id int primary key, note text)", "insert into ed_tx values (1, 'a')"});
  ASSERT_TRUE(run_on(rt_, c->transaction_verb(TxCommand::Begin)).ok());
  sql_ok(*c, {"set local lock_timeout = '7s'"});
  EditSet set;
  set.rows.push_back(RowEdit{0, EditAction::Update, {std::string("1")}, {cell(1, "b")}});
  auto report = run_on(rt_, c->write_edits(EditRequest{"select id, note from ed_tx", set, true}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  EXPECT_EQ(report->applied.size(), 1u);
  EXPECT_EQ(one_value(*c, "show lock_timeout"), "7s");
  auto tx = run_on(rt_, c->transaction_state());
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(tx->state, TxState::Open);
  ASSERT_TRUE(run_on(rt_, c->transaction_verb(TxCommand::Rollback)).ok());
  EXPECT_EQ(one_value(*c, "select note from ed_tx where id = 1"), "a");
}

TEST_F(Postgres, AReadOnlySessionPreviewsButDoesNotApply) {
  auto setup = open_ok();
  ASSERT_TRUE(setup);
  sql_ok(*setup, {"create table ed_ro (id int primary key, note text)", "insert into ed_ro values (1, 'a')"});
  auto cfg = config();
  cfg->access = Access::ReadOnly;
  auto c = open_ok(cfg);
  ASSERT_TRUE(c);
  EditSet set;
  set.rows.push_back(RowEdit{0, EditAction::Update, {std::string("1")}, {cell(1, "b")}});
  set.rows.push_back(RowEdit{1, EditAction::Insert, {}, {cell(0, "2")}});
  auto preview = run_on(rt_, c->render_edits("select id, note from ed_ro", set));
  ASSERT_TRUE(preview.ok()) << display_app_error(preview.error());
  EXPECT_EQ(preview->size(), 2u);
  auto report = run_on(rt_, c->write_edits(EditRequest{"select id, note from ed_ro", set, false}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  EXPECT_TRUE(report->applied.empty());
  ASSERT_EQ(report->failed.size(), 2u);
  for (const auto& f : report->failed) {
    EXPECT_EQ(f.kind, EditFailureKind::Rejected);
    EXPECT_EQ(f.sqlstate, std::optional<std::string>("25006"));
  }
  EXPECT_EQ(one_value(*setup, "select string_agg(id || note, ',') from ed_ro"), "1a");
  auto tx = run_on(rt_, c->transaction_state());
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(tx->state, TxState::Idle);
}

TEST_F(Postgres, AZeroByteInABoundValueIsRefusedNotCut) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"create table ed_nul (id text primary key, note text)",
              "insert into ed_nul values ('2', 'two'), ('3', 'three')"});
  const std::string sql = "select id, note from ed_nul";
  EditSet set;
  // Cut at the zero byte, these keys would name rows 2 and 3.
  set.rows.push_back(RowEdit{0, EditAction::Update, {std::string("2\0 junk", 7)}, {cell(1, "changed")}});
  set.rows.push_back(RowEdit{1, EditAction::Delete, {std::string("3\0", 2)}, {}});
  set.rows.push_back(RowEdit{2, EditAction::Insert, {}, {cell(0, std::string("4\0x", 3)), cell(1, "four")}});
  auto report = run_on(rt_, c->write_edits(EditRequest{sql, set, false}));
  ASSERT_TRUE(report.ok()) << display_app_error(report.error());
  EXPECT_TRUE(report->applied.empty());
  EXPECT_TRUE(report->deleted.empty());
  ASSERT_EQ(report->failed.size(), 3u);
  for (const auto& f : report->failed) {
    EXPECT_EQ(f.kind, EditFailureKind::Rejected);
    EXPECT_NE(f.message.find(qv::driver::postgres::kZeroByte), std::string::npos) << f.message;
  }
  EXPECT_EQ(one_value(*c, "select string_agg(id || ':' || note, ',' order by id) from ed_nul"), "2:two,3:three");
}

TEST_F(Postgres, AReadOnlySessionStaysReadOnlyOnTheServer) {
  auto setup = open_ok();
  ASSERT_TRUE(setup);
  sql_ok(*setup, {"create table ro_kept (a int)"});
  auto cfg = config();
  cfg->access = Access::ReadOnly;
  auto c = open_ok(cfg);
  ASSERT_TRUE(c);
  auto sqlstate = [](const std::optional<AppError>& e) -> std::string {
    if (!e) return "<none>";
    auto* q = std::get_if<AppError::Query>(&e->value);
    return q && q->sqlstate ? *q->sqlstate : display_app_error(*e);
  };
  // A statement that turns the session's default off holds for itself only.
  for (const char* off : {"select set_config('default_transaction_read_only', 'off', false)",
                          "set session characteristics as transaction read write"}) {
    EXPECT_FALSE(exec(*c, off).error) << off;
    EXPECT_EQ(sqlstate(exec(*c, "insert into ro_kept values (1)").error), "25006") << off;
    EXPECT_EQ(one_value(*c, "show default_transaction_read_only"), "on") << off;
  }
  // A transaction begun read-write is refused before anything runs in it.
  EXPECT_FALSE(exec(*c, "begin read write").error);
  auto inside = exec(*c, "select 1");
  ASSERT_TRUE(inside.error);
  EXPECT_EQ(display_app_error(*inside.error),
            display_app_error(AppError::refused(
                "this connection is read-only, and the open transaction was begun read-write: roll it back first")));
  EXPECT_FALSE(exec(*c, "rollback").error);
  EXPECT_EQ(one_value(*setup, "select count(*) from ro_kept"), "0");
  // A read-write connection keeps what it sets.
  sql_ok(*setup, {"set default_transaction_read_only = on"});
  EXPECT_EQ(one_value(*setup, "show default_transaction_read_only"), "on");
}

TEST_F(Postgres, StandardConformingStringsArePinnedOn) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  sql_ok(*c, {"set standard_conforming_strings = off"});
  // Read with standard strings, as the program's own reader reads it: one
  // backslash, then the end of the text.
  EXPECT_EQ(one_value(*c, "select 'a\\'"), "a\\");
  EXPECT_EQ(one_value(*c, "show standard_conforming_strings"), "on");
}

// What a new connection sends, read from the server's own statement log
// (log_statement = all): the banner's query, and for a read-only connection
// the read-only default, and nothing else; the person's session settings
// stay the server's. The product it probed goes to the log.
TEST_F(Postgres, ANewConnectionSendsItsBannerQueryAndTheReadOnlyDefaultOnly) {
  auto other = open_ok();
  ASSERT_TRUE(other);
  const std::string server_jit = one_value(*other, "select reset_val from pg_settings where name = 'jit'");
  std::mutex m;
  std::vector<store::LogEvent> events;
  auto previous = store::set_log_sink([&](const store::LogEvent& e) {
    std::lock_guard l(m);
    events.push_back(e);
  });
  struct Case {
    const char* what;
    Access access;
    bool meta;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"the statement connection", Access::ReadWrite, false, {"select version()"}},
      {"the catalogue connection", Access::ReadWrite, true, {"select version()"}},
      {"a read-only statement connection",
       Access::ReadOnly,
       false,
       {"select version()", "set default_transaction_read_only = on"}},
      {"a read-only catalogue connection",
       Access::ReadOnly,
       true,
       {"select version()", "set default_transaction_read_only = on"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto cfg = config();
    cfg->access = c.access;
    ConnectRequest req;
    req.config = cfg;
    req.application_name = "quorvantel opening " + std::to_string(i);
    req.meta = c.meta;
    req.connect_timeout = 60s;
    req.password = qv::secrets::SecretText(g_facts["PGT_PASSWORD"]);
    auto opened = run_on(rt_, driver_->open_connection(req, std::nullopt));
    ASSERT_TRUE(opened.ok()) << c.what << ": " << display_app_error(opened.error());
    std::ifstream log(g_facts["PGT_LOG"]);
    std::vector<std::string> sent;
    const std::string mark = "] " + req.application_name + " LOG:  statement: ";
    for (std::string line; std::getline(log, line);)
      if (auto at = line.find(mark); at != std::string::npos) sent.push_back(line.substr(at + mark.size()));
    EXPECT_EQ(sent, c.sent) << c.what;
    EXPECT_EQ(one_value(**opened, "show jit"), server_jit) << c.what;
    run_on(rt_, (*opened)->close());
  }
  store::set_log_sink(previous);
  std::size_t probed = 0;
  for (const auto& e : events)
    if (e.message == "postgres flavour probed") {
      ++probed;
      EXPECT_EQ(e.level, store::LogLevel::Debug);
      EXPECT_EQ(e.target, "quorvantel_driver_postgres");
      EXPECT_EQ(e.fields, (std::vector<std::pair<std::string, std::string>>{{"flavour", "postgres"}}));
    }
  EXPECT_GE(probed, cases.size());
}

namespace {

// One value as psql prints it, asked as the cluster's superuser.
std::string psql_value(const std::string& sql) {
  const std::string cmd = "PGPASSWORD=" + pgtest::fact("PGT_SUPERPASS") + " psql -X -At -h " +
                          pgtest::fact("PGT_SOCKET_DIR") + " -p " + pgtest::fact("PGT_PORT") + " -U " +
                          pgtest::fact("PGT_SUPERUSER") + " -d " + pgtest::fact("PGT_DATABASE") + " -c \"" + sql +
                          "\" 2>&1";
  std::string out;
  (void)qvtest::run(cmd, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// Each step of a plan has the rows psql's explain of the same statement gives
// it: an analysed run's "Actual Rows" (per loop, as psql prints "rows=N
// loops=M"; none for a step that never ran), and a plan not run the
// planner's "Plan Rows".
TEST_F(Postgres, APlansRowsAreTheOnesPsqlReports) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  // No statistics: the planner's guesses are far from the five rows there are.
  sql_ok(*c, {"create table plan_measured (id int)", "insert into plan_measured select generate_series(1, 5)"});
  const std::vector<std::string> statements{
      // The sub-select runs once for each outer row.
      "select a.id, (select count(*) from plan_measured b where b.id = a.id) from plan_measured a",
      // No row passes the outer scan, so the hash side never runs.
      "select * from plan_measured a where a.id > (select max(id) from plan_measured) and a.id in (select id from "
      "plan_measured)"};
  int guessed_apart = 0, repeated = 0, never_ran = 0;
  for (const auto& sql : statements)
    for (bool analyse : {true, false}) {
      auto plan = run_on(rt_, c->explain(sql, analyse));
      ASSERT_TRUE(plan.ok()) << sql << ": " << display_app_error(plan.error());
      EXPECT_EQ(plan->executed, analyse);
      auto said =
          parse_json(psql_value((analyse ? "explain (analyze, format json) " : "explain (format json) ") + sql));
      ASSERT_TRUE(said.ok() && said->is_array()) << sql;
      std::function<void(const PlanNode&, const Json&)> same = [&](const PlanNode& n, const Json& step) {
        ASSERT_TRUE(step.is_object());
        EXPECT_EQ(n.label, step.find("Node Type")->as_string()) << sql;
        const auto planned = std::to_string(step.find("Plan Rows")->as_uint());
        std::optional<std::string> want = planned;
        if (analyse) {
          const auto loops = step.find("Actual Loops")->as_uint();
          const auto rows = std::to_string(step.find("Actual Rows")->as_uint());
          want = loops == 0 ? std::nullopt : std::optional(rows);
          guessed_apart += loops > 0 && rows != planned;
          repeated += loops > 1;
          never_ran += loops == 0;
        }
        EXPECT_EQ(n.rows, want) << sql << ": " << n.label << (analyse ? " analysed" : "");
        const Json* kids = step.find("Plans");
        const std::size_t count = kids ? kids->as_array().size() : 0;
        ASSERT_EQ(n.children.size(), count) << sql << ": " << n.label;
        for (std::size_t i = 0; i < count; ++i) same(n.children[i], kids->as_array()[i]);
      };
      same(plan->root, *said->as_array().at(0).find("Plan"));
    }
  // The statements show each case apart from the planner's guess.
  EXPECT_GT(guessed_apart, 0);
  EXPECT_GT(repeated, 0);
  EXPECT_GT(never_ran, 0);
}

// A commit whose answer the connection lost: the driver asks the server on a
// new connection what became of the transaction and says that, never
// "rolled back" by guess. The proxy cuts the connection at the commit's own
// protocol message, so each case is the same on every run; psql then says
// what the server holds.
TEST_F(Postgres, ACommitWhoseAnswerIsLostSaysWhatTheServerDid) {
  using Cut = pgtest::CuttingProxy::Cut;
  struct Case {
    const char* what;
    Cut cut;
    bool refuse_after_cut;
    bool writes;
    std::string_view said;
    bool retriable;
    const char* rows_on_server;
  };
  const std::vector<Case> cases = {
      {"answered, then cut", Cut::AfterCommitAnswered, false, true, msg::kCommitLandedConnectionLost, false, "1"},
      {"cut before the server saw it", Cut::BeforeCommitSent, false, true, msg::kCommitAbortedConnectionLost, true,
       "0"},
      {"answered, then the server unreachable", Cut::AfterCommitAnswered, true, true, msg::kCommitFateUnknown, false,
       "1"},
      {"nothing written", Cut::BeforeCommitSent, false, false, msg::kCommitWroteNothing, true, "0"},
  };
  for (bool typed : {false, true}) {
    int n = 0;
    for (const auto& c : cases) {
      const std::string what = std::string(typed ? "typed commit, " : "Commit, ") + c.what;
      const std::string table = "lost_commit_" + std::to_string(typed) + "_" + std::to_string(n++);
      superuser("create table " + table + " (id int); grant all on " + table + " to " + g_facts["PGT_USER"]);
      auto proxy = proxy_for(c.cut, c.refuse_after_cut);
      auto conn = open_through(*proxy);
      ASSERT_TRUE(conn) << what;
      ASSERT_TRUE(run_on(rt_, conn->transaction_verb(TxCommand::Begin)).ok()) << what;
      sql_ok(*conn, {c.writes ? "insert into " + table + " values (1)" : "select count(*) from " + table});
      std::optional<AppError> failure;
      if (typed) failure = exec(*conn, "commit").error;
      else if (auto r = run_on(rt_, conn->transaction_verb(TxCommand::Commit)); !r.ok()) failure = r.error();
      ASSERT_TRUE(proxy->has_cut()) << what;
      ASSERT_TRUE(failure) << what;
      const auto* lost = std::get_if<AppError::Connection>(&failure->value);
      ASSERT_TRUE(lost) << what << ": " << display_app_error(*failure);
      EXPECT_EQ(lost->message, c.said) << what;
      EXPECT_EQ(lost->retriable, c.retriable) << what;
      EXPECT_TRUE(conn->is_closed()) << what;
      EXPECT_EQ(psql_value("select count(*) from " + table), c.rows_on_server) << what;
      run_on(rt_, conn->close());
    }
  }
}

// What the server answers to a commit stands when the connection is still
// there: a deferred key that fails at commit is the server's refusal, and a
// commit of a failed transaction its rollback, both without any question on
// a second connection.
TEST_F(Postgres, ACommitTheServerAnsweredKeepsItsAnswer) {
  superuser(
      "create table deferred_key (id int unique deferrable initially "
      "deferred); grant all on deferred_key to " +
      g_facts["PGT_USER"]);
  auto proxy = proxy_for(pgtest::CuttingProxy::Cut::Never, true);
  auto conn = open_through(*proxy);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(run_on(rt_, conn->transaction_verb(TxCommand::Begin)).ok());
  sql_ok(*conn, {"insert into deferred_key values (1), (1)"});
  auto refused = run_on(rt_, conn->transaction_verb(TxCommand::Commit));
  ASSERT_FALSE(refused.ok());
  const auto* q = std::get_if<AppError::Query>(&refused.error().value);
  ASSERT_TRUE(q) << display_app_error(refused.error());
  EXPECT_EQ(q->sqlstate, std::optional<std::string>("23505"));
  EXPECT_FALSE(conn->is_closed());

  ASSERT_TRUE(run_on(rt_, conn->transaction_verb(TxCommand::Begin)).ok());
  EXPECT_TRUE(exec(*conn, "select 1 / 0").error);
  auto rolled = run_on(rt_, conn->transaction_verb(TxCommand::Commit));
  ASSERT_TRUE(rolled.ok()) << display_app_error(rolled.error());
  EXPECT_EQ(rolled->before, TxState::Failed);
  EXPECT_EQ(psql_value("select count(*) from deferred_key"), "0");
  run_on(rt_, conn->close());
}
