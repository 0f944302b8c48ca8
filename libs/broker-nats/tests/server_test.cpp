// The back end against NATS servers started for this program: opening,
// the tree, feeds from every start, their consumers' clean-up and closing.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../src/client.h"
#include "../src/feed_loops.h"
#include "qv/broker-nats/nats.h"
#include "qv/brokers/messages.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/nats_server.h"
#include "qv/testing/run_on.h"

using namespace qv;
using namespace qv::brokers;
using namespace std::chrono_literals;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new natstest::ServerEnv);

using qvtest::run_on;

rt::Runtime& runtime() {
  static rt::Runtime* rt = [] {
    auto* r = new rt::Runtime();
    r->start();
    return r;
  }();
  return *rt;
}

std::string refusal_text(const AppError& e) {
  auto* i = std::get_if<AppError::Internal>(&e.value);
  return i ? i->message : "not Internal: " + display_app_error(e);
}

// A plain cnats client of the test's own, to make streams and publish.
class Admin {
 public:
  explicit Admin(int port) {
    std::string url = "nats://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(natsConnection_ConnectTo(&nc_, url.c_str()), NATS_OK);
    EXPECT_EQ(natsConnection_JetStream(&js_, nc_, nullptr), NATS_OK);
  }
  ~Admin() {
    jsCtx_Destroy(js_);
    natsConnection_Destroy(nc_);
  }
  void stream(const std::string& name, std::vector<std::string> subjects,
              jsRetentionPolicy retention = js_LimitsPolicy) {
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    cfg.Name = name.c_str();
    std::vector<const char*> s;
    for (auto& x : subjects) s.push_back(x.c_str());
    cfg.Subjects = s.data();
    cfg.SubjectsLen = static_cast<int>(s.size());
    cfg.Retention = retention;
    cfg.Storage = js_MemoryStorage;
    jsStreamInfo* si = nullptr;
    ASSERT_EQ(js_AddStream(&si, js_, &cfg, nullptr, nullptr), NATS_OK) << name;
    jsStreamInfo_Destroy(si);
  }
  void drop_stream(const std::string& name) { (void)js_DeleteStream(js_, name.c_str(), nullptr, nullptr); }
  // Publishes to a stream and waits for its acknowledgement.
  std::uint64_t put(const std::string& subject, const std::string& body,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    natsMsg* m = nullptr;
    EXPECT_EQ(natsMsg_Create(&m, subject.c_str(), nullptr, body.data(), static_cast<int>(body.size())), NATS_OK);
    for (auto& [k, v] : headers) natsMsgHeader_Add(m, k.c_str(), v.c_str());
    jsPubAck* ack = nullptr;
    EXPECT_EQ(js_PublishMsg(&ack, js_, m, nullptr, nullptr), NATS_OK);
    std::uint64_t seq = ack ? ack->Sequence : 0;
    jsPubAck_Destroy(ack);
    natsMsg_Destroy(m);
    return seq;
  }
  std::vector<std::string> consumers(const std::string& stream) {
    std::vector<std::string> out;
    jsConsumerNamesList* list = nullptr;
    if (js_ConsumerNames(&list, js_, stream.c_str(), nullptr, nullptr) == NATS_OK && list) {
      for (int i = 0; i < list->Count; ++i) out.emplace_back(list->List[i]);
      jsConsumerNamesList_Destroy(list);
    }
    return out;
  }
  // A pull consumer of the stream with this name, as another client might leave one.
  void consumer(const std::string& stream, const std::string& name) {
    jsConsumerConfig cc;
    jsConsumerConfig_Init(&cc);
    cc.Durable = name.c_str();
    cc.AckPolicy = js_AckNone;
    jsConsumerInfo* ci = nullptr;
    ASSERT_EQ(js_AddConsumer(&ci, js_, stream.c_str(), &cc, nullptr, nullptr), NATS_OK) << name;
    jsConsumerInfo_Destroy(ci);
  }
  void delete_consumer(const std::string& stream, const std::string& name) {
    ASSERT_EQ(js_DeleteConsumer(js_, stream.c_str(), name.c_str(), nullptr, nullptr), NATS_OK);
  }
  natsConnection* nc() { return nc_; }

 private:
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
};

// A core NATS publisher on any server, anonymous.
void publish_core(int port, const std::string& subject, const std::string& body) {
  natsConnection* nc = nullptr;
  std::string url = "nats://127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(natsConnection_ConnectTo(&nc, url.c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_PublishString(nc, subject.c_str(), body.c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_FlushTimeout(nc, 5000), NATS_OK);
  natsConnection_Destroy(nc);
}

class NatsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = natstest::server();
    if (!server_) GTEST_SKIP() << natstest::kMissing;
    driver_ = nats::make_nats_broker_driver(runtime());
    port_ = std::stoi(server_->fact("NT_PORT"));
    core_port_ = std::stoi(server_->fact("NT_CORE_PORT"));
    admin_ = std::make_unique<Admin>(port_);
    // Each test has streams of its own, named after it.
    prefix_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    for (auto& s : streams_) admin_->drop_stream(s);
  }
  std::string stream(const std::string& suffix, std::vector<std::string> subjects,
                     jsRetentionPolicy retention = js_LimitsPolicy) {
    std::string name = prefix_ + suffix;
    admin_->stream(name, std::move(subjects), retention);
    streams_.push_back(name);
    return name;
  }

  Result<std::unique_ptr<BrokerConnection>, AppError> open(int port, std::string user = "",
                                                           std::optional<std::string> password = std::nullopt,
                                                           TlsMode tls = TlsMode{TlsMode::Off{}},
                                                           std::string host = "127.0.0.1") {
    auto cfg = std::make_shared<BrokerConfig>();
    cfg->kind = BrokerKind::Nats;
    cfg->endpoints = {{host, static_cast<std::uint16_t>(port)}};
    cfg->username = std::move(user);
    cfg->tls = std::move(tls);
    BrokerConnectParams p;
    p.config = cfg;
    if (password) p.password = secrets::SecretText(*password);
    p.connect_timeout = 10s;
    return run_on(runtime(), driver_->connect_broker(p, std::nullopt));
  }
  std::unique_ptr<BrokerConnection> open_ok(int port = 0) {
    auto r = open(port ? port : port_);
    if (!r.ok()) ADD_FAILURE() << display_app_error(r.error());
    return r.ok() ? std::move(r.value()) : nullptr;
  }
  Result<Feed, AppError> tail(BrokerConnection& c, const std::string& id, const std::string& subject, FeedStart from) {
    return run_on(runtime(), c.subscribe(from, SubscriptionId{id}, ObjectPath{{subject}}));
  }
  BrokerMessage next_message(Feed& f) {
    auto item = f.next_blocking();
    if (!item) {
      ADD_FAILURE() << "the feed ended";
      return {};
    }
    if (!item->ok()) {
      ADD_FAILURE() << display_app_error(item->error());
      return {};
    }
    return std::move(item->value());
  }
  std::vector<std::string> ours(const std::string& stream) {
    std::vector<std::string> out;
    for (auto& n : admin_->consumers(stream))
      if (n.starts_with("quorvantel-")) out.push_back(n);
    return out;
  }

  natstest::Server* server_ = nullptr;
  std::shared_ptr<const BrokerDriver> driver_;
  int port_ = 0, core_port_ = 0;
  std::unique_ptr<Admin> admin_;
  std::string prefix_;
  std::vector<std::string> streams_;
};

TEST_F(NatsServer, CapabilitiesFollowWhetherTheAccountHasJetStream) {
  auto all = nats::make_nats_broker_driver(runtime())->broker_capabilities();
  EXPECT_EQ(all.duties, all_broker_duties());
  EXPECT_TRUE(all.slow_consumer_drops);

  auto js = open_ok();
  ASSERT_TRUE(js);
  EXPECT_EQ(js->capabilities(), all);

  BrokerCapabilities none{{}, true};
  auto core = open_ok(core_port_);
  ASSERT_TRUE(core);
  EXPECT_EQ(core->capabilities(), none);

  // An account without JetStream on a server that has it opens like a core
  // server, rather than failing the connection.
  auto plain = open(port_, server_->fact("NT_PLAIN_USER"), server_->fact("NT_PLAIN_PASSWORD"));
  ASSERT_TRUE(plain.ok()) << display_app_error(plain.error());
  EXPECT_EQ(plain.value()->capabilities(), none);

  auto user = open(port_, server_->fact("NT_USER"), server_->fact("NT_PASSWORD"));
  ASSERT_TRUE(user.ok()) << display_app_error(user.error());
  EXPECT_EQ(user.value()->capabilities(), all);
  run_on(runtime(), user.value()->close());
}

TEST_F(NatsServer, OpeningFailuresSayWhy) {
  auto wrong = open(port_, server_->fact("NT_USER"), std::string("not the password"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), AppError::connection("this server refused these credentials", false));

  // A port nothing listens on: the stopped server's.
  auto stopped = open(1);
  ASSERT_FALSE(stopped.ok());
  auto* c = std::get_if<AppError::Connection>(&stopped.error().value);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->retriable);
  EXPECT_EQ(c->message.find('('), std::string::npos) << c->message;

  auto cfg = std::make_shared<BrokerConfig>();
  BrokerConnectParams p;
  p.config = cfg;
  auto none = run_on(runtime(), driver_->connect_broker(p, std::nullopt));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(refusal_text(none.error()), "this connection has no server address");
  // The jump host is refused before the empty address list is looked at.
  auto tunnel = run_on(runtime(), driver_->connect_broker(p, Transport{}));
  ASSERT_FALSE(tunnel.ok());
  EXPECT_TRUE(std::holds_alternative<AppError::Tunnel>(tunnel.error().value));
}

// A listener that takes connections and never says anything.
struct SilentServer {
  int fd = -1;
  int port = 0;
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
};

TEST_F(NatsServer, AServerThatNeverGreetsRunsOutTheTimeAllowed) {
  SilentServer silent;
  auto cfg = std::make_shared<BrokerConfig>();
  cfg->endpoints = {{"127.0.0.1", static_cast<std::uint16_t>(silent.port)}};
  BrokerConnectParams p;
  p.config = cfg;
  p.connect_timeout = 1s;
  auto r = run_on(runtime(), driver_->connect_broker(p, std::nullopt));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::connection("the server did not answer within the time allowed for connecting", true));
}

TEST_F(NatsServer, TlsIsAskedForByTheModeAndTheCertificateIsChecked) {
  const int tls_port = std::stoi(server_->fact("NT_TLS_PORT"));
  const std::string ca = server_->fact("NT_CA_FILE"), wrong = server_->fact("NT_WRONG_CA_FILE");
  const std::string refused = "the server's certificate was refused: ";
  const std::string setup = "encryption cannot be set up: ";
  struct Case {
    int port;
    TlsMode mode;
    std::string host;
    std::string error_start;  // empty: it opens
    bool retriable = false;
  } cases[] = {
      {tls_port, TlsMode{TlsMode::Verify{ca}}, "127.0.0.1", ""},
      {tls_port, TlsMode{TlsMode::Verify{ca}}, "localhost", ""},
      {tls_port, TlsMode{TlsMode::Encrypt{}}, "127.0.0.1", ""},
      {tls_port, TlsMode{TlsMode::Verify{wrong}}, "127.0.0.1", refused},
      {tls_port, TlsMode{TlsMode::Verify{"/nonexistent/ca.pem"}}, "127.0.0.1", setup},
      // A server that cannot switch to TLS fails the connection.
      {core_port_, TlsMode{TlsMode::Encrypt{}}, "127.0.0.1", "TLS error", true},
  };
  for (const auto& c : cases) {
    auto r = open(c.port, "", std::nullopt, c.mode, c.host);
    if (c.error_start.empty()) {
      ASSERT_TRUE(r.ok()) << c.host << ": " << display_app_error(r.error());
      EXPECT_EQ(r.value()->capabilities().duties, std::vector<BrokerDuty>{});
      run_on(runtime(), r.value()->close());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.error_start;
    auto* conn = std::get_if<AppError::Connection>(&r.error().value);
    ASSERT_TRUE(conn) << display_app_error(r.error());
    EXPECT_TRUE(conn->message.starts_with(c.error_start)) << conn->message;
    EXPECT_EQ(conn->retriable, c.retriable) << conn->message;
  }
}

TEST_F(NatsServer, TheTreeIsStreamsSortedByBytesAndTheirSubjectsAsConfigured) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string orders = stream("_o", {"orders.*", "audit.>"});
  std::string work = stream("_w", {"jobs.>"}, js_WorkQueuePolicy);
  std::string lower = stream("_a", {"x.>"}, js_InterestPolicy);

  auto top = run_on(runtime(), c->children(ObjectPath{}));
  ASSERT_TRUE(top.ok()) << display_app_error(top.error());
  std::vector<std::pair<std::string, std::string>> mine;
  for (auto& n : top.value())
    if (n.name.starts_with(prefix_)) mine.emplace_back(n.name, n.detail.value_or(""));
  // "_a" < "_o" < "_w" byte by byte.
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{
                      {lower, "interest"}, {orders, "limits"}, {work, "workqueue"}}));

  auto subjects = run_on(runtime(), c->children(ObjectPath{{orders}}));
  ASSERT_TRUE(subjects.ok()) << display_app_error(subjects.error());
  ASSERT_EQ(subjects.value().size(), 2u);
  EXPECT_EQ(subjects.value()[0].name, "orders.*");
  EXPECT_EQ(subjects.value()[0].path, (ObjectPath{{orders, "orders.*"}}));
  EXPECT_EQ(subjects.value()[0].kind, NodeKind::Subject);
  EXPECT_FALSE(subjects.value()[0].has_children);
  EXPECT_EQ(subjects.value()[1].name, "audit.>");

  const std::string leaf = "a NATS tree is streams and the subjects they capture: a subject has nothing under it";
  auto deeper = run_on(runtime(), c->children(ObjectPath{{orders, "orders.*"}}));
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(refusal_text(deeper.error()), leaf);
  auto empty = run_on(runtime(), c->children(ObjectPath{{""}}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(refusal_text(empty.error()), leaf);

  auto missing = run_on(runtime(), c->children(ObjectPath{{prefix_ + "_none"}}));
  ASSERT_FALSE(missing.ok());
  auto* conn = std::get_if<AppError::Connection>(&missing.error().value);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->retriable);
}

TEST_F(NatsServer, ACoreServerHasNoTreeAndGetIsAlwaysRefused) {
  auto c = open_ok(core_port_);
  ASSERT_TRUE(c);
  for (auto path : {ObjectPath{}, ObjectPath{{"S"}}}) {
    auto r = run_on(runtime(), c->children(path));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(refusal_text(r.error()),
              "this server has no JetStream, and core NATS has nothing to list: a subject exists while somebody is "
              "publishing to it and not before");
  }
  auto g = run_on(runtime(), c->get(ObjectPath{{"orders.new"}}, 0));
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(refusal_text(g.error()),
            "a NATS message is read where it lies and there is nothing to take it off: core keeps nothing, and a "
            "stream keeps what you have read. Use tail");
  run_on(runtime(), c->close());
  EXPECT_TRUE(c->is_closed());
  for (auto path : {ObjectPath{}, ObjectPath{{"a", "b"}}}) {
    auto r = run_on(runtime(), c->children(path));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(refusal_text(r.error()), std::string(kClosedText));
  }
  auto g2 = run_on(runtime(), c->get(ObjectPath{{"orders.new"}}, 0));
  ASSERT_FALSE(g2.ok());
  EXPECT_EQ(refusal_text(g2.error()), std::string(kClosedText));
}

TEST_F(NatsServer, AnOffsetJustPastTheEndWaitsForTheNextMessageAndOneFurtherIsRefused) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string s = stream("", {prefix_ + ".>"});
  const std::string subject = prefix_ + ".new";
  for (int i = 0; i < 3; ++i) admin_->put(subject, "old");

  auto far = tail(*c, "far", subject, FeedStart{FeedStart::Offset{5}});
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(refusal_text(far.error()), "this stream holds sequences 1 to 4 and the one asked for is outside them");

  auto feed = tail(*c, "next", subject, FeedStart{FeedStart::Offset{4}});
  ASSERT_TRUE(feed.ok()) << display_app_error(feed.error());
  EXPECT_EQ(ours(s), std::vector<std::string>{"quorvantel-next"});
  EXPECT_EQ(run_on(runtime(), c->lag(SubscriptionId{"next"})).value(), std::nullopt);
  admin_->put(subject, "fresh");
  BrokerMessage m = next_message(feed.value());
  EXPECT_EQ(m.body, "fresh");
  EXPECT_EQ(m.position, (MessagePosition{MessagePosition::Sequence{4}}));
  EXPECT_EQ(run_on(runtime(), c->lag(SubscriptionId{"next"})).value(), std::optional<std::uint64_t>(0));

  run_on(runtime(), c->unsubscribe(SubscriptionId{"next"}));
  EXPECT_TRUE(ours(s).empty());
  EXPECT_FALSE(feed.value().next_blocking().has_value());
  // A second unsubscribe, like one of a name never used, finds nothing.
  run_on(runtime(), c->unsubscribe(SubscriptionId{"next"}));
  run_on(runtime(), c->unsubscribe(SubscriptionId{"never"}));
  EXPECT_TRUE(run_on(runtime(), c->feeds()).empty());
  EXPECT_FALSE(c->is_closed());
}

TEST_F(NatsServer, EarliestReadsTheStreamWithStampsHeadersAndEmptyBodies) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string s = stream("", {prefix_ + ".*"});
  const std::string subject = prefix_ + ".a";
  admin_->put(subject, "one", {{"Tag", "x"}, {"Tag", "y"}, {"Tag", "z"}});
  admin_->put(subject, "");
  admin_->put(prefix_ + ".b", "other subject");

  auto feed = tail(*c, "e1", subject, FeedStart{FeedStart::Earliest{}});
  ASSERT_TRUE(feed.ok()) << display_app_error(feed.error());
  BrokerMessage first = next_message(feed.value());
  EXPECT_EQ(first.key, subject);
  EXPECT_EQ(first.body, "one");
  EXPECT_TRUE(first.timestamp_ms.has_value());
  EXPECT_EQ(first.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Tag", "x"}, {"Tag", "y"}, {"Tag", "z"}}));
  EXPECT_EQ(first.position, (MessagePosition{MessagePosition::Sequence{1}}));
  BrokerMessage second = next_message(feed.value());
  EXPECT_EQ(second.body, std::optional<std::string>(""));
  EXPECT_TRUE(second.headers.empty());
  EXPECT_EQ(second.position, (MessagePosition{MessagePosition::Sequence{2}}));
  EXPECT_EQ(run_on(runtime(), c->lag(SubscriptionId{"e1"})).value(), std::optional<std::uint64_t>(0));

  // last:1 on the whole stream starts at its newest message.
  auto last = tail(*c, "l1", prefix_ + ".*", FeedStart{FeedStart::Last{1}});
  ASSERT_TRUE(last.ok()) << display_app_error(last.error());
  EXPECT_EQ(next_message(last.value()).body, "other subject");

  EXPECT_EQ(run_on(runtime(), c->feeds()), (std::vector<SubscriptionId>{{"e1"}, {"l1"}}));
  auto consumers = ours(s);
  std::sort(consumers.begin(), consumers.end());
  EXPECT_EQ(consumers, (std::vector<std::string>{"quorvantel-e1", "quorvantel-l1"}));
  run_on(runtime(), c->close());
  EXPECT_TRUE(ours(s).empty());
  EXPECT_TRUE(run_on(runtime(), c->feeds()).empty());
}

// last:n on a subject its stream shares with others counts back among the
// subject's own messages; the stream's name, as the tree shows it, tails the
// whole stream.
TEST_F(NatsServer, LastCountsTheSubjectsOwnMessagesAndAStreamsNameTailsItWhole) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string s = stream("", {prefix_ + ".*"});
  const std::string a = prefix_ + ".a", b = prefix_ + ".b";
  admin_->put(a, "a1");
  admin_->put(a, "a2");
  for (int i = 1; i <= 9; ++i) admin_->put(b, "b" + std::to_string(i));
  admin_->put(a, "a3");
  admin_->put(b, "b10");

  auto one = tail(*c, "one", a, FeedStart{FeedStart::Last{1}});
  ASSERT_TRUE(one.ok()) << display_app_error(one.error());
  auto two = tail(*c, "two", a, FeedStart{FeedStart::Last{2}});
  ASSERT_TRUE(two.ok()) << display_app_error(two.error());
  // More than the subject holds: from its first.
  auto all = tail(*c, "all", a, FeedStart{FeedStart::Last{50}});
  ASSERT_TRUE(all.ok()) << display_app_error(all.error());
  // A message after the start, so that a feed that began too late still has one.
  admin_->put(a, "a4");
  EXPECT_EQ(next_message(one.value()).body, "a3");
  EXPECT_EQ(next_message(two.value()).body, "a2");
  EXPECT_EQ(next_message(two.value()).body, "a3");
  EXPECT_EQ(next_message(all.value()).body, "a1");
  EXPECT_EQ(run_on(runtime(), c->feeds()), (std::vector<SubscriptionId>{{"one"}, {"two"}, {"all"}}));

  auto whole = tail(*c, "whole", s, FeedStart{FeedStart::Last{2}});
  ASSERT_TRUE(whole.ok()) << display_app_error(whole.error());
  EXPECT_EQ(next_message(whole.value()).body, "b10");
  EXPECT_EQ(next_message(whole.value()).body, "a4");
  auto from_start = tail(*c, "first", s, FeedStart{FeedStart::Earliest{}});
  ASSERT_TRUE(from_start.ok()) << display_app_error(from_start.error());
  BrokerMessage m = next_message(from_start.value());
  EXPECT_EQ(m.body, "a1");
  EXPECT_EQ(m.key, a);
  // No consumer of the questions asked is left behind.
  auto consumers = ours(s);
  std::sort(consumers.begin(), consumers.end());
  EXPECT_EQ(consumers, (std::vector<std::string>{"quorvantel-all", "quorvantel-first", "quorvantel-one",
                                                 "quorvantel-two", "quorvantel-whole"}));
  EXPECT_EQ(admin_->consumers(s).size(), 5u);
  run_on(runtime(), c->close());
}

TEST_F(NatsServer, ASubjectNoStreamHoldsIsTailedLiveThroughCoreNatsOnly) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  const std::string subject = prefix_ + ".loose";
  for (FeedStart from :
       {FeedStart{FeedStart::Earliest{}}, FeedStart{FeedStart::Last{2}}, FeedStart{FeedStart::Offset{1}}}) {
    auto r = tail(*c, "x", subject, from);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(refusal_text(r.error()),
              "no stream on this server holds that subject, and core NATS keeps nothing: there is no message from "
              "before you attached for a position to name");
  }
  auto feed = tail(*c, "live", prefix_ + ".*", FeedStart{FeedStart::Live{}});
  ASSERT_TRUE(feed.ok()) << display_app_error(feed.error());
  publish_core(port_, subject, "now");
  BrokerMessage m = next_message(feed.value());
  EXPECT_EQ(m.key, subject);
  EXPECT_EQ(m.body, "now");
  EXPECT_EQ(m.timestamp_ms, std::nullopt);
  EXPECT_EQ(m.position, (MessagePosition{MessagePosition::Unpositioned{}}));
  EXPECT_EQ(run_on(runtime(), c->lag(SubscriptionId{"live"})).value(), std::nullopt);
  run_on(runtime(), c->unsubscribe(SubscriptionId{"live"}));
  EXPECT_FALSE(feed.value().next_blocking().has_value());

  // A core-only server takes live and refuses the rest in the same words.
  auto core = open_ok(core_port_);
  ASSERT_TRUE(core);
  auto refused = tail(*core, "y", subject, FeedStart{FeedStart::Earliest{}});
  ASSERT_FALSE(refused.ok());
  auto core_feed = tail(*core, "y", subject, FeedStart{FeedStart::Live{}});
  ASSERT_TRUE(core_feed.ok()) << display_app_error(core_feed.error());
  publish_core(core_port_, subject, "core");
  EXPECT_EQ(next_message(core_feed.value()).body, "core");
  run_on(runtime(), core->close());
  EXPECT_FALSE(core_feed.value().next_blocking().has_value());
}

TEST_F(NatsServer, ALostConsumerIsMadeAgainFromTheNextSequenceAndCleanedUp) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string s = stream("", {prefix_ + ".>"});
  const std::string subject = prefix_ + ".x";
  admin_->put(subject, "m1");
  auto feed = tail(*c, "lost", subject, FeedStart{FeedStart::Earliest{}});
  ASSERT_TRUE(feed.ok()) << display_app_error(feed.error());
  EXPECT_EQ(next_message(feed.value()).body, "m1");

  admin_->delete_consumer(s, "quorvantel-lost");
  admin_->put(subject, "m2");
  admin_->put(subject, "m3");
  BrokerMessage m2 = next_message(feed.value());
  EXPECT_EQ(m2.body, "m2");
  EXPECT_EQ(m2.position, (MessagePosition{MessagePosition::Sequence{2}}));
  EXPECT_EQ(next_message(feed.value()).body, "m3");
  EXPECT_EQ(ours(s), std::vector<std::string>{"quorvantel-lost_1"});

  // Stopping finds its first consumer gone and deletes every one named after
  // it with "_", and nothing that merely begins with the same letters.
  admin_->consumer(s, "quorvantel-lost_7");
  admin_->consumer(s, "quorvantel-lost0");
  run_on(runtime(), c->unsubscribe(SubscriptionId{"lost"}));
  EXPECT_EQ(ours(s), std::vector<std::string>{"quorvantel-lost0"});
}

TEST_F(NatsServer, ClosingEndsEveryFeedAndRefusesWhatNeedsAnOpenConnection) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  std::string s = stream("", {prefix_ + ".>"});
  std::vector<Feed> feeds;
  for (const char* id : {"f1", "f2", "f3"}) {
    auto f = tail(*c, id, prefix_ + "." + id, FeedStart{FeedStart::Live{}});
    ASSERT_TRUE(f.ok()) << display_app_error(f.error());
    feeds.push_back(std::move(f.value()));
  }
  EXPECT_EQ(ours(s).size(), 3u);
  run_on(runtime(), c->close());
  EXPECT_TRUE(c->is_closed());
  for (auto& f : feeds) EXPECT_FALSE(f.next_blocking().has_value());
  EXPECT_TRUE(ours(s).empty());
  EXPECT_TRUE(run_on(runtime(), c->feeds()).empty());
  run_on(runtime(), c->unsubscribe(SubscriptionId{"f1"}));
  auto again = tail(*c, "f4", prefix_ + ".f4", FeedStart{FeedStart::Live{}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(refusal_text(again.error()), std::string(kClosedText));
  auto lag = run_on(runtime(), c->lag(SubscriptionId{"f1"}));
  ASSERT_FALSE(lag.ok());
  EXPECT_EQ(refusal_text(lag.error()), std::string(kClosedText));
  // A second close finds nothing left and still completes.
  run_on(runtime(), c->close());
}

}  // namespace

namespace {

// The server's word on its connections, from its monitoring port.
boost::json::value monitor(int monitor_port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(monitor_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string ask = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::write(fd, ask.data(), ask.size());
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto at = reply.find("\r\n\r\n");
  boost::system::error_code ec;
  auto v =
      boost::json::parse(at == std::string::npos ? std::string_view() : std::string_view(reply).substr(at + 4), ec);
  return ec ? boost::json::value() : v;
}

// The server holds nothing back for the program's connection: all it was
// given to send went out, but for what the sockets buffer.
bool feed_connection_drained(int monitor_port) {
  auto conns = monitor(monitor_port, "/connz");
  if (!conns.is_object()) return false;
  for (auto& c : conns.at("connections").as_array()) {
    const auto* name = c.as_object().if_contains("name");
    if (name && name->is_string() && name->as_string() == "quorvantel feed")
      return c.at("pending_bytes").to_number<std::int64_t>() == 0;
  }
  return false;
}

// The server's consumer `consumer` has sent up to stream sequence `last`,
// and the feed's connection holds nothing back.
bool pull_sent(int monitor_port, const std::string& consumer, std::uint64_t last) {
  auto js = monitor(monitor_port, "/jsz?accounts=1&consumers=1");
  bool sent = false;
  if (const auto* accounts = js.is_object() ? js.as_object().if_contains("account_details") : nullptr)
    for (auto& a : accounts->as_array())
      if (const auto* streams = a.as_object().if_contains("stream_detail"))
        for (auto& st : streams->as_array())
          if (const auto* cs = st.as_object().if_contains("consumer_detail"))
            for (auto& c : cs->as_array())
              sent = sent || (c.at("name").as_string() == consumer &&
                              c.at("delivered").at("stream_seq").to_number<std::uint64_t>() >= last);
  return sent && feed_connection_drained(monitor_port);
}

// A core feed whose reader holds back: the client's queue of 64 MB fills
// and the client drops what comes on top, which the connection owns up to
// (slow consumer drops). The subscription is still there, so the feed goes
// on with what was not dropped, in order.
TEST_F(NatsServer, ACoreFeedWhoseReaderHeldBackGoesOnPastTheClientsDrops) {
  auto c = open_ok(core_port_);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->capabilities().slow_consumer_drops);
  const std::string subject = prefix_ + ".burst";
  auto feed = tail(*c, "burst", subject, FeedStart{FeedStart::Live{}});
  ASSERT_TRUE(feed.ok()) << display_app_error(feed.error());
  natsConnection* nc = nullptr;
  const std::string url = "nats://127.0.0.1:" + std::to_string(core_port_);
  ASSERT_EQ(natsConnection_ConnectTo(&nc, url.c_str()), NATS_OK);
  // 190 MB: far more than the client's queue and the sockets' buffers.
  constexpr int kBurst = 6000;
  for (int i = 0; i < kBurst; ++i) {
    std::string body = std::to_string(i);
    body.resize(32 * 1024, ' ');
    ASSERT_EQ(natsConnection_Publish(nc, subject.c_str(), body.data(), static_cast<int>(body.size())), NATS_OK);
  }
  // Flushed: the server has handed every message to the feed's connection.
  ASSERT_EQ(natsConnection_FlushTimeout(nc, 60000), NATS_OK);
  const int monitor = std::stoi(server_->fact("NT_CORE_MONITOR_PORT"));
  for (int polls = 0; !feed_connection_drained(monitor); ++polls) {
    ASSERT_LT(polls, 6000) << "the server never sent the burst";
    std::this_thread::sleep_for(10ms);
  }

  // The feed holds 256 and the loop one more; the client's queue holds
  // about 2,000 of these behind them, the first in order, and dropped the
  // rest. A feed that went on reads well past the first 257.
  natsConnection_Destroy(nc);
  for (int i = 0; i < 1257; ++i) {
    auto item = feed.value().next_blocking();
    ASSERT_TRUE(item.has_value()) << "the feed ended after " << i << " messages";
    ASSERT_TRUE(item->ok()) << display_app_error(item->error());
    ASSERT_EQ(std::stoi(*item->value().body), i);
  }
  // Closing ends it after what it had already queued.
  run_on(runtime(), c->close());
  while (feed.value().next_blocking()) {
  }
}

}  // namespace

namespace {

// A JetStream feed whose reader holds back while a pull of large messages
// arrives: the client drops some of them, and the feed makes its consumer
// again after the last message it handed over, so the reader still gets
// every message of the stream once, in order.
TEST_F(NatsServer, AStreamFeedWhoseReaderHeldBackLosesNothingToTheClientsDrops) {
  auto c = open_ok();
  ASSERT_TRUE(c);
  stream("", {prefix_ + ".>"});
  const std::string subject = prefix_ + ".big";
  // One pull asks for 500; the feed's queue holds 256 and the client's
  // 64 MB: the rest of the pull is dropped.
  constexpr int kCount = 500;
  for (int i = 1; i <= kCount; ++i) {
    std::string body = std::to_string(i);
    body.resize(400 * 1024, ' ');
    ASSERT_EQ(admin_->put(subject, body), static_cast<std::uint64_t>(i));
  }
  auto feed = tail(*c, "big", subject, FeedStart{FeedStart::Earliest{}});
  ASSERT_TRUE(feed.ok()) << display_app_error(feed.error());
  // The server has sent the whole pull: the client has dropped its tail.
  const int monitor = std::stoi(server_->fact("NT_MONITOR_PORT"));
  for (int polls = 0; !pull_sent(monitor, "quorvantel-big", kCount); ++polls) {
    ASSERT_LT(polls, 6000) << "the server never sent the pull";
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 1; i <= kCount; ++i) {
    BrokerMessage m = next_message(feed.value());
    ASSERT_EQ(m.position, (MessagePosition{MessagePosition::Sequence{static_cast<std::uint64_t>(i)}}));
    ASSERT_EQ(std::stoi(*m.body), i);
  }
  run_on(runtime(), c->close());
}

}  // namespace

namespace {

// A TCP relay between the program and the JetStream server, so that a test
// can lose what the server already sent and then cut the connection, as a
// server does to a client it calls a slow consumer. Connections made after
// a cut are relayed whole.
class Relay {
 public:
  explicit Relay(int upstream_port) : upstream_(upstream_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "the relay cannot listen";
      return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (auto& p : pairs_) {
        ::shutdown(p->client, SHUT_RDWR);
        ::shutdown(p->server, SHUT_RDWR);
      }
    }
    for (auto& t : pumps_) t.join();
    for (auto& p : pairs_) {
      ::close(p->client);
      ::close(p->server);
    }
  }
  int port() const { return port_; }
  // From now on, what the server sends on the connections open now is lost.
  void lose_from_server() {
    std::lock_guard lock(mu_);
    for (auto& p : pairs_) p->losing = true;
  }
  // Cuts the connections whose server's words are being lost.
  void cut_losing() {
    std::lock_guard lock(mu_);
    for (auto& p : pairs_)
      if (p->losing) {
        ::shutdown(p->client, SHUT_RDWR);
        ::shutdown(p->server, SHUT_RDWR);
      }
  }
  int connections() {
    std::lock_guard lock(mu_);
    return static_cast<int>(pairs_.size());
  }

 private:
  struct Pair {
    int client = -1, server = -1;
    bool losing = false;
  };

  void accept_loop() {
    for (;;) {
      int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(upstream_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(s);
        continue;
      }
      std::lock_guard lock(mu_);
      auto p = std::make_shared<Pair>();
      p->client = c;
      p->server = s;
      pairs_.push_back(p);
      pumps_.emplace_back([this, p] { pump(p, p->client, p->server, false); });
      pumps_.emplace_back([this, p] { pump(p, p->server, p->client, true); });
    }
  }
  void pump(std::shared_ptr<Pair> p, int from, int to, bool from_server) {
    char buf[16384];
    for (ssize_t n; (n = ::read(from, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(mu_);
      if (from_server && p->losing) continue;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) return;
        off += w;
      }
    }
    ::shutdown(to, SHUT_RDWR);
  }

  int upstream_ = 0, port_ = 0, listener_ = -1;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Pair>> pairs_;
  std::vector<std::thread> pumps_;
};

// The server sent part of a pull, the connection was then cut and the
// client connected again: what was in flight is lost, and if nothing more
// is published the server's heartbeats are all the feed hears. They carry
// the last consumer sequence the server delivered, so the feed learns of
// the loss and makes its consumer again after the last message it handed
// over: every message of the stream reaches the reader once, in order.
TEST_F(NatsServer, AStreamFeedLosesNothingWhenItsConnectionIsCutAndMadeAgain) {
  Relay relay(port_);
  auto c = open_ok(relay.port());
  ASSERT_TRUE(c);
  std::string s = stream("", {prefix_ + ".>"});
  const std::string subject = prefix_ + ".cut";
  admin_->put(subject, "m1");
  auto feed = tail(*c, "cut", subject, FeedStart{FeedStart::Earliest{}});
  ASSERT_TRUE(feed.ok()) << display_app_error(feed.error());
  EXPECT_EQ(next_message(feed.value()).body, "m1");

  relay.lose_from_server();
  admin_->put(subject, "m2");
  admin_->put(subject, "m3");
  const int monitor = std::stoi(server_->fact("NT_MONITOR_PORT"));
  for (int polls = 0; !pull_sent(monitor, "quorvantel-cut", 3); ++polls) {
    ASSERT_LT(polls, 6000) << "the server never sent the messages";
    std::this_thread::sleep_for(10ms);
  }
  relay.cut_losing();

  for (std::uint64_t seq : {2u, 3u}) {
    BrokerMessage m = next_message(feed.value());
    EXPECT_EQ(m.position, (MessagePosition{MessagePosition::Sequence{seq}}));
    EXPECT_EQ(m.body, "m" + std::to_string(seq));
  }
  EXPECT_GE(relay.connections(), 2) << "the client never connected again";
  EXPECT_EQ(ours(s), std::vector<std::string>{"quorvantel-cut_1"});
  // Nothing handed over twice: the next message is the next one published.
  admin_->put(subject, "m4");
  EXPECT_EQ(next_message(feed.value()).body, "m4");
  run_on(runtime(), c->close());
}

}  // namespace

// cnats's own hook on its reading thread, called for each message after the
// subscription was looked up and before it is locked. Not in its public
// header; the signature is the library's.
extern "C" void natsConn_setFilterWithClosure(natsConnection* nc, void (*filter)(natsConnection*, natsMsg**, void*),
                                              void* closure);

namespace {

// Holds the client's reading thread inside one message's delivery until let
// go: there the thread has the subscription's address but not its lock.
struct HeldDelivery {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool released = false;
  static void filter(natsConnection*, natsMsg** msg, void* closure) {
    auto* self = static_cast<HeldDelivery*>(closure);
    if (std::string_view(natsMsg_GetSubject(*msg)).ends_with(".held")) {
      std::unique_lock l(self->m);
      self->inside = true;
      self->cv.notify_all();
      self->cv.wait(l, [&] { return self->released; });
    }
  }
  void wait_inside() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return inside; });
  }
  void release() {
    std::lock_guard l(m);
    released = true;
    cv.notify_all();
  }
};

// A subscription ended while the client's reading thread is delivering to
// it is not freed under that thread: once let go, the thread goes on, and
// the connection still delivers to its other subscriptions. (Freed at once,
// the thread locks the freed subscription and hangs, or corrupts the heap.)
TEST_F(NatsServer, ASubscriptionEndedDuringItsDeliveryIsNotFreedUnderTheReadingThread) {
  const std::string url = "nats://127.0.0.1:" + std::to_string(core_port_);
  HeldDelivery held;  // outlives the client, whose reading thread calls it
  auto client = std::make_shared<nats::NatsClient>();
  ASSERT_EQ(natsConnection_ConnectTo(&client->nc, url.c_str()), NATS_OK);
  natsConn_setFilterWithClosure(client->nc, &HeldDelivery::filter, &held);
  natsSubscription* ending = nullptr;
  natsSubscription* other = nullptr;
  ASSERT_EQ(natsConnection_SubscribeSync(&ending, client->nc, (prefix_ + ".held").c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_SubscribeSync(&other, client->nc, (prefix_ + ".other").c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_FlushTimeout(client->nc, 5000), NATS_OK);

  publish_core(core_port_, prefix_ + ".held", "held");
  held.wait_inside();
  client->end_subscription(ending);
  held.release();

  publish_core(core_port_, prefix_ + ".other", "after");
  natsMsg* m = nullptr;
  ASSERT_EQ(natsSubscription_NextMsg(&m, other, 10000), NATS_OK) << "the reading thread did not go on";
  EXPECT_EQ(std::string(natsMsg_GetData(m), static_cast<std::size_t>(natsMsg_GetDataLength(m))), "after");
  natsMsg_Destroy(m);
  natsSubscription_Destroy(other);
}

// The same for a JetStream feed's pull subscription: a feed stopped while
// the reading thread is handing its pull a message leaves that thread going
// on once let go.
TEST_F(NatsServer, AStreamFeedStoppedDuringADeliveryToItsPullIsNotFreedUnderTheReadingThread) {
  const std::string s = stream("", {prefix_ + ".js.>"});
  const std::string subject = prefix_ + ".js.held";
  admin_->put(subject, "held");
  const std::string url = "nats://127.0.0.1:" + std::to_string(port_);
  HeldDelivery held;  // outlives the client, whose reading thread calls it
  auto client = std::make_shared<nats::NatsClient>();
  ASSERT_EQ(natsConnection_ConnectTo(&client->nc, url.c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_JetStream(&client->js, client->nc, nullptr), NATS_OK);
  natsSubscription* other = nullptr;
  ASSERT_EQ(natsConnection_SubscribeSync(&other, client->nc, (prefix_ + ".other").c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_FlushTimeout(client->nc, 5000), NATS_OK);
  const nats::StartPoint earliest{nats::StartPoint::Policy::All};
  ASSERT_TRUE(nats::create_consumer(client->js, s, "quorvantel-held", subject, earliest).ok());
  natsConn_setFilterWithClosure(client->nc, &HeldDelivery::filter, &held);

  auto [feed, sender] = make_feed();
  auto control = std::make_shared<nats::FeedControl>();
  nats::StreamFeedPlan plan{
      client, s, subject, "quorvantel-held", earliest, std::make_shared<std::atomic<std::int64_t>>(-1)};
  std::jthread loop([&, plan = std::move(plan), sender = std::move(sender)](std::stop_token st) mutable {
    nats::stream_feed_loop(std::move(st), std::move(plan), std::move(sender), control);
  });
  held.wait_inside();
  control->stop.cancel();
  loop.join();
  held.release();

  publish_core(port_, prefix_ + ".other", "after");
  natsMsg* m = nullptr;
  ASSERT_EQ(natsSubscription_NextMsg(&m, other, 10000), NATS_OK) << "the reading thread did not go on";
  EXPECT_EQ(std::string(natsMsg_GetData(m), static_cast<std::size_t>(natsMsg_GetDataLength(m))), "after");
  natsMsg_Destroy(m);
  natsSubscription_Destroy(other);
}

}  // namespace
