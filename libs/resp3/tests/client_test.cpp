// The client against a Redis server started for this program: handshake,
// pipelining, the late reply that must never answer a later command, pushes,
// and TLS in both modes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "qv/resp3/client.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/redis_server.h"
#include "qv/testing/run_on.h"

using namespace qv;
using namespace qv::resp3;
using namespace std::chrono_literals;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new redistest::ServerEnv);

using qvtest::run_on;

class Resp3Client : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = redistest::server();
    if (!server_) GTEST_SKIP() << redistest::kMissing;
    rt_.start();
  }
  void TearDown() override { rt_.stop(); }

  ConnectOptions options() {
    ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = std::uint16_t(std::stoi(server_->fact("RT_PORT")));
    o.password = secrets::SecretText(server_->fact("RT_PASSWORD"));
    o.connect_timeout = 10s;
    return o;
  }
  Result<Connection, ClientError> connect(ConnectOptions o) {
    return run_on(rt_, Connection::connect(rt_.executor(), std::move(o)));
  }
  Result<Value, ClientError> command(Connection& c, Args a) { return run_on(rt_, c.command(std::move(a))); }

  ConnectOptions tls_options(std::optional<std::string> ca_file, std::string host) {
    auto o = options();
    o.host = host;
    o.port = std::uint16_t(std::stoi(server_->fact("RT_TLS_PORT")));
    tls::TlsMode mode = ca_file ? tls::TlsMode(tls::TlsVerify{*ca_file}) : tls::TlsMode(tls::TlsEncrypt{});
    auto config = tls::build_tls_client_config(mode);
    EXPECT_TRUE(config.ok());
    auto name = tls::server_name_for_host(host);
    EXPECT_TRUE(name.ok());
    o.tls = TlsSetup{*config, *name};
    return o;
  }

  rt::Runtime rt_;
  redistest::Server* server_ = nullptr;
};

TEST_F(Resp3Client, HandshakeSpeaksVersionThreeAndSelectsTheDatabase) {
  auto o = options();
  o.database = 3;
  auto c = connect(o);
  ASSERT_TRUE(c.ok()) << c.error().text;
  auto info = command(*c, {"CLIENT", "INFO"});
  ASSERT_TRUE(info.ok()) << info.error().text;
  ASSERT_NE(info->string_text(), nullptr);
  EXPECT_NE(info->string_text()->find(" db=3 "), std::string::npos) << *info->string_text();
  // Version 3: a hash arrives as a map, a boolean as itself.
  ASSERT_TRUE(command(*c, {"HSET", "rc:h", "f", "v"}).ok());
  auto h = command(*c, {"HGETALL", "rc:h"});
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, Value::of_list(Kind::Map, {Value::of_bulk("f"), Value::of_bulk("v")}));
}

TEST_F(Resp3Client, AWrongPasswordFailsWithTheServersWords) {
  auto o = options();
  o.password = secrets::SecretText("not-the-password");
  auto c = connect(o);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, ErrorKind::Server);
  EXPECT_EQ(c.error().text.rfind("WRONGPASS ", 0), 0u) << c.error().text;
  EXPECT_EQ(c.error().text.find("not-the-password"), std::string::npos);

  auto n = options();
  n.password.reset();
  auto d = connect(n);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text.rfind("NOAUTH ", 0), 0u) << d.error().text;
}

TEST_F(Resp3Client, AClosedPortFailsAsAnUnreachableServer) {
  auto o = options();
  o.port = 1;
  auto c = connect(o);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, ErrorKind::Io);
}

TEST_F(Resp3Client, AServerErrorFailsTheCommandAndTheConnectionGoesOn) {
  auto c = connect(options());
  ASSERT_TRUE(c.ok());
  auto bad = command(*c, {"NOSUCHCOMMAND", "x"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::Server);
  EXPECT_EQ(bad.error().text.rfind("ERR unknown command", 0), 0u) << bad.error().text;
  auto ping = command(*c, {"PING"});
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(*ping, Value::of_simple("PONG"));
}

TEST_F(Resp3Client, APipelineAnswersEveryCommandInOrderWithErrorsInPlace) {
  auto c = connect(options());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(command(*c, {"SET", "rc:p", "v"}).ok());
  auto r = run_on(rt_, c->pipeline({{"TYPE", "rc:p"}, {"INCR", "rc:p"}, {"TYPE", "rc:nothing"}}));
  ASSERT_TRUE(r.ok()) << r.error().text;
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], Value::of_simple("string"));
  EXPECT_EQ((*r)[1].kind, Kind::Error);
  EXPECT_EQ((*r)[2], Value::of_simple("none"));
}

TEST_F(Resp3Client, ClonesShareTheSocketAndConcurrentCommandsAreAnsweredInOrder) {
  auto c = connect(options());
  ASSERT_TRUE(c.ok());
  Connection a = *c;
  Connection b = *c;
  auto both = [](Connection a, Connection b) -> boost::asio::awaitable<std::pair<Value, Value>> {
    auto ida = co_await a.command({"CLIENT", "ID"});
    auto idb = co_await b.command({"CLIENT", "ID"});
    co_return std::pair{ida.value(), idb.value()};
  };
  auto [x, y] = run_on(rt_, both(a, b));
  EXPECT_EQ(x, y);
}

// A slow command fails after the response time-out while its reply is on the
// way; the reply is read and dropped, and the next command gets its own.
TEST_F(Resp3Client, ALateReplyIsDroppedAndNeverAnswersTheNextCommand) {
  auto c = connect(options());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(command(*c, {"SET", "rc:k", "the value of k"}).ok());
  // Far longer than the time-out, so the time-out fires however slow the machine.
  auto slow = command(*c, {"BLPOP", "rc:nothing", "3"});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(slow.error().text, kTimeoutText);
  // Wait for the late reply itself to be read (the queue empties).
  run_on(rt_, c->settled());
  auto get = command(*c, {"GET", "rc:k"});
  ASSERT_TRUE(get.ok()) << get.error().text;
  EXPECT_EQ(*get, Value::of_bulk("the value of k"));
  auto again = command(*c, {"GET", "rc:k"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, Value::of_bulk("the value of k"));
}

TEST_F(Resp3Client, APushNeverAnswersACommandButASubscribeConfirmationDoes) {
  auto sub = connect(options());
  auto pub = connect(options());
  ASSERT_TRUE(sub.ok() && pub.ok());
  auto s = command(*sub, {"SUBSCRIBE", "rc:ch"});
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->kind, Kind::Push);
  EXPECT_EQ(s->text, "subscribe");
  auto p = command(*pub, {"PUBLISH", "rc:ch", "hello"});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, Value::of_integer(1));
  // The message push arrives before or after this reply; either way PING
  // is answered by its own reply.
  auto ping = command(*sub, {"PING"});
  ASSERT_TRUE(ping.ok()) << ping.error().text;
  EXPECT_EQ(*ping, Value::of_simple("PONG"));
}

TEST_F(Resp3Client, TlsVerifyWithTheTestCaOpensAndEncryptOpensUnchecked) {
  auto v = connect(tls_options(server_->fact("RT_CA_FILE"), "localhost"));
  ASSERT_TRUE(v.ok()) << v.error().text;
  EXPECT_EQ(*command(*v, {"PING"}), Value::of_simple("PONG"));
  auto by_address = connect(tls_options(server_->fact("RT_CA_FILE"), "127.0.0.1"));
  ASSERT_TRUE(by_address.ok()) << by_address.error().text;
  auto e = connect(tls_options(std::nullopt, server_->fact("RT_OTHER_HOST")));
  ASSERT_TRUE(e.ok()) << e.error().text;
  EXPECT_EQ(*command(*e, {"PING"}), Value::of_simple("PONG"));
}

TEST_F(Resp3Client, TlsVerifyRefusesAnUnrelatedCaAndACertificateNotNamingTheHost) {
  auto wrong = connect(tls_options(server_->fact("RT_WRONG_CA_FILE"), "localhost"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, ErrorKind::Tls);
  EXPECT_EQ(wrong.error().text.rfind("invalid peer certificate: ", 0), 0u) << wrong.error().text;
  auto other = connect(tls_options(server_->fact("RT_CA_FILE"), server_->fact("RT_OTHER_HOST")));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().text.rfind("invalid peer certificate: ", 0), 0u) << other.error().text;
}

TEST_F(Resp3Client, TheConnectDeadlineEndsAHandshakeThatNeverComes) {
  // A listening socket that accepts and never answers.
  boost::asio::ip::tcp::acceptor acceptor(rt_.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto o = options();
  o.port = acceptor.local_endpoint().port();
  o.connect_timeout = 300ms;
  auto c = connect(o);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, ErrorKind::ConnectTimeout);
}

TEST_F(Resp3Client, DroppingTheLastHandleClosesTheSocket) {
  auto watcher = connect(options());
  ASSERT_TRUE(watcher.ok());
  std::string id;
  {
    auto c = connect(options());
    ASSERT_TRUE(c.ok());
    auto v = command(*c, {"CLIENT", "ID"});
    ASSERT_TRUE(v.ok());
    id = std::to_string(v->integer);
  }
  // Closing is asynchronous on the server's side: ask until it is gone,
  // with a bound only a hung server reaches.
  for (int i = 0; i < 3000; ++i) {
    auto list = command(*watcher, {"CLIENT", "LIST", "ID", id});
    ASSERT_TRUE(list.ok());
    if (list->string_text() && list->string_text()->empty()) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "the socket stayed open";
}

}  // namespace
