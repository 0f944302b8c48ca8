// The RabbitMQ back end against a real node on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <memory>

#include "qv/broker-rabbit/rabbit.h"
#include "qv/brokers/messages.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"
#include "rabbit_node.h"

namespace qv::brokers::rabbit {
namespace {

using rabbittest::Outgoing;
using rabbittest::Publisher;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new rabbittest::NodeEnv);

std::string said(const AppError& e) {
  if (const auto* c = std::get_if<AppError::Connection>(&e.value)) return c->message;
  if (const auto* i = std::get_if<AppError::Internal>(&e.value)) return i->message;
  if (const auto* t = std::get_if<AppError::Tunnel>(&e.value)) return t->message;
  return "?";
}

std::vector<std::string> bodies(const std::vector<BrokerMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.body.value_or("<none>"));
  return out;
}

// A loopback port that takes connections into its backlog and never answers.
struct SilentListener {
  int fd = -1;
  std::uint16_t port = 0;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

class RabbitConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = rabbittest::node();
    if (!node_) GTEST_SKIP() << rabbittest::kMissing;
    runtime_.start();
    publisher_ = std::make_unique<Publisher>(*node_);
    queue_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    publisher_->fresh_queue(queue_);
  }
  void TearDown() override {
    publisher_.reset();
    runtime_.stop();
  }

  std::shared_ptr<BrokerConfig> config(std::vector<Endpoint> endpoints = {}) {
    auto c = std::make_shared<BrokerConfig>();
    c->kind = BrokerKind::Rabbit;
    c->endpoints = endpoints.empty() ? std::vector<Endpoint>{{"127.0.0.1", node_->port()}} : std::move(endpoints);
    c->username = node_->fact("RQ_USER");
    return c;
  }
  BrokerConnectParams params(std::shared_ptr<BrokerConfig> c, std::optional<std::string> password = std::nullopt) {
    BrokerConnectParams p;
    p.config = std::move(c);
    p.password = secrets::SecretText(password.value_or(node_->fact("RQ_PASSWORD")));
    p.connect_timeout = std::chrono::seconds(20);
    return p;
  }
  Result<std::unique_ptr<BrokerConnection>, AppError> connect(const BrokerConnectParams& p,
                                                              RabbitOptions options = {}) {
    auto driver = make_rabbit_broker_driver(runtime_, options);
    return qvtest::run_on(runtime_, driver->connect_broker(p, std::nullopt));
  }
  std::unique_ptr<BrokerConnection> open(RabbitOptions options = {}) {
    auto c = connect(params(config()), options);
    if (!c) ADD_FAILURE() << said(c.error());
    return c ? std::move(*c) : nullptr;
  }
  void fill(int n) {
    for (int i = 1; i <= n; ++i) publisher_->publish(queue_, Outgoing{.body = "m" + std::to_string(i)});
    ASSERT_EQ(publisher_->depth(queue_), static_cast<std::uint32_t>(n));
  }
  Result<std::vector<BrokerMessage>, AppError> get(BrokerConnection& c, std::uint32_t count,
                                                   std::optional<std::string> queue = std::nullopt) {
    return qvtest::run_on(runtime_, c.get(ObjectPath{{queue.value_or(queue_)}}, count));
  }

  rabbittest::Node* node_ = nullptr;
  rt::Runtime runtime_;
  std::unique_ptr<Publisher> publisher_;
  std::string queue_;
};

TEST_F(RabbitConnectionTest, GetWithoutPeekTakesOneMessageOff) {
  fill(3);
  auto c = open();
  ASSERT_TRUE(c);
  auto got = get(*c, 0);
  ASSERT_TRUE(got) << said(got.error());
  EXPECT_EQ(bodies(*got), std::vector<std::string>{"m1"});
  EXPECT_EQ(publisher_->depth(queue_), 2u);
  EXPECT_EQ(bodies(*get(*c, 0)), std::vector<std::string>{"m2"});
  EXPECT_EQ(publisher_->depth(queue_), 1u);
}

TEST_F(RabbitConnectionTest, PeekAnswersWhatIsThereInOrderAndPutsItAllBack) {
  fill(2);
  auto c = open();
  ASSERT_TRUE(c);
  auto peeked = get(*c, 3);
  ASSERT_TRUE(peeked) << said(peeked.error());
  EXPECT_EQ(bodies(*peeked), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(publisher_->depth(queue_), 2u);
  // Put back in place: a later take still starts at the first.
  EXPECT_EQ(bodies(*get(*c, 0)), std::vector<std::string>{"m1"});
}

// The memory alarm blocks the connections that publish; a take and a peek
// publish nothing, so both go on, on a connection opened before the alarm
// and on one opened during it, and the peek's messages are back in place.
TEST_F(RabbitConnectionTest, TakesAndPeeksGoOnWhileTheMemoryAlarmBlocksPublishers) {
  fill(3);
  auto before = open();
  ASSERT_TRUE(before);
  ASSERT_TRUE(node_->memory_alarm(true));
  struct Clear {
    rabbittest::Node* node;
    ~Clear() { EXPECT_TRUE(node->memory_alarm(false)); }
  } clear{node_};
  auto peeked = get(*before, 3);
  ASSERT_TRUE(peeked) << said(peeked.error());
  EXPECT_EQ(bodies(*peeked), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(publisher_->depth(queue_), 3u);
  auto taken = get(*before, 0);
  ASSERT_TRUE(taken) << said(taken.error());
  EXPECT_EQ(bodies(*taken), std::vector<std::string>{"m1"});
  auto during = open();
  ASSERT_TRUE(during);
  auto next = get(*during, 0);
  ASSERT_TRUE(next) << said(next.error());
  EXPECT_EQ(bodies(*next), std::vector<std::string>{"m2"});
  EXPECT_EQ(publisher_->depth(queue_), 1u);
}

// A quorum queue counts a message put back as a delivery and drops it past
// its limit: a peek that put messages back would take them off in the end.
// It is refused before anything is delivered; a get still takes one.
TEST_F(RabbitConnectionTest, APeekTakesNothingOffAQueueThatCountsDeliveries) {
  publisher_->fresh_quorum_queue(queue_, 0);
  fill(2);
  auto c = open();
  ASSERT_TRUE(c);
  for (int i = 0; i < 3; ++i) {
    auto peeked = get(*c, 2);
    ASSERT_FALSE(peeked);
    EXPECT_NE(said(peeked.error())
                  .find("this queue counts every delivery of a message and drops or dead-letters one delivered too "
                        "often, so a message looked at and put back would have used one up: it is not peeked. Use "
                        "get to take one"),
              std::string::npos)
        << said(peeked.error());
  }
  EXPECT_EQ(publisher_->depth(queue_), 2u);
  // The connection goes on, and the first message is the first taken, never
  // delivered before.
  auto got = get(*c, 0);
  ASSERT_TRUE(got) << said(got.error());
  EXPECT_EQ(bodies(*got), std::vector<std::string>{"m1"});
  ASSERT_EQ(got->size(), 1u);
  for (const auto& [name, value] : (*got)[0].headers)
    if (name == "x-delivery-count") EXPECT_EQ(value, "0");
  EXPECT_EQ(publisher_->depth(queue_), 1u);
}

// An auto-delete queue nobody has consumed from yet is deleted, with all it
// holds, as its first consumer goes: a consumer made only to look would be
// that one. Durable or not, the peek answers and the queue stays as it was.
TEST_F(RabbitConnectionTest, APeekLeavesAQueueDeletedWithItsLastConsumerInPlace) {
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    publisher_->fresh_queue(queue_, durable, /*auto_delete=*/true);
    fill(2);
    auto c = open();
    ASSERT_TRUE(c);
    auto peeked = get(*c, 2);
    ASSERT_TRUE(peeked) << said(peeked.error());
    EXPECT_EQ(bodies(*peeked), (std::vector<std::string>{"m1", "m2"}));
    qvtest::run_on(runtime_, c->close());
    EXPECT_EQ(publisher_->depth(queue_), 2u);
  }
}

// Credentials that may read the queue and not configure it are not told
// whether it goes with its last consumer: a queue nobody consumes from is not
// peeked then, and stays as it was.
TEST_F(RabbitConnectionTest, AReaderThatMayNotConfigureAQueueNobodyConsumesFromDoesNotPeekIt) {
  publisher_->fresh_queue(queue_, /*durable=*/false, /*auto_delete=*/true);
  fill(2);
  auto c = config();
  c->username = node_->fact("RQ_READER_USER");
  auto reader = connect(params(c, node_->fact("RQ_READER_PASSWORD")));
  ASSERT_TRUE(reader) << said(reader.error());
  auto peeked = get(**reader, 2);
  ASSERT_FALSE(peeked);
  EXPECT_NE(said(peeked.error())
                .find("nobody consumes from this queue, and whether the server deletes it as its last consumer goes "
                      "cannot be asked without the right to configure it"),
            std::string::npos)
      << said(peeked.error());
  qvtest::run_on(runtime_, (*reader)->close());
  EXPECT_EQ(publisher_->depth(queue_), 2u);
}

TEST_F(RabbitConnectionTest, AnEmptyQueueAnswersNothing) {
  auto c = open();
  ASSERT_TRUE(c);
  for (std::uint32_t count : {0u, 1u, 5u}) {
    auto got = get(*c, count);
    ASSERT_TRUE(got) << said(got.error());
    EXPECT_TRUE(got->empty());
  }
}

TEST_F(RabbitConnectionTest, RefusedReadsAreWordedAndTheConnectionGoesOn) {
  fill(1);
  auto c = open();
  ASSERT_TRUE(c);
  auto missing = get(*c, 0, "no-such-queue");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::internal("this virtual host has no queue of that name"));
  for (const auto& path : {ObjectPath{{"a", "b"}}, ObjectPath{{""}}}) {
    auto bad = qvtest::run_on(runtime_, c->get(path, 0));
    ASSERT_FALSE(bad);
    EXPECT_EQ(said(bad.error()),
              "an AMQP queue is one name, and the virtual host is on the connection rather than in it");
  }
  EXPECT_FALSE(c->is_closed());
  EXPECT_EQ(bodies(*get(*c, 0)), std::vector<std::string>{"m1"});

  auto cfg = config();
  cfg->username = node_->fact("RQ_LIMITED_USER");
  auto limited = connect(params(cfg, node_->fact("RQ_LIMITED_PASSWORD")));
  ASSERT_TRUE(limited) << said(limited.error());
  fill(1);
  auto refused = get(**limited, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::internal("these credentials may not read that queue on this virtual host"));
  EXPECT_EQ(publisher_->depth(queue_), 1u);
}

TEST_F(RabbitConnectionTest, AMessageCarriesItsStampKeyHeadersAndTag) {
  publisher_->bind_fanout(queue_);
  publisher_->publish(queue_, Outgoing{.body = "stamped", .timestamp = 1700000000, .with_headers = true});
  publisher_->publish(queue_, Outgoing{.body = "", .exchange = "amq.fanout"});
  ASSERT_EQ(publisher_->depth(queue_), 2u);
  auto c = open();
  ASSERT_TRUE(c);
  auto got = get(*c, 2);
  ASSERT_TRUE(got) << said(got.error());
  ASSERT_EQ(got->size(), 2u);
  const BrokerMessage& first = (*got)[0];
  EXPECT_EQ(first.timestamp_ms, 1700000000000);
  EXPECT_EQ(first.key, queue_);
  EXPECT_EQ(first.headers, rabbittest::expected_headers());
  EXPECT_EQ(first.body, "stamped");
  const BrokerMessage& second = (*got)[1];
  EXPECT_EQ(second.timestamp_ms, std::nullopt);
  EXPECT_EQ(second.key, std::string());  // present and empty
  EXPECT_TRUE(second.headers.empty());
  EXPECT_EQ(second.body, std::string());
  const auto* t1 = std::get_if<MessagePosition::Delivery>(&first.position.value);
  const auto* t2 = std::get_if<MessagePosition::Delivery>(&second.position.value);
  ASSERT_TRUE(t1 && t2);
  EXPECT_LT(t1->tag, t2->tag);
}

TEST_F(RabbitConnectionTest, APeekStopsAtTheFeedsByteBudgetAndStillPutsBackWhatItRead) {
  const std::string big(kFeedByteBudget / 2 + 1, 'x');
  for (int i = 0; i < 3; ++i) publisher_->publish(queue_, Outgoing{.body = big});
  ASSERT_EQ(publisher_->depth(queue_), 3u);
  auto c = open();
  ASSERT_TRUE(c);
  auto peeked = get(*c, 3);
  ASSERT_TRUE(peeked) << said(peeked.error());
  EXPECT_EQ(peeked->size(), 1u);
  EXPECT_EQ(publisher_->depth(queue_), 3u);
}

TEST_F(RabbitConnectionTest, TheRefusedOperationsSayWhyThenThatTheConnectionIsClosed) {
  auto c = open();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->capabilities(), (BrokerCapabilities{{BrokerDuty::Read}, false}));
  auto refusals = [&] {
    std::vector<std::string> out;
    auto s = qvtest::run_on(runtime_, c->subscribe(FeedStart{}, SubscriptionId{"s"}, ObjectPath{{queue_}}));
    out.push_back(s ? "fed" : said(s.error()));
    auto l = qvtest::run_on(runtime_, c->lag(SubscriptionId{"s"}));
    out.push_back(l ? "lag" : said(l.error()));
    auto ch = qvtest::run_on(runtime_, c->children(ObjectPath{}));
    out.push_back(ch ? "children" : said(ch.error()));
    return out;
  };
  EXPECT_EQ(refusals(), (std::vector<std::string>{
                            "a queue is consumed rather than tailed: reading it takes the messages off. Use get to "
                            "take one, or get --peek to look at the next one and put it back",
                            "a queue has a depth rather than a lag: everything in it is still there to be taken, so "
                            "there is no end for a reader to be behind",
                            "AMQP has no way to list what a server holds: every verb it has takes a name you already "
                            "know. Exchanges, queues and bindings are listed by the management API, which is another "
                            "port and another login"}));
  EXPECT_TRUE(qvtest::run_on(runtime_, c->feeds()).empty());
  qvtest::run_on(runtime_, c->unsubscribe(SubscriptionId{"any"}));
  EXPECT_FALSE(c->is_closed());

  qvtest::run_on(runtime_, c->close());
  qvtest::run_on(runtime_, c->close());  // the second finds nothing
  EXPECT_TRUE(c->is_closed());
  const std::string closed(kClosedText);
  EXPECT_EQ(refusals(), (std::vector<std::string>{closed, closed, closed}));
  auto got = get(*c, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::internal(closed));
  EXPECT_TRUE(qvtest::run_on(runtime_, c->feeds()).empty());
}

TEST_F(RabbitConnectionTest, OpeningTriesTheEndpointsInOrderAndAnswersTheLastFailure) {
  const Endpoint good{"127.0.0.1", node_->port()};
  const qvtest::ClosedPort closed;
  const Endpoint refused{"127.0.0.1", closed.port};
  auto second_answers = connect(params(config({refused, good})));
  ASSERT_TRUE(second_answers) << said(second_answers.error());
  EXPECT_FALSE((*second_answers)->is_closed());

  auto wrong_password = connect(params(config({good}), "not the password"));
  ASSERT_FALSE(wrong_password);
  const AppError login_failure = wrong_password.error();
  const auto* c = std::get_if<AppError::Connection>(&login_failure.value);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->retriable);

  // No password: the user is sent with an empty one, and refused the same way.
  auto no_password = params(config({good}));
  no_password.password.reset();
  auto unknown = connect(no_password);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), login_failure);

  auto both_fail = connect(params(config({refused, good}), "not the password"));
  ASSERT_FALSE(both_fail);
  EXPECT_EQ(both_fail.error(), login_failure);

  auto cfg = config();
  cfg->virtual_host = "no-such-vhost";
  auto no_vhost = connect(params(cfg));
  ASSERT_FALSE(no_vhost);
  EXPECT_TRUE(std::holds_alternative<AppError::Connection>(no_vhost.error().value));

  cfg->virtual_host = node_->fact("RQ_OTHER_VHOST");
  EXPECT_TRUE(connect(params(cfg)));
}

TEST_F(RabbitConnectionTest, ASilentFirstAddressSpendsTheWholeTimeAllowed) {
  SilentListener silent;
  auto p = params(config({{"127.0.0.1", silent.port}, {"127.0.0.1", node_->port()}}));
  p.connect_timeout = std::chrono::seconds(1);
  auto c = connect(p);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), AppError::connection("no address on this connection answered within the timeout", true));

  auto none = connect(params(config({{"127.0.0.1", node_->port()}})));
  ASSERT_TRUE(none);
  auto empty = params(config());
  std::const_pointer_cast<BrokerConfig>(empty.config)->endpoints.clear();
  auto no_endpoint = connect(empty);
  ASSERT_FALSE(no_endpoint);
  EXPECT_EQ(no_endpoint.error(),
            AppError::connection("no address on this connection answered within the timeout", true));
}

TEST_F(RabbitConnectionTest, TlsChecksTheServersCertificate) {
  struct Case {
    std::string host;
    TlsMode tls;
    bool opens;
  };
  const Case cases[] = {
      {"localhost", TlsMode{TlsMode::Verify{node_->fact("RQ_CA_FILE")}}, true},
      {"127.0.0.1", TlsMode{TlsMode::Encrypt{}}, true},
      {"localhost", TlsMode{TlsMode::Verify{node_->fact("RQ_WRONG_CA_FILE")}}, false},
  };
  for (const auto& k : cases) {
    auto cfg = config({{k.host, node_->tls_port()}});
    cfg->tls = k.tls;
    auto c = connect(params(cfg));
    EXPECT_EQ(static_cast<bool>(c), k.opens) << k.host << (c ? "" : said(c.error()));
    if (!c && !k.opens) {
      const auto* e = std::get_if<AppError::Connection>(&c.error().value);
      ASSERT_TRUE(e);
      EXPECT_FALSE(e->retriable);
      EXPECT_EQ(e->message.rfind("the server's certificate was refused: invalid peer certificate", 0), 0u)
          << e->message;
    }
  }
}

TEST_F(RabbitConnectionTest, AJumpHostIsRefusedBeforeAnythingElse) {
  auto driver = make_rabbit_broker_driver(runtime_);
  auto c = qvtest::run_on(runtime_, driver->connect_broker(params(config()), Transport{}));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), AppError::tunnel("this build's AMQP client opens its own socket and cannot send a connection "
                                        "through a jump host"));
  EXPECT_EQ(driver->broker_capabilities(), (BrokerCapabilities{{BrokerDuty::Read}, false}));
}

TEST_F(RabbitConnectionTest, ASilentServerHoldsNeitherAGetNorACloseForEver) {
  RabbitOptions options;
  options.request_timeout = std::chrono::seconds(1);
  auto reading = open(options);
  auto closing = open(options);
  ASSERT_TRUE(reading && closing);
  ASSERT_TRUE(node_->pause());
  struct Resume {
    const rabbittest::Node* n;
    ~Resume() { n->resume(); }
  } resume{node_};

  auto got = get(*reading, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(said(got.error()).rfind("the broker refused this: ", 0), 0u) << said(got.error());
  // Out of step with the server, the connection is not used again.
  EXPECT_TRUE(reading->is_closed());
  qvtest::run_on(runtime_, reading->close());
  qvtest::run_on(runtime_, closing->close());
  EXPECT_TRUE(closing->is_closed());
}

TEST_F(RabbitConnectionTest, TheKeeperKeepsAnIdleConnectionAndNoticesTheServerClosingIt) {
  rt::FakeClock clock;
  RabbitOptions options;
  options.clock = &clock;
  auto c = open(options);
  ASSERT_TRUE(c);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Three minutes idle, serviced every 20 s.
  for (int i = 0; i < 9; ++i) {
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  fill(1);
  EXPECT_EQ(bodies(*get(*c, 0)), std::vector<std::string>{"m1"});

  ASSERT_TRUE(node_->close_connections());
  // The server's close reaches the socket in its own time; each pass of the
  // keeper reads what has come.
  for (int i = 0; i < 10000 && !c->is_closed(); ++i) {
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  EXPECT_TRUE(c->is_closed());
  auto got = get(*c, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::internal(std::string(kClosedText)));
  qvtest::run_on(runtime_, c->close());
}

}  // namespace
}  // namespace qv::brokers::rabbit
