// The driver against Redis servers started for this program: the open, the
// console and its replies, the slow command, the tree and key readings on a
// server of four databases, TLS, and the server's sessions.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <future>
#include <thread>

#include "holding_proxy.h"
#include "qv/driver-redis/redis.h"
#include "qv/driver/refusal.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/redis_server.h"
#include "qv/testing/run_on.h"

using namespace qv;
using namespace qv::driver;
using namespace std::chrono_literals;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new redistest::ServerEnv);

using qvtest::run_on;

rt::Runtime& runtime() {
  static rt::Runtime* rt = [] {
    auto* r = new rt::Runtime();
    r->start();
    return r;
  }();
  return *rt;
}

const AppError::Connection* as_connection(const AppError& e) { return std::get_if<AppError::Connection>(&e.value); }
const AppError::Query* as_query(const AppError& e) { return std::get_if<AppError::Query>(&e.value); }

class RedisServer : public ::testing::Test {
 protected:
  virtual int databases() const { return 16; }
  void SetUp() override {
    server_ = redistest::server(databases());
    if (!server_) GTEST_SKIP() << redistest::kMissing;
    driver_ = redis::make_redis_driver(runtime());
  }
  rt::Runtime& rt() { return runtime(); }

  std::shared_ptr<ConnectionConfig> config(std::string database = "0", TlsMode tls = TlsMode{TlsMode::Off{}}) {
    auto c = std::make_shared<ConnectionConfig>();
    c->kind = DbKind::Redis;
    c->host = "127.0.0.1";
    c->port = std::uint16_t(std::stoi(server_->fact(tls.is_off() ? "RT_PORT" : "RT_TLS_PORT")));
    c->database = std::move(database);
    c->tls = std::move(tls);
    return c;
  }
  Result<std::unique_ptr<DriverConnection>, AppError> open(std::shared_ptr<ConnectionConfig> cfg,
                                                           std::optional<std::string> password = std::nullopt,
                                                           std::string name = "quorvantel work") {
    ConnectRequest req;
    req.config = std::move(cfg);
    req.application_name = std::move(name);
    req.connect_timeout = 10s;
    req.password = secrets::SecretText(password.value_or(server_->fact("RT_PASSWORD")));
    return run_on(rt(), driver_->open_connection(req, std::nullopt));
  }
  std::unique_ptr<DriverConnection> open_ok(std::shared_ptr<ConnectionConfig> cfg = nullptr,
                                            std::string name = "quorvantel work") {
    auto r = open(cfg ? cfg : config(), std::nullopt, name);
    if (!r.ok()) ADD_FAILURE() << "open failed: " << display_app_error(r.error());
    return r.ok() ? std::move(r.value()) : nullptr;
  }

  struct Drained {
    std::vector<ChunkItem> chunks;
    bool ended = false;
    std::optional<AppError> error;
    std::vector<Row> rows() const {
      std::vector<Row> all;
      for (const auto& c : chunks) all.insert(all.end(), c.chunk.rows.begin(), c.chunk.rows.end());
      return all;
    }
  };
  static boost::asio::awaitable<Drained> drained(DriverConnection& c, StatementSource source, rt::CancelSignal cancel) {
    Drained d;
    StatementRequest req{"req-1", std::move(source), std::move(cancel), false};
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
      if (auto* ch = std::get_if<ChunkItem>(&item->value())) d.chunks.push_back(std::move(*ch));
      else if (std::holds_alternative<EndItem>(item->value())) d.ended = true;
    }
    co_return d;
  }
  Drained drain(DriverConnection& c, StatementSource source) {
    return run_on(rt(), drained(c, std::move(source), rt::CancelSignal()));
  }
  // A console line left running while the test watches the server.
  std::future<Drained> start(DriverConnection& c, const std::string& line,
                             rt::CancelSignal cancel = rt::CancelSignal()) {
    return boost::asio::co_spawn(rt().make_strand(), drained(c, {StatementSource::Sql{line}}, std::move(cancel)),
                                 boost::asio::use_future);
  }
  Drained exec(DriverConnection& c, const std::string& line) { return drain(c, {StatementSource::Sql{line}}); }
  Drained read(DriverConnection& c, std::vector<std::string> path) {
    return drain(c, {StatementSource::Node{ObjectPath{std::move(path)}}});
  }
  void exec_ok(DriverConnection& c, const std::string& line) {
    auto d = exec(c, line);
    ASSERT_FALSE(d.error) << line.substr(0, 60) << ": " << display_app_error(*d.error);
  }
  std::vector<TreeNode> tree(DriverConnection& c, std::vector<std::string> path) {
    auto r = run_on(rt(), c.children(ObjectPath{std::move(path)}, false));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : display_app_error(r.error()));
    return r.ok() ? *r : std::vector<TreeNode>{};
  }
  static std::string numbered(const std::string& head, int n, const std::string& prefix, bool pairs = false) {
    std::string s = head;
    for (int i = 0; i < n; ++i) {
      s += " " + prefix + std::to_string(i);
      if (pairs) s += " v" + std::to_string(i);
    }
    return s;
  }

  redistest::Server* server_ = nullptr;
  std::shared_ptr<DatabaseDriver> driver_;
};

TEST_F(RedisServer, OpensWithTheDatabaseNumberAndTheCleanedNameOnBothSockets) {
  auto c = open_ok(config(" 2 "));
  ASSERT_TRUE(c);
  auto ids = run_on(rt(), c->own_session_ids());
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 2u);
  for (const auto& id : *ids) {
    std::string line = server_->cli("CLIENT LIST ID " + id);
    EXPECT_NE(line.find(" name=quorvantel-work "), std::string::npos) << line;
    EXPECT_NE(line.find(" db=2 "), std::string::npos) << line;
  }
  EXPECT_EQ(c->capabilities().duties, (std::vector<Duty>{Duty::Cancel, Duty::Sessions, Duty::EndSession}));
}

TEST_F(RedisServer, ConsoleRepliesBecomeTables) {
  auto c = open_ok(config("1"));
  ASSERT_TRUE(c);
  exec_ok(*c, "DEL rs:list rs:hash rs:n");
  exec_ok(*c, numbered("RPUSH rs:list", 1201, "e"));
  auto list = exec(*c, "LRANGE rs:list 0 -1");
  ASSERT_FALSE(list.error);
  ASSERT_EQ(list.chunks.size(), 3u);
  EXPECT_TRUE(list.ended);
  std::size_t sizes[] = {500, 500, 201};
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.chunks[i].chunk.seq, i);
    EXPECT_EQ(list.chunks[i].chunk.rows.size(), sizes[i]);
    EXPECT_EQ(list.chunks[i].chunk.columns.has_value(), i == 0);
  }
  EXPECT_EQ((*list.chunks[0].chunk.columns)[0].name, "index");
  EXPECT_EQ((*list.chunks[0].chunk.columns)[1].name, "value");
  EXPECT_EQ(list.chunks[2].chunk.rows.back(), (Row{"1200", "e1200"}));

  exec_ok(*c, "HSET rs:hash f1 \"one value\" f2 two");
  auto hash = exec(*c, "hgetall rs:hash");
  ASSERT_FALSE(hash.error);
  EXPECT_EQ((*hash.chunks[0].chunk.columns)[0].name, "field");
  EXPECT_EQ(hash.rows(), (std::vector<Row>{{"f1", "one value"}, {"f2", "two"}}));

  auto incr = exec(*c, "INCR rs:n");
  ASSERT_FALSE(incr.error);
  const auto& col = (*incr.chunks[0].chunk.columns)[0];
  EXPECT_EQ(col.name, "value");
  EXPECT_EQ(col.type_name, "integer");
  EXPECT_EQ(col.class_, ValueClass::Number);
  EXPECT_EQ(incr.rows(), (std::vector<Row>{{"1"}}));

  auto boolean = exec(*c, "EVAL \"redis.setresp(3); return true\" 0");
  ASSERT_FALSE(boolean.error) << display_app_error(*boolean.error);
  EXPECT_EQ((*boolean.chunks[0].chunk.columns)[0].class_, ValueClass::Boolean);
  EXPECT_EQ(boolean.rows(), (std::vector<Row>{{"true"}}));

  auto bad = exec(*c, "NOSUCHCOMMAND");
  ASSERT_TRUE(bad.error);
  ASSERT_NE(as_query(*bad.error), nullptr);
  EXPECT_EQ(as_query(*bad.error)->message.rfind("ERR unknown command", 0), 0u);

  auto unclosed = exec(*c, "SET rs:n \"5");
  ASSERT_TRUE(unclosed.error);
  EXPECT_EQ(as_query(*unclosed.error)->message, redis::kUnclosedQuote);
  EXPECT_EQ(exec(*c, "GET rs:n").rows(), (std::vector<Row>{{"1"}}));

  auto blank = exec(*c, "   ");
  EXPECT_FALSE(blank.error);
  EXPECT_TRUE(blank.chunks.empty());
  EXPECT_TRUE(blank.ended);
}

// A command slower than the response time-out fails while its reply is on
// the way; that reply is dropped and never answers a later command.
TEST_F(RedisServer, ALateReplyNeverAnswersTheNextConsoleLine) {
  auto c = open_ok(config("1"));
  ASSERT_TRUE(c);
  exec_ok(*c, "SET rs:k \"value of k\"");
  // Far longer than the time-out, however slow this machine is; a command
  // that does not block (a blocking one waits as long as it asks).
  auto slow = exec(*c, "DEBUG SLEEP 2");
  ASSERT_TRUE(slow.error);
  ASSERT_NE(as_query(*slow.error), nullptr);
  EXPECT_EQ(as_query(*slow.error)->message, resp3::kTimeoutText);
  // Until the server is done sleeping each GET waits behind it and times
  // out too; the first GET answered must answer k, never the sleep's OK.
  std::optional<Drained> got;
  for (int i = 0; i < 60 && !got; ++i) {
    auto g = exec(*c, "GET rs:k");
    if (!g.error) got = std::move(g);
    else ASSERT_EQ(as_query(*g.error)->message, resp3::kTimeoutText);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rows(), (std::vector<Row>{{"value of k"}}));
  EXPECT_EQ(exec(*c, "GET rs:k").rows(), (std::vector<Row>{{"value of k"}}));
}

TEST_F(RedisServer, AWrongPasswordIsNotRetriableAndAClosedPortIs) {
  auto wrong = open(config(), "not-it");
  ASSERT_FALSE(wrong.ok());
  ASSERT_NE(as_connection(wrong.error()), nullptr);
  EXPECT_FALSE(as_connection(wrong.error())->retriable);
  EXPECT_EQ(as_connection(wrong.error())->message.rfind("WRONGPASS", 0), 0u);
  auto cfg = config();
  cfg->port = 1;
  auto closed = open(cfg);
  ASSERT_FALSE(closed.ok());
  ASSERT_NE(as_connection(closed.error()), nullptr);
  EXPECT_TRUE(as_connection(closed.error())->retriable);
  auto minus = open(config("-1"));
  ASSERT_FALSE(minus.ok());
  EXPECT_NE(as_connection(minus.error())->message.find("out of range"), std::string::npos);
}

// A user named with no password given logs in as that user with the empty
// password: one without a password opens as itself (never as "default"),
// and one that has a password is refused for it.
TEST_F(RedisServer, ANamedUserWithoutAPasswordLogsInAsThatUser) {
  ASSERT_EQ(server_->cli("ACL SETUSER qv_nopass reset on nopass '~*' '&*' '+@all'"), "OK\n");
  ASSERT_EQ(server_->cli("ACL SETUSER qv_secret reset on '>not-empty' '~*' '&*' '+@all'"), "OK\n");
  auto open_as = [&](std::string user) {
    auto cfg = config();
    cfg->username = std::move(user);
    ConnectRequest req;
    req.config = cfg;
    req.application_name = "quorvantel test";
    req.connect_timeout = 10s;
    return run_on(rt(), driver_->open_connection(req, std::nullopt));
  };
  auto nopass = open_as("qv_nopass");
  ASSERT_TRUE(nopass.ok()) << display_app_error(nopass.error());
  auto ids = run_on(rt(), (*nopass)->own_session_ids());
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 2u);
  for (const auto& id : *ids) {
    const std::string line = server_->cli("CLIENT LIST ID " + id);
    EXPECT_NE(line.find(" user=qv_nopass "), std::string::npos) << line;
  }
  auto secret = open_as("qv_secret");
  ASSERT_FALSE(secret.ok());
  ASSERT_NE(as_connection(secret.error()), nullptr);
  EXPECT_FALSE(as_connection(secret.error())->retriable);
  EXPECT_EQ(as_connection(secret.error())->message.rfind("WRONGPASS", 0), 0u) << as_connection(secret.error())->message;
  server_->cli("ACL DELUSER qv_nopass qv_secret");
}

TEST_F(RedisServer, TlsVerifyTrustsOnlyTheCaFileAndChecksTheHost) {
  auto verify = [&](std::string ca) { return TlsMode{TlsMode::Verify{std::move(ca)}}; };
  auto good = config("0", verify(server_->fact("RT_CA_FILE")));
  good->host = "localhost";
  auto ok = open(good);
  ASSERT_TRUE(ok.ok()) << display_app_error(ok.error());

  auto wrong_ca = config("0", verify(server_->fact("RT_WRONG_CA_FILE")));
  auto other_host = config("0", verify(server_->fact("RT_CA_FILE")));
  other_host->host = server_->fact("RT_OTHER_HOST");
  for (auto cfg : {wrong_ca, other_host}) {
    auto r = open(cfg);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(as_connection(r.error()), nullptr);
    EXPECT_EQ(as_connection(r.error())->message.rfind("invalid peer certificate: ", 0), 0u)
        << as_connection(r.error())->message;
    EXPECT_FALSE(as_connection(r.error())->retriable);
  }
  for (std::string ca : {server_->fact("RT_KEY_ONLY_FILE"), std::string(), std::string("/nonexistent/ca.pem")}) {
    auto r = open(config("0", verify(ca)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(as_connection(r.error())->message, redis::kCaUnreadable);
    EXPECT_FALSE(as_connection(r.error())->retriable);
  }
  auto encrypt = config("0", TlsMode{TlsMode::Encrypt{}});
  encrypt->host = server_->fact("RT_OTHER_HOST");
  auto e = open(encrypt);
  ASSERT_TRUE(e.ok()) << display_app_error(e.error());
  EXPECT_EQ(exec(**e, "PING").rows(), (std::vector<Row>{{"PONG"}}));
}

TEST_F(RedisServer, SessionsMarkTheWindowsSocketsAndEndOnlyOthers) {
  auto c = open_ok(config(), "quorvantel meta");
  auto other = open_ok(config(), "someone else");
  ASSERT_TRUE(c && other);
  auto own = *run_on(rt(), c->own_session_ids());
  auto theirs = *run_on(rt(), other->own_session_ids());
  auto list = run_on(rt(), c->server_sessions({"caller-id"}));
  ASSERT_TRUE(list.ok());
  int mine = 0;
  for (const auto& s : *list) {
    bool is_own = std::find(own.begin(), own.end(), s.id) != own.end();
    EXPECT_EQ(s.mine, is_own) << s.id;
    if (is_own) {
      ++mine;
      EXPECT_EQ(s.application, "quorvantel-meta");
    }
  }
  EXPECT_EQ(mine, 2);

  auto refused = run_on(rt(), c->end_session(own[0], {}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(as_connection(refused.error())->message, redis::kOwnSocket);
  EXPECT_FALSE(as_connection(refused.error())->retriable);
  EXPECT_FALSE(run_on(rt(), c->end_session("caller-id", {"caller-id"})).ok());

  auto ended = run_on(rt(), c->end_session(theirs[0], {}));
  ASSERT_TRUE(ended.ok()) << display_app_error(ended.error());
  EXPECT_TRUE(*ended);
  auto stale = run_on(rt(), c->end_session(theirs[0], {}));
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(*stale);
  auto junk = run_on(rt(), c->end_session("not-a-number", {}));
  ASSERT_FALSE(junk.ok());
  EXPECT_NE(as_query(junk.error()), nullptr);
}

// A console socket the server closes (another client killed it) fails every
// later line as the connection's failure, retriable, in the client's own
// sentence, not as an error reply of the server; the driver does not open it
// again.
TEST_F(RedisServer, ASocketTheServerClosedIsTheConnectionsFailure) {
  auto c = open_ok();
  auto other = open_ok(config(), "someone else");
  ASSERT_TRUE(c && other);
  exec_ok(*c, "PING");
  auto own = *run_on(rt(), c->own_session_ids());
  ASSERT_FALSE(own.empty());
  auto ended = run_on(rt(), other->end_session(own[0], {}));
  ASSERT_TRUE(ended.ok()) << display_app_error(ended.error());
  ASSERT_TRUE(*ended);
  for (int i = 0; i < 2; ++i) {
    auto e = exec(*c, "PING").error;
    ASSERT_TRUE(e);
    ASSERT_NE(as_connection(*e), nullptr) << display_app_error(*e);
    // Whether the close was read before the line went out decides which of
    // the client's two sentences it is.
    const std::string& said = as_connection(*e)->message;
    EXPECT_TRUE(said == "the server closed the connection" ||
                said.starts_with("the connection to the server was lost: "))
        << said;
    EXPECT_TRUE(as_connection(*e)->retriable);
  }
  EXPECT_FALSE(c->is_closed());
}

TEST_F(RedisServer, RefusalsClosedChecksAndClose) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  auto refusal_of = [&](auto answer, std::string_view phrase) {
    auto r = run_on(rt(), std::move(answer));
    ASSERT_FALSE(r.ok());
    auto* i = std::get_if<AppError::Internal>(&r.error().value);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->message, refusal_text(DbKind::Redis, phrase));
  };
  refusal_of(c->explain("GET k", false), "a query plan");
  refusal_of(c->search("k", 10), "tree search");
  refusal_of(c->editability("GET k"), "grid editing");
  refusal_of(c->dump_plan(ObjectPath{}), "dumping an object");
  refusal_of(c->insert_script("x"), "an INSERT script");
  refusal_of(c->transaction_verb(TxCommand::Begin), "transactional verbs");
  refusal_of(c->diagram(ObjectPath{}), "a diagram");
  refusal_of(c->usages(ObjectPath{}, std::nullopt), "what depends on an object");
  refusal_of(c->type_members(ObjectPath{}), "the members of a type");
  refusal_of(c->cancel_session("1", {}), "stopping another session's statement");
  refusal_of(c->snapshot(ObjectPath{}), "a snapshot of a schema");
  EXPECT_TRUE(run_on(rt(), c->read_settings())->empty());
  EXPECT_FALSE(*run_on(rt(), c->database_bytes()));
  EXPECT_EQ(run_on(rt(), c->transaction_state())->state, TxState::Unknown);

  run_on(rt(), c->close());
  run_on(rt(), c->close());
  EXPECT_TRUE(c->is_closed());
  for (auto e : {exec(*c, "PING").error, read(*c, {"db0", "k"}).error}) {
    ASSERT_TRUE(e);
    ASSERT_NE(as_connection(*e), nullptr);
    EXPECT_EQ(as_connection(*e)->message, "this connection is closed");
    EXPECT_TRUE(as_connection(*e)->retriable);
  }
  EXPECT_FALSE(run_on(rt(), c->children(ObjectPath{}, false)).ok());
  EXPECT_FALSE(run_on(rt(), c->server_sessions({})).ok());
  EXPECT_FALSE(run_on(rt(), c->estimate("x")).ok());
  EXPECT_EQ(run_on(rt(), c->own_session_ids())->size(), 2u);
}

TEST_F(RedisServer, AJumpHostIsRefusedBeforeAnythingIsSent) {
  struct NoStream : TunnelStream {
    Answer<OwnedFd> open_socket() override { co_return err(AppError::internal("never")); }
    Answer<LocalEndpoint> open_endpoint(std::string) override { co_return err(AppError::internal("never")); }
  };
  ConnectRequest req;
  req.config = config();
  Transport t;
  t.stream = std::make_unique<NoStream>();
  auto r = run_on(rt(), driver_->open_connection(req, std::move(t)));
  ASSERT_FALSE(r.ok());
  auto* tunnel = std::get_if<AppError::Tunnel>(&r.error().value);
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(tunnel->message, redis::kThroughJumpHost);
}

// Commands the server blocks on, watched through the server's own client
// list: which of the program's sockets it holds blocked, and for how long.
class RedisBlocking : public RedisServer {
 protected:
  // redis-cli's answer without its closing line break; `args` are shell words.
  std::string cli(const std::string& args) {
    std::string out = server_->cli(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The console socket's id on the server.
  std::string console_id(DriverConnection& c) {
    auto ids = run_on(rt(), c.own_session_ids());
    return ids.ok() && !ids->empty() ? ids->front() : std::string();
  }
  // The socket's line of the client list; empty once the server knows no such client.
  std::string client_line(const std::string& id) { return cli("CLIENT LIST ID " + id); }
  static bool blocked(const std::string& line) {
    auto flags = redis::client_list_field(line, "flags");
    return flags && flags->find('b') != std::string::npos;
  }
  static std::uint64_t idle(const std::string& line) {
    auto v = redis::client_list_field(line, "idle");
    return v ? std::stoull(*v) : 0;
  }
  // Waits for the server to say `done` of the socket's line, reading the
  // client list again and again; false only when it never does.
  bool until(const std::string& id, const std::function<bool(const std::string&)>& done) {
    for (int i = 0; i < 4000; ++i) {
      if (done(client_line(id))) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool until_blocked(const std::string& id) { return until(id, blocked); }
  static bool is_cancelled(const std::optional<AppError>& e) {
    return e && std::holds_alternative<AppError::Cancelled>(e->value);
  }
};

// The server holds the line past the response time-out, and what is pushed
// then is what the console shows; nothing stays behind in the list.
TEST_F(RedisBlocking, ALineWaitsAsLongAsItAsksAndShowsWhatIsPushedMeanwhile) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  const std::string id = console_id(*c);
  cli("DEL rs:jobs");
  auto run = start(*c, "BLPOP rs:jobs 30");
  // Blocked for two seconds by the server's count: well past the response time-out.
  ASSERT_TRUE(until(id, [](const std::string& line) { return blocked(line) && idle(line) >= 2; }));
  ASSERT_EQ(cli("RPUSH rs:jobs job-1"), "1");
  auto d = run.get();
  ASSERT_FALSE(d.error) << display_app_error(*d.error);
  EXPECT_EQ(d.rows(), (std::vector<Row>{{"0", "rs:jobs"}, {"1", "job-1"}}));
  EXPECT_EQ(cli("LLEN rs:jobs"), "0");
}

// Every blocking form, each waiting for ever: a cancel unblocks it on the
// server, and what is pushed afterwards stays where it was pushed. The
// console then answers its next line.
TEST_F(RedisBlocking, ACancelUnblocksEveryFormOnTheServerBeforeItTakesAnything) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  const std::string id = console_id(*c);
  struct Form {
    std::vector<std::string> setup;
    std::string line;
    std::string push;   // what the command would take; none for WAIT
    std::string count;  // redis-cli's answer once it stayed: "1"
  };
  const std::vector<std::string> lists = {"DEL rs:f rs:g"};
  const std::vector<std::string> zsets = {"DEL rs:z"};
  const std::vector<std::string> group = {"DEL rs:s", "XGROUP CREATE rs:s g $ MKSTREAM"};
  const Form forms[] = {
      {lists, "BLPOP rs:f 0", "RPUSH rs:f x", "LLEN rs:f"},
      {lists, "brpop rs:f 0", "RPUSH rs:f x", "LLEN rs:f"},
      {lists, "BRPOPLPUSH rs:f rs:g 0", "RPUSH rs:f x", "LLEN rs:f"},
      {lists, "BLMOVE rs:f rs:g LEFT RIGHT 0", "RPUSH rs:f x", "LLEN rs:f"},
      {lists, "BLMPOP 0 1 rs:f LEFT", "RPUSH rs:f x", "LLEN rs:f"},
      {zsets, "BZPOPMIN rs:z 0", "ZADD rs:z 1 x", "ZCARD rs:z"},
      {zsets, "BZPOPMAX rs:z 0", "ZADD rs:z 1 x", "ZCARD rs:z"},
      {zsets, "BZMPOP 0 1 rs:z MIN", "ZADD rs:z 1 x", "ZCARD rs:z"},
      // XREADGROUP's entry stays unread by the group: nothing was delivered to it.
      {group, "XREADGROUP GROUP g c BLOCK 0 STREAMS rs:s >", "XADD rs:s '*' f v",
       "XREADGROUP GROUP g other COUNT 10 STREAMS rs:s '>'"},
      {{"DEL rs:s"}, "XREAD BLOCK 0 STREAMS rs:s $", "", ""},
      // No replica will ever acknowledge.
      {{}, "WAIT 1 0", "", ""},
  };
  for (const auto& f : forms) {
    for (const auto& s : f.setup) cli(s);
    rt::CancelSignal cancel;
    auto run = start(*c, f.line, cancel);
    ASSERT_TRUE(until_blocked(id)) << f.line;
    cancel.cancel();
    auto d = run.get();
    EXPECT_TRUE(is_cancelled(d.error)) << f.line << ": " << (d.error ? display_app_error(*d.error) : "rows");
    EXPECT_FALSE(blocked(client_line(id))) << f.line << ": " << client_line(id);
    if (!f.push.empty()) {
      cli(f.push);
      const std::string left = cli(f.count);
      if (f.line.starts_with("XREADGROUP")) EXPECT_NE(left.find("rs:s"), std::string::npos) << left;
      else EXPECT_EQ(left, "1") << f.line;
    }
  }
  EXPECT_EQ(exec(*c, "PING").rows(), (std::vector<Row>{{"PONG"}}));
}

// The element the server hands the command in the very moment the cancel
// goes out is read from the reply and shown, never dropped.
TEST_F(RedisBlocking, AnElementThatMeetsTheCancelIsShown) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  const std::string id = console_id(*c);
  cli("DEL rs:race");
  redis::when_unblocking(*c, [&] {
    cli("RPUSH rs:race job-1");
    // The server has served the command: its reply is on its way as the unblock goes out.
    until(id, [](const std::string& line) { return !blocked(line); });
  });
  rt::CancelSignal cancel;
  auto run = start(*c, "BLPOP rs:race 0", cancel);
  ASSERT_TRUE(until_blocked(id));
  cancel.cancel();
  auto d = run.get();
  ASSERT_FALSE(d.error) << display_app_error(*d.error);
  EXPECT_EQ(d.rows(), (std::vector<Row>{{"0", "rs:race"}, {"1", "job-1"}}));
  EXPECT_EQ(cli("LLEN rs:race"), "0");
  EXPECT_EQ(exec(*c, "PING").rows(), (std::vector<Row>{{"PONG"}}));
}

// A server that still holds the command past its own time-out and the
// response time-out: the program gives up, but unblocks it first.
TEST_F(RedisBlocking, AGiveUpPastTheWaitAskedForUnblocksTheCommandFirst) {
  rt::FakeClock clock;
  auto c = open_ok();
  ASSERT_TRUE(c);
  redis::use_clock(*c, clock);
  const std::string id = console_id(*c);
  cli("DEL rs:late");
  auto run = start(*c, "BLPOP rs:late 30");
  ASSERT_TRUE(until_blocked(id));
  ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
  clock.advance(31s);
  auto d = run.get();
  ASSERT_TRUE(d.error);
  ASSERT_NE(as_query(*d.error), nullptr) << display_app_error(*d.error);
  EXPECT_EQ(as_query(*d.error)->message, redis::blocked_past_its_wait("30"));
  EXPECT_FALSE(blocked(client_line(id))) << client_line(id);
  ASSERT_EQ(cli("RPUSH rs:late job-1"), "1");
  EXPECT_EQ(cli("LLEN rs:late"), "1");
}

// Closing the connection under a line still waiting: the command is
// unblocked, the line answers the closed connection, and the socket goes.
TEST_F(RedisBlocking, ACloseUnblocksALineStillWaiting) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  const std::string id = console_id(*c);
  cli("DEL rs:closing");
  auto run = start(*c, "BLPOP rs:closing 0");
  ASSERT_TRUE(until_blocked(id));
  run_on(rt(), c->close());
  auto d = run.get();
  ASSERT_TRUE(d.error);
  ASSERT_NE(as_connection(*d.error), nullptr) << display_app_error(*d.error);
  EXPECT_EQ(as_connection(*d.error)->message, kConnectionClosed);
  EXPECT_TRUE(until(id, [](const std::string& line) { return line.empty(); }));
  ASSERT_EQ(cli("RPUSH rs:closing job-1"), "1");
  EXPECT_EQ(cli("LLEN rs:closing"), "1");
}

// A user whose access list leaves out CLIENT UNBLOCK, in the clear and over
// TLS, on database 3: a cancel cannot end the command on the server, so the
// console socket is closed instead and the server drops the client before
// it takes anything. The line answers as cancelled, and the console goes on
// on a socket opened afresh: logged in as the same user, on database 3 (a
// key only there is read), named as the first, and the id the sessions
// list marks as this window's own.
TEST_F(RedisBlocking, WithoutLeaveToUnblockACancelClosesTheSocketAndTheConsoleGoesOnOnAFreshOne) {
  ASSERT_EQ(cli("ACL SETUSER rs-no-unblock on '>pw-no-unblock' '~*' '&*' '+@all' '-client|unblock'"), "OK");
  struct Form {
    std::string setup;
    std::string line;
    std::string push;   // what the command would take; none for WAIT
    std::string count;  // redis-cli's answer "1" once it stayed
  };
  const Form forms[] = {
      {"DEL rs:limited", "BLPOP rs:limited 0", "RPUSH rs:limited job-1", "LLEN rs:limited"},
      {"DEL rs:limited", "BRPOP rs:limited 0", "RPUSH rs:limited job-1", "LLEN rs:limited"},
      {"DEL rs:limited-z", "BZPOPMIN rs:limited-z 0", "ZADD rs:limited-z 1 job-1", "ZCARD rs:limited-z"},
      {"DEL rs:limited-s", "XREAD BLOCK 0 STREAMS rs:limited-s $", "XADD rs:limited-s '*' f v", ""},
      {"", "WAIT 1 0", "", ""},
  };
  ASSERT_EQ(cli("-n 3 SET rs:only-in-3 three"), "OK");
  for (TlsMode tls : {TlsMode{TlsMode::Off{}}, TlsMode{TlsMode::Encrypt{}}}) {
    auto cfg = config("3", tls);
    cfg->username = "rs-no-unblock";
    auto opened = open(cfg, "pw-no-unblock");
    ASSERT_TRUE(opened.ok()) << display_app_error(opened.error());
    auto& c = **opened;
    for (const Form& f : forms) {
      SCOPED_TRACE(f.line + (tls.is_off() ? " in the clear" : " over TLS"));
      if (!f.setup.empty()) cli("-n 3 " + f.setup);
      const std::string old = console_id(c);
      rt::CancelSignal cancel;
      auto run = start(c, f.line, cancel);
      ASSERT_TRUE(until_blocked(old));
      cancel.cancel();
      auto d = run.get();
      EXPECT_TRUE(is_cancelled(d.error)) << (d.error ? display_app_error(*d.error) : "rows");
      // The server no longer knows the socket, and blocks no client.
      EXPECT_TRUE(until(old, [](const std::string& line) { return line.empty(); })) << client_line(old);
      const std::string clients = cli("CLIENT LIST");
      EXPECT_EQ(clients.find("flags=b"), std::string::npos) << clients;
      if (!f.push.empty()) {
        cli("-n 3 " + f.push);
        if (!f.count.empty()) EXPECT_EQ(cli("-n 3 " + f.count), "1");
      }
      EXPECT_EQ(exec(c, "ECHO hi").rows(), (std::vector<Row>{{"hi"}}));
      EXPECT_EQ(exec(c, "GET rs:only-in-3").rows(), (std::vector<Row>{{"three"}}));
      const std::string fresh = console_id(c);
      ASSERT_NE(fresh, old);
      const std::string line = client_line(fresh);
      EXPECT_EQ(redis::client_list_field(line, "db"), "3") << line;
      EXPECT_EQ(redis::client_list_field(line, "user"), "rs-no-unblock") << line;
      EXPECT_EQ(redis::client_list_field(line, "name"), "quorvantel-work") << line;
      auto sessions = run_on(rt(), c.server_sessions({}));
      ASSERT_TRUE(sessions.ok()) << display_app_error(sessions.error());
      bool marked = false;
      for (const auto& s : *sessions) marked |= s.id == fresh && s.mine;
      EXPECT_TRUE(marked) << fresh;
    }
  }
}

// Without leave to unblock, a command the server still holds past its own
// time-out and the response time-out is given up by closing its socket: the
// line says so, nothing pushed afterwards is taken, and the console goes on.
TEST_F(RedisBlocking, WithoutLeaveToUnblockAGiveUpPastTheWaitClosesTheSocketAndTheConsoleGoesOn) {
  ASSERT_EQ(cli("ACL SETUSER rs-no-unblock on '>pw-no-unblock' '~*' '&*' '+@all' '-client|unblock'"), "OK");
  rt::FakeClock clock;
  auto cfg = config();
  cfg->username = "rs-no-unblock";
  auto opened = open(cfg, "pw-no-unblock");
  ASSERT_TRUE(opened.ok()) << display_app_error(opened.error());
  auto& c = **opened;
  redis::use_clock(c, clock);
  const std::string id = console_id(c);
  cli("DEL rs:limited-late");
  auto run = start(c, "BLPOP rs:limited-late 30");
  ASSERT_TRUE(until_blocked(id));
  ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
  clock.advance(31s);
  auto d = run.get();
  ASSERT_TRUE(d.error);
  ASSERT_NE(as_query(*d.error), nullptr) << display_app_error(*d.error);
  EXPECT_EQ(as_query(*d.error)->message, redis::blocked_past_its_wait("30"));
  EXPECT_TRUE(until(id, [](const std::string& line) { return line.empty(); })) << client_line(id);
  ASSERT_EQ(cli("RPUSH rs:limited-late job-1"), "1");
  EXPECT_EQ(cli("LLEN rs:limited-late"), "1");
  EXPECT_EQ(exec(c, "ECHO hi").rows(), (std::vector<Row>{{"hi"}}));
}

// The database the person chose on the console is the one the fresh socket
// chooses again: a SELECT line, one in a transaction that ran, and not one
// in a transaction discarded.
TEST_F(RedisBlocking, AFreshConsoleSocketChoosesTheDatabaseTheConsoleWasOn) {
  ASSERT_EQ(cli("ACL SETUSER rs-no-unblock on '>pw-no-unblock' '~*' '&*' '+@all' '-client|unblock'"), "OK");
  struct Case {
    std::vector<std::string> lines;
    std::string database;
  };
  const Case cases[] = {
      {{"SELECT 5"}, "5"},
      {{"MULTI", "ECHO first", "SELECT 6", "EXEC"}, "6"},
      {{"MULTI", "SELECT 7", "DISCARD"}, "3"},
      {{"SELECT 5", "MULTI", "SELECT 99", "EXEC"}, "5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines.back() + " to " + k.database);
    ASSERT_EQ(cli("-n " + k.database + " SET rs:where " + k.database), "OK");
    auto cfg = config("3");
    cfg->username = "rs-no-unblock";
    auto opened = open(cfg, "pw-no-unblock");
    ASSERT_TRUE(opened.ok()) << display_app_error(opened.error());
    auto& c = **opened;
    for (const auto& l : k.lines) (void)exec(c, l);
    cli("DEL rs:where-q");
    rt::CancelSignal cancel;
    auto run = start(c, "BLPOP rs:where-q 0", cancel);
    ASSERT_TRUE(until_blocked(console_id(c)));
    cancel.cancel();
    auto d = run.get();
    EXPECT_TRUE(is_cancelled(d.error)) << (d.error ? display_app_error(*d.error) : "rows");
    EXPECT_EQ(exec(c, "GET rs:where").rows(), (std::vector<Row>{{k.database}}));
    EXPECT_EQ(redis::client_list_field(client_line(console_id(c)), "db"), k.database);
  }
}

// Without leave to unblock, an element the server hands the command as the
// cancel goes out is read from the socket before it closes, shown as the
// line's answer, and the console goes on.
TEST_F(RedisBlocking, WithoutLeaveToUnblockAnElementThatMeetsTheCancelIsShown) {
  ASSERT_EQ(cli("ACL SETUSER rs-no-unblock on '>pw-no-unblock' '~*' '&*' '+@all' '-client|unblock'"), "OK");
  auto cfg = config();
  cfg->username = "rs-no-unblock";
  auto opened = open(cfg, "pw-no-unblock");
  ASSERT_TRUE(opened.ok()) << display_app_error(opened.error());
  auto& c = **opened;
  const std::string id = console_id(c);
  cli("DEL rs:limited-race");
  redis::when_unblocking(c, [&] {
    cli("RPUSH rs:limited-race job-1");
    until(id, [](const std::string& line) { return !blocked(line); });
  });
  rt::CancelSignal cancel;
  auto run = start(c, "BLPOP rs:limited-race 0", cancel);
  ASSERT_TRUE(until_blocked(id));
  cancel.cancel();
  auto d = run.get();
  ASSERT_FALSE(d.error) << display_app_error(*d.error);
  EXPECT_EQ(d.rows(), (std::vector<Row>{{"0", "rs:limited-race"}, {"1", "job-1"}}));
  EXPECT_EQ(cli("LLEN rs:limited-race"), "0");
  EXPECT_EQ(exec(c, "ECHO hi").rows(), (std::vector<Row>{{"hi"}}));
  EXPECT_NE(console_id(c), id);
}

// Without leave to unblock, and with the user's password changed since the
// open: no console socket can be opened in place of the one closed. The
// cancel answers that the session must be opened again, with the server's
// refusal, not retriable; so does every later line.
TEST_F(RedisBlocking, AConsoleSocketThatCannotBeOpenedAgainIsSaidOnceAndAfter) {
  ASSERT_EQ(cli("ACL SETUSER rs-no-unblock-moved on '>pw-before' '~*' '&*' '+@all' '-client|unblock'"), "OK");
  auto cfg = config();
  cfg->username = "rs-no-unblock-moved";
  auto opened = open(cfg, "pw-before");
  ASSERT_TRUE(opened.ok()) << display_app_error(opened.error());
  auto& c = **opened;
  ASSERT_EQ(cli("ACL SETUSER rs-no-unblock-moved resetpass '>pw-after'"), "OK");
  const std::string id = console_id(c);
  cli("DEL rs:moved");
  rt::CancelSignal cancel;
  auto run = start(c, "BLPOP rs:moved 0", cancel);
  ASSERT_TRUE(until_blocked(id));
  cancel.cancel();
  auto d = run.get();
  ASSERT_TRUE(d.error);
  const auto* gone = as_connection(*d.error);
  ASSERT_NE(gone, nullptr) << display_app_error(*d.error);
  EXPECT_TRUE(gone->message.starts_with(redis::console_not_reopened(""))) << gone->message;
  EXPECT_NE(gone->message.find("WRONGPASS"), std::string::npos) << gone->message;
  EXPECT_FALSE(gone->retriable);
  EXPECT_TRUE(until(id, [](const std::string& line) { return line.empty(); }));
  ASSERT_EQ(cli("RPUSH rs:moved job-1"), "1");
  EXPECT_EQ(cli("LLEN rs:moved"), "1");
  auto next = exec(c, "ECHO hi");
  ASSERT_TRUE(next.error);
  EXPECT_EQ(*next.error, *d.error);
  cli("ACL DELUSER rs-no-unblock-moved");
}

// Through a proxy that swallows every reply of the console socket once the
// line is sent: after the program ends the blocking command on the server,
// the server's answer to that end is waited for the response time-out, and
// then the socket is taken for lost, the connection's failure. Its sentence
// says what the end found: CLIENT UNBLOCK answered 1 (the command took
// nothing), 0 (the server had served it: the element it took is gone and
// not shown, a cancel notwithstanding), or could not be asked (the socket
// was let go). Every later line on the socket says the same, and the
// server no longer knows the socket.
TEST_F(RedisBlocking, AnAnswerSwallowedAfterTheEndLosesTheSocketAndSaysWhatTheCommandMayHaveTaken) {
  ASSERT_EQ(cli("ACL SETUSER rs-no-unblock on '>pw-no-unblock' '~*' '&*' '+@all' '-client|unblock'"), "OK");
  struct Case {
    const char* name;
    bool may_unblock;  // the user may send CLIENT UNBLOCK
    const char* line;
    bool served;     // an element is pushed, and served, before the program ends the command
    bool by_cancel;  // ended by a cancel, else by the wait it asked for running out
    std::string_view sentence;
  };
  const Case cases[] = {
      {"unblocked past its wait", true, "BLPOP rs:held 30", false, false, redis::kAnswerLostAfterUnblock},
      {"served within its wait", true, "BLPOP rs:held 30", true, false, redis::kAnswerLostAfterServed},
      {"served, then cancelled", true, "BLPOP rs:held 0", true, true, redis::kAnswerLostAfterServed},
      {"let go without leave to unblock", false, "BLPOP rs:held 0", false, true, redis::kAnswerLostAfterLetGo},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cli("DEL rs:held");
    redistest::HoldingProxy proxy(std::stoi(server_->fact("RT_PORT")));
    auto cfg = config();
    cfg->port = static_cast<std::uint16_t>(proxy.port());
    std::optional<std::string> password;
    if (!k.may_unblock) {
      cfg->username = "rs-no-unblock";
      password = "pw-no-unblock";
    }
    auto opened = open(cfg, password);
    ASSERT_TRUE(opened.ok()) << display_app_error(opened.error());
    auto& c = **opened;
    rt::FakeClock clock;
    redis::use_clock(c, clock);
    const std::string id = console_id(c);
    proxy.hold_replies(0);  // the console socket, opened first
    rt::CancelSignal cancel;
    auto run = start(c, k.line, cancel);
    ASSERT_TRUE(until_blocked(id));
    if (k.served) {
      ASSERT_EQ(cli("RPUSH rs:held job-0"), "1");
      ASSERT_TRUE(until(id, [](const std::string& line) { return !blocked(line); }));
      ASSERT_EQ(cli("LLEN rs:held"), "0");
    }
    if (k.by_cancel) {
      cancel.cancel();
    } else {
      ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
      clock.advance(31s);
    }
    // The answer to the end, waited for on the connection's clock.
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
    clock.advance(1s);
    auto d = run.get();
    ASSERT_TRUE(d.error);
    const auto* lost = as_connection(*d.error);
    ASSERT_NE(lost, nullptr) << display_app_error(*d.error);
    EXPECT_EQ(*lost, (AppError::Connection{std::string(k.sentence), true}));
    EXPECT_TRUE(until(id, [](const std::string& line) { return line.empty(); })) << client_line(id);
    ASSERT_EQ(cli("RPUSH rs:held job-1"), "1");
    EXPECT_EQ(cli("LLEN rs:held"), "1");
    auto next = exec(c, "PING");
    ASSERT_TRUE(next.error);
    ASSERT_NE(as_connection(*next.error), nullptr) << display_app_error(*next.error);
    EXPECT_EQ(as_connection(*next.error)->message, k.sentence);
  }
}

// A cancel that reaches the server before the command does (the console's
// request held up on its way): CLIENT UNBLOCK finds nothing blocked, and the
// command blocks once the server reads it. By the time its reply is overdue
// it is unblocked once more, so it ends as cancelled, takes nothing, and
// the socket goes on.
TEST_F(RedisBlocking, ACommandTheServerReadsAfterItsCancelIsUnblockedOnceItBlocks) {
  cli("DEL rs:late-read");
  redistest::HoldingProxy proxy(std::stoi(server_->fact("RT_PORT")));
  auto cfg = config();
  cfg->port = static_cast<std::uint16_t>(proxy.port());
  auto c = open_ok(cfg);
  ASSERT_TRUE(c);
  rt::FakeClock clock;
  redis::use_clock(*c, clock);
  const std::string id = console_id(*c);
  proxy.hold_requests(0);
  rt::CancelSignal cancel;
  auto run = start(*c, "BLPOP rs:late-read 0", cancel);
  cancel.cancel();
  // The unblock found nothing blocked, and its reply is awaited.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
  proxy.pass_requests();
  ASSERT_TRUE(until_blocked(id));
  clock.advance(1s);
  auto d = run.get();
  EXPECT_TRUE(is_cancelled(d.error)) << (d.error ? display_app_error(*d.error) : "rows");
  EXPECT_FALSE(blocked(client_line(id))) << client_line(id);
  ASSERT_EQ(cli("RPUSH rs:late-read job-1"), "1");
  EXPECT_EQ(cli("LLEN rs:late-read"), "1");
  EXPECT_EQ(exec(*c, "PING").rows(), (std::vector<Row>{{"PONG"}}));
}

// Inside MULTI a blocking command is queued, and EXEC runs it without
// blocking; nothing the program asks on the side lands in the transaction.
TEST_F(RedisBlocking, InsideMultiABlockingCommandIsQueuedAndExecRunsItAtOnce) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  cli("DEL rs:m");
  exec_ok(*c, "MULTI");
  EXPECT_EQ(exec(*c, "SET rs:k v").rows(), (std::vector<Row>{{"QUEUED"}}));
  EXPECT_EQ(exec(*c, "BLPOP rs:m 0").rows(), (std::vector<Row>{{"QUEUED"}}));
  auto done = exec(*c, "EXEC");
  ASSERT_FALSE(done.error) << display_app_error(*done.error);
  EXPECT_EQ(done.rows(), (std::vector<Row>{{"0", "OK"}, {"1", std::nullopt}}));
}

// The tree and key readings on a server of four databases of its own.
class RedisTreeServer : public RedisServer {
 protected:
  int databases() const override { return 4; }
};

TEST_F(RedisTreeServer, DatabasesKeysAndReadingsByType) {
  auto c = open_ok(config("0"));
  ASSERT_TRUE(c);
  exec_ok(*c, "FLUSHALL");
  exec_ok(*c, "SELECT 1");
  exec_ok(*c, "SET only one");
  exec_ok(*c, "SELECT 2");
  exec_ok(*c, numbered("MSET", 2500, "key:", true));
  exec_ok(*c, "SELECT 3");
  exec_ok(*c, numbered("RPUSH big", 15000, "e"));
  exec_ok(*c, numbered("SADD members", 15000, "m"));
  exec_ok(*c, numbered("HSET fields", 15000, "f", true));
  exec_ok(*c, "ZADD ranks 1 one 2.5 two");
  exec_ok(*c, "XADD events 1-1 a 1 b 2");
  exec_ok(*c, "SET \"odd\\xffkey\" raw");
  exec_ok(*c, "SELECT 0");

  auto dbs = tree(*c, {});
  ASSERT_EQ(dbs.size(), 4u);
  EXPECT_EQ(dbs[0].detail, "empty");
  EXPECT_EQ(dbs[1].detail, "1 key");
  EXPECT_EQ(dbs[2].detail, "2500 keys");
  EXPECT_EQ(dbs[2].approx_rows, 2500u);
  EXPECT_EQ(dbs[3].detail, "6 keys");

  auto keys = tree(*c, {"db2"});
  ASSERT_EQ(keys.size(), 1000u);
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1].name, keys[i].name);
  EXPECT_EQ(keys[0].detail, "string");
  EXPECT_EQ(keys[0].kind, NodeKind::Key);
  EXPECT_FALSE(keys[0].has_children);
  EXPECT_TRUE(tree(*c, {"db2", "key:1"}).empty());
  EXPECT_TRUE(tree(*c, {"db1x"}).empty());
  auto minus = run_on(rt(), c->children(ObjectPath{{"db-1"}}, false));
  ASSERT_FALSE(minus.ok());
  EXPECT_NE(as_query(minus.error()), nullptr);

  auto db3 = tree(*c, {"db+3"});
  ASSERT_EQ(db3.size(), 6u);
  std::map<std::string, TreeNode> by_name;
  for (auto& n : db3) by_name[n.name] = n;
  EXPECT_EQ(by_name["big"].detail, "list");
  EXPECT_EQ(by_name["ranks"].detail, "zset");
  EXPECT_EQ(by_name["events"].detail, "stream");
  ASSERT_TRUE(by_name.count("odd\\xffkey"));
  EXPECT_EQ(by_name["big"].path.value[0], "db+3");

  auto big = read(*c, {"db3", "big"});
  ASSERT_FALSE(big.error);
  auto rows = big.rows();
  ASSERT_EQ(rows.size(), 10000u);
  EXPECT_EQ(rows.back(), (Row{"9999", "e9999"}));
  EXPECT_EQ(read(*c, {"db3", "members"}).rows().size(), 10000u);
  EXPECT_EQ(read(*c, {"db3", "fields"}).rows().size(), 10000u);
  auto ranks = read(*c, {"db3", "ranks"});
  EXPECT_EQ((*ranks.chunks[0].chunk.columns)[0].name, "field");
  EXPECT_EQ(ranks.rows(), (std::vector<Row>{{"one", "1"}, {"two", "2.5"}}));
  EXPECT_EQ(read(*c, {"db3", "events"}).rows(), (std::vector<Row>{{"1-1", "[a, 1, b, 2]"}}));
  EXPECT_EQ(read(*c, {"db3", by_name["odd\\xffkey"].path.value[1]}).rows(), (std::vector<Row>{{"raw"}}));
  EXPECT_EQ(read(*c, {"db1", "only"}).rows(), (std::vector<Row>{{"one"}}));
  EXPECT_EQ(read(*c, {"db1", "gone"}).rows(), (std::vector<Row>{{std::nullopt}}));
  for (auto path : std::vector<std::vector<std::string>>{{"db1"},
                                                         {"dbx", "k"},
                                                         {"db1",
                                                          "\xEF\xBF\xBD"
                                                          "a\\q"}}) {
    auto e = read(*c, path);
    ASSERT_TRUE(e.error);
    auto* i = std::get_if<AppError::Internal>(&e.error->value);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->message, redis::kPathShape);
  }
  // The readings switched the catalogue socket only: the console stays on db0.
  EXPECT_EQ(exec(*c, "DBSIZE").rows(), (std::vector<Row>{{"0"}}));
}

// Bytes that are not text, keys with blanks, quotes and line breaks, scores
// at the edges and a key whose type changed since the tree listed it: each
// reading shows what the server holds (redis-cli prints the same scores:
// -0 is stored as 0, and 1e300 is the double written out in full).
TEST_F(RedisTreeServer, ReadingsShowTheBytesAndNumbersTheServerHolds) {
  auto c = open_ok(config("2"));
  ASSERT_TRUE(c);
  exec_ok(*c, "FLUSHDB");
  exec_ok(*c, R"(SET bin "a\x00\xffz")");
  exec_ok(*c, R"(SET "k ey\"\n'" "line\none")");
  exec_ok(*c, R"(HSET hash "f\xff" "v\x00w" plain "\xc3\x28")");
  exec_ok(*c, R"(SADD set "\xed\xa0\x80")");
  exec_ok(*c, R"(RPUSH list "\xf0\x9f\x98\x80" "\xf0\x9f\x98")");
  exec_ok(*c, R"(XADD stream 1-1 f "\xff" g "")");
  exec_ok(*c, "ZADD scores 1e300 big -0 zero inf up -inf down 0.1 tenth 9007199254740993 past 5e-324 tiny");
  exec_ok(*c, "RPUSH shift a b");
  auto listed = tree(*c, {"db2"});
  std::map<std::string, TreeNode> by_name;
  for (auto& n : listed) by_name[n.name] = n;
  ASSERT_TRUE(by_name.count("k ey\"\n'"));
  EXPECT_EQ(by_name["shift"].detail, "list");

  using V = std::vector<Row>;
  const std::string big = "1" + std::string(300, '0');
  const std::string tiny = "0." + std::string(323, '0') + "5";
  const std::pair<std::string, V> cases[] = {
      {"bin", V{{"\\x6100ff7a"}}},
      {by_name["k ey\"\n'"].path.value[1], V{{"line\none"}}},
      {"hash", V{{"\\x66ff", std::string("v\0w", 3)}, {"plain", "\\xc328"}}},
      {"set", V{{"\\xeda080"}}},
      {"list", V{{"0", "\xf0\x9f\x98\x80"}, {"1", "\\xf09f98"}}},
      {"stream", V{{"1-1", "[f, \\xff, g, ]"}}},
      {"scores", V{{"down", "-inf"},
                   {"zero", "0"},
                   {"tiny", tiny},
                   {"tenth", "0.1"},
                   {"past", "9007199254740992"},
                   {"big", big},
                   {"up", "inf"}}},
  };
  for (const auto& [key, rows] : cases) {
    auto r = read(*c, {"db2", key});
    ASSERT_FALSE(r.error) << key << ": " << display_app_error(*r.error);
    auto got = r.rows();
    // A hash's fields come in the server's order.
    if (key == "hash") std::sort(got.begin(), got.end());
    EXPECT_EQ(got, rows) << key;
  }
  EXPECT_EQ(server_->cli("-n 2 ZSCORE scores zero"), "0\n");

  // The tree listed a list; the key has since become a string, then gone.
  exec_ok(*c, "DEL shift");
  exec_ok(*c, "SET shift now");
  EXPECT_EQ(read(*c, {"db2", "shift"}).rows(), (V{{"now"}}));
  exec_ok(*c, "DEL shift");
  EXPECT_EQ(read(*c, {"db2", "shift"}).rows(), (V{{std::nullopt}}));

  // The protocol's own kinds through the console.
  const std::pair<std::string, V> replies[] = {
      {"INCRBY n 9007199254740993", V{{"9007199254740993"}}},
      {R"(EVAL "redis.setresp(3); return {double=0.1}" 0)", V{{"0.1"}}},
      {R"(EVAL "redis.setresp(3); return {big_number='-123456789012345678901234567890'}" 0)",
       V{{"-123456789012345678901234567890"}}},
      {R"(EVAL "redis.setresp(3); return {verbatim_string={format='txt', string='a\\nb'}}" 0)", V{{"a\nb"}}},
      {R"(EVAL "redis.setresp(3); return {map={k='\\255'}}" 0)", V{{"k", "\\xff"}}},
      {R"(EVAL "redis.setresp(3); return nil" 0)", V{{std::nullopt}}},
  };
  for (const auto& [line, rows] : replies) {
    auto r = exec(*c, line);
    ASSERT_FALSE(r.error) << line << ": " << display_app_error(*r.error);
    EXPECT_EQ(r.rows(), rows) << line;
  }
}

// Another client changes the key between the reading's TYPE and its value
// (one atomic script from redis-cli, run at that very step by the
// connection's seam): the reading shows what the key holds after the change,
// and a key changed at every step is said to have changed.
TEST_F(RedisTreeServer, AKeyChangedBetweenItsTypeAndItsValueIsReadByItsNewType) {
  auto c = open_ok(config("3"));
  ASSERT_TRUE(c);
  exec_ok(*c, "FLUSHDB");
  using V = std::vector<Row>;
  struct Case {
    const char* name;
    const char* before;  // a console line that makes the key
    const char* change;  // a Lua script run once between TYPE and the value
    V rows;
  };
  const Case cases[] = {
      {"a string becomes a list", "SET k text", "redis.call('DEL', KEYS[1]); redis.call('RPUSH', KEYS[1], 'a', 'b')",
       V{{"0", "a"}, {"1", "b"}}},
      {"a string is deleted", "SET k text", "redis.call('DEL', KEYS[1])", V{{std::nullopt}}},
      {"a list becomes a string", "RPUSH k a", "redis.call('DEL', KEYS[1]); redis.call('SET', KEYS[1], 'now')",
       V{{"now"}}},
      {"a hash becomes a set", "HSET k f v", "redis.call('DEL', KEYS[1]); redis.call('SADD', KEYS[1], 'm')", V{{"m"}}},
      {"a key is made", "DEL k", "redis.call('SET', KEYS[1], 'new')", V{{"new"}}},
  };
  for (const auto& t : cases) {
    exec_ok(*c, "DEL k");
    exec_ok(*c, t.before);
    int calls = 0;
    redis::when_key_typed(*c, [&](const std::string& key) {
      if (calls++ == 0) server_->cli("-n 3 EVAL \"" + std::string(t.change) + "\" 1 " + key);
    });
    auto r = read(*c, {"db3", "k"});
    ASSERT_FALSE(r.error) << t.name << ": " << display_app_error(*r.error);
    EXPECT_EQ(r.rows(), t.rows) << t.name;
    EXPECT_EQ(calls, 2) << t.name;
  }

  // Changed at both readings: no reading in a shape the key no longer has.
  exec_ok(*c, "SET k text");
  int flips = 0;
  redis::when_key_typed(*c, [&](const std::string& key) {
    ++flips;
    server_->cli(
        "-n 3 EVAL \"if redis.call('TYPE', KEYS[1]).ok == 'string' then redis.call('DEL', KEYS[1]); "
        "redis.call('RPUSH', KEYS[1], 'a') else redis.call('DEL', KEYS[1]); redis.call('SET', KEYS[1], "
        "'s') end\" 1 " +
        key);
  });
  auto changing = read(*c, {"db3", "k"});
  ASSERT_TRUE(changing.error);
  ASSERT_NE(as_query(*changing.error), nullptr);
  EXPECT_EQ(as_query(*changing.error)->message, redis::kKeyKeptChanging);
  EXPECT_EQ(flips, 2);

  // Left alone, a key is read at the first try.
  int untouched = 0;
  redis::when_key_typed(*c, [&](const std::string&) { ++untouched; });
  EXPECT_EQ(read(*c, {"db3", "k"}).rows().size(), 1u);
  EXPECT_EQ(untouched, 1);
  redis::when_key_typed(*c, {});
  exec_ok(*c, "FLUSHDB");
}

TEST_F(RedisTreeServer, AStringIsReadToOnePastTheCellCap) {
  auto c = open_ok(config("1"));
  ASSERT_TRUE(c);
  exec_ok(*c, "SET long " + std::string(100000, 'x'));
  auto r = read(*c, {"db1", "long"});
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.chunks.size(), 1u);
  EXPECT_EQ(r.chunks[0].chunk.rows[0][0]->size(), 65536u);
  ASSERT_EQ(r.chunks[0].chunk.truncated.size(), 1u);
  EXPECT_EQ(r.chunks[0].chunk.truncated[0].bytes, 65537u);
}

}  // namespace
