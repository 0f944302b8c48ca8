// The broker commands through the dispatcher: a real local store and vault in
// a temp folder, the registry of open broker connections over a driver table
// whose drivers hand out scripted connections, and window channels the test
// drains.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "feed_channel.h"
#include "memory_vault.h"
#include "qv/brokers/testing/fake_broker.h"
#include "qv/commands/brokers.h"
#include "qv/commands/dispatcher.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/store/brokers.h"
#include "qv/store/store.h"
#include "qv/testing/run_on.h"

using namespace qv;
using namespace qv::commands;
using namespace std::chrono_literals;
using qv::brokers::testing::FakeBrokerConnection;
using qv::commands::testing::FeedWindow;

namespace {

// A driver whose connections are scripted; remembers what each connect was
// given and the connections it made.
struct ScriptedDriver final : brokers::BrokerDriver {
  BrokerKind k;
  brokers::BrokerCapabilities caps;
  mutable std::mutex m;
  mutable std::vector<std::optional<std::string>> passwords;
  mutable std::vector<std::chrono::milliseconds> bounds;
  mutable std::vector<FakeBrokerConnection*> made;
  mutable std::optional<AppError> refuse;

  ScriptedDriver(BrokerKind kind, brokers::BrokerCapabilities c) : k(kind), caps(std::move(c)) {}
  BrokerKind kind() const override { return k; }
  brokers::BrokerCapabilities broker_capabilities() const override { return caps; }
  brokers::Answer<std::unique_ptr<brokers::BrokerConnection>> connect_broker(
      const brokers::BrokerConnectParams& p, std::optional<brokers::Transport>) const override {
    std::unique_ptr<brokers::BrokerConnection> out;
    {
      std::lock_guard l(m);
      passwords.push_back(p.password ? std::optional<std::string>(std::string(p.password->view())) : std::nullopt);
      bounds.push_back(p.connect_timeout);
      if (refuse) co_return err(*refuse);
      auto c = std::make_unique<FakeBrokerConnection>(caps);
      made.push_back(c.get());
      out = std::move(c);
    }
    co_return std::move(out);
  }
  std::size_t connects() const {
    std::lock_guard l(m);
    return passwords.size();
  }
};

brokers::BrokerCapabilities rabbit_caps() { return brokers::kind_capabilities(BrokerKind::Rabbit); }

struct BrokerCommands : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{4, 4}};
  Dispatcher d{runtime};
  std::filesystem::path folder;
  store::StoreHandle store;
  std::shared_ptr<commands::testing::MemoryVault> memory = std::make_shared<commands::testing::MemoryVault>();
  std::optional<secrets::SecretsHandle> vault;
  std::shared_ptr<ScriptedDriver> kafka =
      std::make_shared<ScriptedDriver>(BrokerKind::Kafka, brokers::kind_capabilities(BrokerKind::Kafka));
  std::shared_ptr<ScriptedDriver> rabbit = std::make_shared<ScriptedDriver>(BrokerKind::Rabbit, rabbit_caps());
  std::shared_ptr<ScriptedDriver> nats =
      std::make_shared<ScriptedDriver>(BrokerKind::Nats, brokers::BrokerCapabilities{{}, true});
  std::shared_ptr<brokers::BrokerRegistry> registry;
  std::vector<std::shared_ptr<FeedWindow>> windows;

  void SetUp() override {
    runtime.start();
    folder = commands::testing::fresh_test_folder("qv-brokers-");
    auto opened = store::Store::open(folder);
    ASSERT_TRUE(opened);
    store = *opened;
    vault = start_vault();
    auto table = std::make_shared<brokers::BrokerDriverTable>();
    table->install(kafka);
    table->install(rabbit);
    table->install(nats);
    registry = std::make_shared<brokers::BrokerRegistry>(table);
    register_brokers(d, BrokerServices{&runtime, store, folder, *vault, registry, &rt::system_clock()});
  }
  // The vault as the program starts it: here the platform store, and it is `memory`.
  virtual secrets::SecretsHandle start_vault() { return commands::testing::start_memory_vault(folder, memory); }
  void TearDown() override {
    if (auto ids = registry->open_ids())
      for (const auto& id : *ids) call("close_broker", R"({"connectionId":")" + id + "\"}");
    for (auto& w : windows) w->go_away();
    for (auto& w : windows) w->wait_for_end();
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  shell::CallAnswer call(const std::string& cmd, const std::string& args,
                         std::shared_ptr<FeedWindow> window = nullptr) {
    auto parsed = parse_json(args);
    EXPECT_TRUE(parsed) << args;
    Json a = parsed ? *parsed : Json::object();
    shell::ChannelOpener opener;
    if (window) {
      a.set("onMessage", *parse_json(R"({"$channel":1})"));
      opener = shell::ChannelOpener([window](std::uint64_t) -> std::shared_ptr<shell::Channel> { return window; });
    }
    std::promise<shell::CallAnswer> p;
    auto f = p.get_future();
    d.call(shell::CallContext{"main", cmd}, std::move(a), opener,
           [&](shell::CallAnswer r) { p.set_value(std::move(r)); });
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready) << cmd;
    return f.get();
  }
  Json ok(const std::string& cmd, const std::string& args, std::shared_ptr<FeedWindow> window = nullptr) {
    auto a = call(cmd, args, std::move(window));
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << cmd << " " << write_json(a.value) << a.refusal;
    return a.value;
  }
  std::string failure(const std::string& cmd, const std::string& args, std::shared_ptr<FeedWindow> window = nullptr) {
    auto a = call(cmd, args, std::move(window));
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Error) << cmd << a.refusal;
    return write_json(a.value);
  }
  std::shared_ptr<FeedWindow> window() {
    windows.push_back(std::make_shared<FeedWindow>());
    return windows.back();
  }

  // A draft of the kind; `extra` (members of an object, without braces)
  // replaces or adds fields.
  static std::string draft(const std::string& kind, const std::string& extra = "",
                           const std::string& endpoints = R"([{"host":"127.0.0.1","port":9092}])") {
    Json d = *parse_json(R"({"name":"orders cluster","kind":")" + kind + R"(","endpoints":)" + endpoints +
                         R"(,"virtualHost":"","username":"","production":false,"projectId":"default"})");
    Json more = *parse_json("{" + extra + "}");
    for (auto& [key, value] : more.as_object()) d.set(key, value);
    return write_json(d);
  }
  // Saves a draft; answers the stored id.
  std::string save(const std::string& draft_json,
                   const std::string& given = R"({"password":null,"registryPassword":null})") {
    Json stored = ok("save_broker", R"({"draft":)" + draft_json + R"(,"given":)" + given + "}");
    return stored.find("id") ? stored.find("id")->as_string() : std::string();
  }
  std::string open(const std::string& id) { return write_json(ok("open_broker", R"({"connectionId":")" + id + "\"}")); }
  FakeBrokerConnection& connection_of(const ScriptedDriver& drv, std::size_t i = 0) { return *drv.made.at(i); }
  std::string tail(const std::string& id, const std::string& line, std::shared_ptr<FeedWindow> w) {
    Json sub = ok("subscribe_feed", R"({"connectionId":")" + id + R"(","command":")" + line + "\"}", std::move(w));
    return sub.is_string() ? sub.as_string() : std::string();
  }
  static std::string last_end(FeedWindow& w) {
    auto all = w.all();
    if (all.empty()) return "";
    return write_json(*all.back().find("data"));
  }
  std::vector<std::string> endpoint_rows(const std::string& id) {
    auto g = store::lock_store(*store);
    auto st = g->prepare("SELECT ordinal, host FROM broker_endpoints WHERE broker_id = ?1 ORDER BY ordinal");
    EXPECT_TRUE(st);
    (void)st->bind(1, id);
    std::vector<std::string> rows;
    while (*st->step()) rows.push_back(std::to_string(*st->integer(0)) + " " + *st->text(1));
    return rows;
  }
};

brokers::BrokerMessage queued(std::uint64_t tag, std::string body) {
  brokers::BrokerMessage m;
  m.body = std::move(body);
  m.key = "orders";
  m.position.value = brokers::MessagePosition::Delivery{tag};
  return m;
}

}  // namespace

TEST(BrokerConnectBound, ZeroIsOneSecondAndTheCeilingIsFiveMinutes) {
  const std::pair<std::uint32_t, long> cases[] = {{0, 1},     {1, 1},     {10, 10},   {45, 45},
                                                  {300, 300}, {301, 300}, {1000, 300}};
  for (auto [secs, want] : cases) EXPECT_EQ(broker_connect_bound(secs).count(), want) << secs;
}

TEST_F(BrokerCommands, OpeningTwiceAnswersTheSameClientAndConnectsOnce) {
  std::string id = save(draft("kafka"));
  ASSERT_EQ(id.size(), 36u);
  std::string first = open(id);
  EXPECT_EQ(
      first,
      R"({"connectionId":")" + id +
          R"(","connectionName":"orders cluster","kind":"kafka","production":false,"slowConsumerDrops":false,"topology":true})");
  EXPECT_EQ(open(id), first);
  EXPECT_EQ(kafka->connects(), 1u);
  // No username: no password was read, none was sent; the default bound.
  EXPECT_EQ(kafka->passwords.at(0), std::nullopt);
  EXPECT_EQ(kafka->bounds.at(0), 10s);
}

TEST_F(BrokerCommands, WhatTheOpenAnswerSaysOfEachKind) {
  std::string r = save(draft("rabbit", R"("virtualHost":"/")", R"([{"host":"127.0.0.1","port":5672}])"));
  std::string n = save(draft("nats", "", R"([{"host":"127.0.0.1","port":4222}])"));
  EXPECT_NE(open(r).find(R"("slowConsumerDrops":false,"topology":false)"), std::string::npos);
  EXPECT_NE(open(n).find(R"("slowConsumerDrops":true,"topology":false)"), std::string::npos);
  // Nothing to list: an empty level, and the connection is never asked.
  connection_of(*nats).tree = {TreeNode{}};
  EXPECT_EQ(write_json(ok("broker_children", R"({"connectionId":")" + n + R"(","path":[]})")), "[]");
  EXPECT_EQ(write_json(ok("feed_lag", R"({"connectionId":")" + r + R"(","subscriptionId":"x"})")), "null");
}

TEST_F(BrokerCommands, AnUnknownOrUnopenableBrokerIsAConnectionFault) {
  EXPECT_EQ(failure("open_broker", R"({"connectionId":"nope"})"),
            R"({"kind":"Connection","data":{"message":"no broker with id nope","retriable":false}})");
  {
    auto g = store::lock_store(*store);
    ASSERT_TRUE(
        g->exec("INSERT INTO brokers (id, name, kind, virtual_host, username, production, project_id, "
                "tunnel_host, tunnel_port, tunnel_username, tunnel_auth, tunnel_key_path, host_key, "
                "registry_url, registry_username, tls, tls_ca_file) VALUES ('odd', 'odd', 'pulsar', '', '', 0, "
                "'default', '', 0, '', '', '', '', '', '', 'off', '')"));
  }
  EXPECT_EQ(
      failure("open_broker", R"({"connectionId":"odd"})"),
      R"({"kind":"Connection","data":{"message":"broker odd needs a client this build does not have","retriable":false}})");
  EXPECT_EQ(kafka->connects(), 0u);
  EXPECT_EQ(registry->open_ids()->size(), 0u);
}

TEST_F(BrokerCommands, AJumpHostIsRefusedBeforeAnythingIsOpened) {
  BrokerConfig c;
  c.id.value = "tunnelled";
  c.name = "t";
  c.endpoints = {{"127.0.0.1", 9092}};
  c.project_id.value = "default";
  c.tunnel = TunnelConfig{"jump", 22, "me", TunnelAuth{TunnelAuth::Agent{}}};
  ASSERT_TRUE(store::save_broker_row(*store, c));
  EXPECT_EQ(failure("open_broker", R"({"connectionId":"tunnelled"})"),
            R"({"kind":"Tunnel","data":{"message":"no broker client in this build can be sent through a jump host"}})");
  EXPECT_EQ(kafka->connects(), 0u);
}

TEST_F(BrokerCommands, TheStoredPasswordOpensABrokerWithAUser) {
  std::string id = save(draft("rabbit", R"("virtualHost":"/","username":"guest")", R"([{"host":"h","port":5672}])"),
                        R"({"password":"s3cret","registryPassword":null})");
  EXPECT_EQ(memory->get("conn:" + id), "s3cret");
  open(id);
  EXPECT_EQ(rabbit->passwords.at(0), "s3cret");
}

TEST_F(BrokerCommands, ATailAnswersWhileSilentAndUnsubscribingEndsIt) {
  std::string id = save(draft("kafka"));
  open(id);
  auto w = window();
  std::string sub = tail(id, "tail orders --from earliest", w);
  ASSERT_EQ(sub.size(), 36u);
  auto& conn = connection_of(*kafka);
  EXPECT_TRUE(std::holds_alternative<brokers::FeedStart::Earliest>(conn.last_start->value));
  EXPECT_EQ(w->sent(), 0u);
  conn.set_lag(SubscriptionId{sub}, 9007199254740993ull);
  EXPECT_EQ(write_json(ok("feed_lag", R"({"connectionId":")" + id + R"(","subscriptionId":")" + sub + "\"}")),
            R"("9007199254740993")");
  const std::string args = R"({"connectionId":")" + id + R"(","subscriptionId":")" + sub + "\"}";
  EXPECT_EQ(write_json(ok("unsubscribe_feed", args)), "null");
  ASSERT_TRUE(w->wait_for_end());
  EXPECT_EQ(last_end(*w), R"({"subscriptionId":")" + sub + R"(","stop":"unsubscribed","error":null})");
  // The second asks nothing of the connection.
  EXPECT_EQ(write_json(ok("unsubscribe_feed", args)), "null");
  EXPECT_EQ(conn.unsubscribe_calls(), 1);
  EXPECT_EQ(write_json(ok("unsubscribe_feed", R"({"connectionId":"not-open","subscriptionId":"x"})")), "null");
}

TEST_F(BrokerCommands, MessagesOfATailArriveInItsChunks) {
  std::string id = save(draft("kafka"));
  open(id);
  auto w = window();
  std::string sub = tail(id, "tail orders --partition +007", w);
  auto& conn = connection_of(*kafka);
  auto sender = conn.sender(SubscriptionId{sub});
  ASSERT_TRUE(sender);
  for (std::uint64_t i = 0; i < 64; ++i) {
    brokers::BrokerMessage m;
    m.body = "{\"n\":" + std::to_string(i) + "}";
    m.timestamp_ms = -5;
    m.position.value = brokers::MessagePosition::Partitioned{7, i};
    brokers::FeedItem item(std::move(m));
    ASSERT_TRUE(sender->try_push(item));
  }
  ASSERT_TRUE(w->wait_for(1));
  Json chunk = w->all().at(0);
  EXPECT_EQ(chunk.find("feed")->as_string(), "messages");
  EXPECT_EQ(chunk.find("data")->find("subscriptionId")->as_string(), sub);
  const auto& messages = chunk.find("data")->find("messages")->as_array();
  ASSERT_EQ(messages.size(), 64u);
  EXPECT_EQ(
      write_json(messages[3]),
      R"({"position":{"at":"partitioned","partition":7,"offset":"3"},"timestampMs":"-5","key":null,"headers":[],"body":"{\"n\":3}","bodyBytes":7,"bodyTruncated":false,"encoding":{"kind":"plain"}})");
}

TEST_F(BrokerCommands, ClosingABrokerEndsEveryTailClosed) {
  std::string id = save(draft("kafka"));
  open(id);
  auto a = window(), b = window();
  std::string sa = tail(id, "tail orders", a), sb = tail(id, "tail payments", b);
  EXPECT_EQ(write_json(ok("close_broker", R"({"connectionId":")" + id + "\"}")), "null");
  ASSERT_TRUE(a->wait_for_end());
  ASSERT_TRUE(b->wait_for_end());
  EXPECT_EQ(last_end(*a), R"({"subscriptionId":")" + sa + R"(","stop":"closed","error":null})");
  EXPECT_EQ(last_end(*b), R"({"subscriptionId":")" + sb + R"(","stop":"closed","error":null})");
  EXPECT_EQ(failure("broker_children", R"({"connectionId":")" + id + R"(","path":[]})"),
            R"({"kind":"Internal","data":{"message":"this broker connection is not open"}})");
  EXPECT_EQ(write_json(ok("close_broker", R"({"connectionId":")" + id + "\"}")), "null");
}

TEST_F(BrokerCommands, ARefusedLineOpensNothing) {
  std::string id = save(draft("kafka"));
  open(id);
  auto w = window();
  EXPECT_EQ(failure("subscribe_feed", R"({"connectionId":")" + id + R"(","command":"get q --count 101"})", w),
            R"({"kind":"Internal","data":{"message":"a count is a whole number from 1 to 100"}})");
  EXPECT_TRUE(w->ended());
  EXPECT_EQ(connection_of(*kafka).get_calls(), 0);
}

TEST_F(BrokerCommands, GetsTakePeekOrFindNothing) {
  std::string id = save(draft("rabbit", R"("virtualHost":"/")", R"([{"host":"h","port":5672}])"));
  open(id);
  auto& conn = connection_of(*rabbit);
  std::vector<brokers::BrokerMessage> queue{queued(1, "one"), queued(2, "two")};
  conn.on_get = [&](const ObjectPath& p, std::uint32_t count) -> Result<std::vector<brokers::BrokerMessage>, AppError> {
    EXPECT_EQ(p.value, std::vector<std::string>{"orders"});
    if (count == 0) {
      if (queue.empty()) return std::vector<brokers::BrokerMessage>{};
      auto first = queue.front();
      queue.erase(queue.begin());
      return std::vector<brokers::BrokerMessage>{first};
    }
    return std::vector<brokers::BrokerMessage>(queue.begin(),
                                               queue.begin() + std::min<std::size_t>(count, queue.size()));
  };
  struct Case {
    const char* line;
    std::size_t messages;
    const char* stop;
  };
  for (Case c : {Case{"get orders --peek --count 3", 2, "peeked"}, Case{"get orders", 1, "taken"},
                 Case{"get orders", 1, "taken"}, Case{"get orders", 0, "empty"}}) {
    SCOPED_TRACE(c.line);
    auto w = window();
    std::string sub = tail(id, c.line, w);
    ASSERT_TRUE(w->wait_for_end());
    auto all = w->all();
    ASSERT_EQ(all.size(), c.messages ? 2u : 1u);
    if (c.messages) EXPECT_EQ(all[0].find("data")->find("messages")->as_array().size(), c.messages);
    EXPECT_EQ(last_end(*w), R"({"subscriptionId":")" + sub + R"(","stop":")" + c.stop + R"(","error":null})");
  }
  // A get keeps nothing behind.
  EXPECT_EQ(registry->lock_broker_registry().value()->at(id).feed_records.size(), 0u);
}

TEST_F(BrokerCommands, AMessageTakenWhileTheBrokerClosesIsStillDelivered) {
  std::string id = save(draft("rabbit", R"("virtualHost":"/")", R"([{"host":"h","port":5672}])"));
  open(id);
  auto& conn = connection_of(*rabbit);
  // The close lands between the look-ups and the read: what the read took
  // off the queue must still reach the window.
  conn.on_get = [&](const ObjectPath&, std::uint32_t) -> Result<std::vector<brokers::BrokerMessage>, AppError> {
    auto g = registry->lock_broker_registry();
    (*g)->erase(id);
    return std::vector<brokers::BrokerMessage>{queued(1, "only copy")};
  };
  auto w = window();
  tail(id, "get orders", w);
  ASSERT_TRUE(w->wait_for_end());
  auto all = w->all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].find("data")->find("messages")->as_array().at(0).find("body")->as_string(), "only copy");
}

TEST_F(BrokerCommands, SavingRewritesTheAddressesAndSettlesTheSecrets) {
  std::string three = R"([{"host":"a","port":1},{"host":"b","port":2},{"host":"c","port":3}])";
  std::string id = save(
      draft("rabbit", R"("virtualHost":"/","username":"guest","registry":{"url":"https://r","username":"reg"})", three),
      R"({"password":"p1","registryPassword":"r1"})");
  EXPECT_EQ(endpoint_rows(id), (std::vector<std::string>{"0 a", "1 b", "2 c"}));
  EXPECT_EQ(memory->get("conn:" + id), "p1");
  EXPECT_EQ(memory->get("conn:" + id + ":registry"), "r1");
  const std::string with_id = R"("id":")" + id + "\",";
  auto edited = [&](const std::string& extra, const std::string& endpoints) {
    return draft("rabbit", with_id.substr(0, with_id.size() - 1) + "," + extra, endpoints);
  };
  // Two addresses; a null password keeps what is stored.
  save(edited(R"("virtualHost":"/","username":"guest","registry":{"url":"https://r","username":"reg"})",
              R"([{"host":"b","port":2},{"host":"c","port":3}])"));
  EXPECT_EQ(endpoint_rows(id), (std::vector<std::string>{"0 b", "1 c"}));
  EXPECT_EQ(memory->get("conn:" + id), "p1");
  // The registry removed erases its password; the username emptied erases
  // the broker's, even with a password given.
  save(edited(R"("virtualHost":"/","username":"")", R"([{"host":"b","port":2}])"),
       R"({"password":"ignored","registryPassword":null})");
  EXPECT_EQ(memory->get("conn:" + id), std::nullopt);
  EXPECT_EQ(memory->get("conn:" + id + ":registry"), std::nullopt);
  auto listed = ok("list_brokers", "{}");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(
      write_json(listed.as_array()[0]),
      R"({"id":")" + id +
          R"(","name":"orders cluster","kind":"rabbit","endpoints":[{"host":"b","port":2}],"virtualHost":"/","username":"","production":false,"projectId":"default","registry":null,"tls":{"mode":"off"}})");
}

TEST_F(BrokerCommands, ANewBrokerForgetsNothing) {
  save(draft("kafka"));
  for (const auto& entry : memory->take_log()) EXPECT_NE(entry.rfind("delete ", 0), 0u) << entry;
}

TEST_F(BrokerCommands, ListingSortsByNameInByteOrder) {
  EXPECT_EQ(write_json(ok("list_brokers", "{}")), "[]");
  auto named = [&](const std::string& name) {
    std::string d = draft("kafka");
    d.replace(d.find("orders cluster"), 14, name);
    return save(d);
  };
  named("a");
  named("B");
  auto listed = ok("list_brokers", "{}");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(listed.as_array()[0].find("name")->as_string(), "B");
  EXPECT_EQ(listed.as_array()[1].find("name")->as_string(), "a");
}

TEST_F(BrokerCommands, DeletingAnOpenBrokerEndsItsTailBeforeTheRowGoes) {
  std::string id = save(draft("kafka", R"("username":"","registry":{"url":"http://r","username":"u"})"),
                        R"({"password":null,"registryPassword":"r"})");
  open(id);
  auto w = window();
  std::string sub = tail(id, "tail orders", w);
  bool row_at_close = false;
  connection_of(*kafka).on_close = [&] {
    auto row = store::read_broker_row(*store, id);
    row_at_close = row && row->state == store::BrokerRow::State::Found;
  };
  EXPECT_EQ(write_json(ok("delete_broker", R"({"connectionId":")" + id + "\"}")), "null");
  EXPECT_TRUE(row_at_close);
  ASSERT_TRUE(w->wait_for_end());
  EXPECT_EQ(last_end(*w), R"({"subscriptionId":")" + sub + R"(","stop":"closed","error":null})");
  EXPECT_EQ(memory->get("conn:" + id + ":registry"), std::nullopt);
  EXPECT_EQ(write_json(ok("list_brokers", "{}")), "[]");
  EXPECT_TRUE(endpoint_rows(id).empty());
  EXPECT_EQ(write_json(ok("delete_broker", R"({"connectionId":"never-was"})")), "null");
}

// The vault refuses the delete (it is locked): the broker stays as it was,
// its client open and its feed running, until the vault is opened again.
TEST_F(BrokerCommands, DeletingOnALockedVaultKeepsTheClientItsFeedsAndTheRow) {
  std::string id = save(draft("kafka", R"("username":"clerk")"), R"({"password":"p","registryPassword":null})");
  open(id);
  auto w = window();
  std::string sub = tail(id, "tail orders", w);
  // A file vault made in place of the platform store, then locked from the settings window.
  ASSERT_TRUE(secrets::unlock_secrets(*vault, secrets::SecretText("master"), secrets::VaultCosts{64, 1, 1}).ok());
  secrets::lock_secrets(*vault);
  EXPECT_EQ(
      failure("delete_broker", R"({"connectionId":")" + id + "\"}"),
      R"({"kind":"Secrets","data":{"message":"secrets are locked: the secrets were locked from the settings window","locked":true}})");
  EXPECT_EQ(connection_of(*kafka).close_calls(), 0);
  EXPECT_EQ(registry->open_ids().value(), std::vector<std::string>{id});
  EXPECT_FALSE(w->ended());
  EXPECT_EQ(ok("list_brokers", "{}").as_array().size(), 1u);
  EXPECT_EQ(endpoint_rows(id).size(), 1u);

  ASSERT_TRUE(secrets::unlock_secrets(*vault, secrets::SecretText("master"), secrets::VaultCosts{64, 1, 1}).ok());
  EXPECT_EQ(write_json(ok("delete_broker", R"({"connectionId":")" + id + "\"}")), "null");
  ASSERT_TRUE(w->wait_for_end());
  EXPECT_EQ(last_end(*w), R"({"subscriptionId":")" + sub + R"(","stop":"closed","error":null})");
  EXPECT_EQ(write_json(ok("list_brokers", "{}")), "[]");
}

// A new broker whose password the locked vault refuses is not kept: the form
// still holds it without an id, so saved again once the vault is open it
// makes one row, not a second beside a first without its password.
TEST_F(BrokerCommands, ANewBrokerTheLockedVaultRefusesIsNotKept) {
  ASSERT_TRUE(secrets::unlock_secrets(*vault, secrets::SecretText("master"), secrets::VaultCosts{64, 1, 1}).ok());
  secrets::lock_secrets(*vault);
  const std::string args = R"({"draft":)" + draft("kafka", R"("username":"clerk")") +
                           R"(,"given":{"password":"p","registryPassword":null}})";
  EXPECT_EQ(
      failure("save_broker", args),
      R"({"kind":"Secrets","data":{"message":"secrets are locked: the secrets were locked from the settings window","locked":true}})");
  EXPECT_EQ(write_json(ok("list_brokers", "{}")), "[]");

  ASSERT_TRUE(secrets::unlock_secrets(*vault, secrets::SecretText("master"), secrets::VaultCosts{64, 1, 1}).ok());
  Json saved = ok("save_broker", args);
  auto listed = ok("list_brokers", "{}");
  ASSERT_EQ(listed.as_array().size(), 1u);
  const std::string id = listed.as_array()[0].find("id")->as_string();
  EXPECT_EQ(saved.find("id")->as_string(), id);
  auto kept = secrets::read_secret(*vault, "conn:" + id);
  ASSERT_TRUE(kept.ok() && kept->has_value());
  EXPECT_EQ((*kept)->view(), "p");
}

// A machine with no Secret Service and no vault made yet: nothing can be
// held, so a broker deletes.
struct BrokerCommandsWithNoStore : BrokerCommands {
  commands::testing::NoSessionBus no_bus;
  secrets::SecretsHandle start_vault() override {
    return secrets::SecretsHandle::start(secrets::SecretStorePreference::PlatformStore, folder);
  }
};

TEST_F(BrokerCommandsWithNoStore, ABrokerDeletesWithNoVaultMade) {
  std::string id = save(draft("kafka"));
  open(id);
  EXPECT_EQ(write_json(ok("delete_broker", R"({"connectionId":")" + id + "\"}")), "null");
  EXPECT_EQ(connection_of(*kafka).close_calls(), 1);
  EXPECT_EQ(write_json(ok("list_brokers", "{}")), "[]");
  EXPECT_FALSE(std::filesystem::exists(folder / "secrets.bin"));
}

// With no store at all an edited broker saves: the slots its shape does not
// use can hold nothing, so there is nothing to forget. A typed password still
// needs the vault and asks for it, marked locked; the row is kept as written.
TEST_F(BrokerCommandsWithNoStore, AnEditedBrokerSavesWithNoVaultMadeAndATypedPasswordAsksForOne) {
  std::string id = save(draft("kafka"));
  const std::string with_id = R"("id":")" + id + "\",";
  Json renamed = ok("save_broker", R"({"draft":)" + draft("kafka", with_id + R"("name":"renamed")") +
                                       R"(,"given":{"password":null,"registryPassword":null}})");
  EXPECT_EQ(renamed.find("name") ? renamed.find("name")->as_string() : "", "renamed");

  EXPECT_EQ(
      failure("save_broker", R"({"draft":)" + draft("kafka", with_id + R"("username":"clerk")") +
                                 R"(,"given":{"password":"p","registryPassword":null}})"),
      R"({"kind":"Secrets","data":{"message":"secrets are locked: the platform secret store is unavailable: there is no session bus","locked":true}})");
  auto listed = ok("list_brokers", "{}");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("username")->as_string(), "clerk");
  EXPECT_FALSE(std::filesystem::exists(folder / "secrets.bin"));
}

TEST_F(BrokerCommands, ATestSendsAStoredPasswordOnlyToTheRowsOwnDestination) {
  std::string id = save(draft("rabbit", R"("virtualHost":"/","username":"guest")", R"([{"host":"h","port":5672}])"),
                        R"({"password":"stored","registryPassword":null})");
  auto test = [&](const std::string& extra, const std::string& endpoints, const std::string& given) {
    std::string d = draft("rabbit", extra, endpoints);
    EXPECT_EQ(write_json(ok("test_broker", R"({"draft":)" + d + R"(,"given":)" + given + "}")), "null");
    std::lock_guard l(rabbit->m);
    return rabbit->passwords.back();
  };
  const std::string none = R"({"password":null,"registryPassword":null})";
  const std::string named = R"("id":")" + id + "\",";
  const std::string here = R"([{"host":"h","port":5672}])";
  EXPECT_EQ(test(named + R"("virtualHost":"/","username":"guest")", here, none), "stored");
  // Another host, another user, another virtual host, encryption turned on:
  // no secret is read.
  EXPECT_EQ(test(named + R"("virtualHost":"/","username":"guest")", R"([{"host":"elsewhere","port":5672}])", none),
            std::nullopt);
  EXPECT_EQ(test(named + R"("virtualHost":"/","username":"admin")", here, none), std::nullopt);
  EXPECT_EQ(test(named + R"("virtualHost":"/other","username":"guest")", here, none), std::nullopt);
  EXPECT_EQ(test(named + R"("virtualHost":"/","username":"guest","tls":{"mode":"encrypt"})", here, none), std::nullopt);
  // A typed password, the empty one included, is sent as typed.
  EXPECT_EQ(test(named + R"("virtualHost":"/","username":"guest")", here, R"({"password":"","registryPassword":null})"),
            "");
  // A draft without an id never reaches the vault.
  EXPECT_EQ(test(R"("virtualHost":"/","username":"guest")", here, none), std::nullopt);
  // Nothing was kept open.
  for (auto* c : rabbit->made) EXPECT_EQ(c->close_calls(), 1);
  EXPECT_EQ(registry->open_ids()->size(), 0u);
}

TEST_F(BrokerCommands, TheRegistryAddressShapeRules) {
  struct Case {
    const char* registry;
    const char* tls;
    const char* refusal;  // null: passes
  };
  const Case cases[] = {
      {"https://", "off", nullptr},
      {"https://", "encrypt", nullptr},
      {"http://", "off", nullptr},
      {"http://h/a@b", "off", nullptr},
      {" https://x", "off", "a schema registry address has to begin with http:// or https://"},
      {"HTTPS://x", "off", "a schema registry address has to begin with http:// or https://"},
      {"   ", "off", "a schema registry needs an address"},
      {"http://u@h", "off",
       "a schema registry address cannot carry a password: it would be written to this machine's database"},
      {"http://u:p@h/x", "off",
       "a schema registry address cannot carry a password: it would be written to this machine's database"},
      {"http://h", "encrypt", "this connection is set to encrypt and its schema registry address says http://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry);
    std::string d = draft("kafka", std::string(R"("registry":{"url":")") + c.registry +
                                       R"(","username":""},"tls":{"mode":")" + c.tls + "\"}");
    auto a = call("test_broker", R"({"draft":)" + d + R"(,"given":{"password":null,"registryPassword":null}})");
    if (!c.refusal) {
      EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
    } else {
      EXPECT_EQ(write_json(a.value),
                std::string(R"({"kind":"Connection","data":{"message":")") + c.refusal + R"(","retriable":false}})");
    }
  }
  // The first rule wins: no address at all before a virtual host on Kafka.
  std::string d = draft("kafka", R"("virtualHost":"/")", "[]");
  EXPECT_EQ(
      failure("test_broker", R"({"draft":)" + d + R"(,"given":{"password":null,"registryPassword":null}})"),
      R"({"kind":"Connection","data":{"message":"this connection needs at least one broker address","retriable":false}})");
}

TEST_F(BrokerCommands, ATailOnABrokerThatIsNotOpenEndsItsChannel) {
  std::string id = save(draft("kafka"));
  auto w = window();
  EXPECT_EQ(failure("subscribe_feed", R"({"connectionId":")" + id + R"(","command":"tail orders"})", w),
            R"({"kind":"Internal","data":{"message":"this broker connection is not open"}})");
  EXPECT_TRUE(w->ended());
  EXPECT_EQ(w->sent(), 0u);
  // A source the broker refuses is its error, and the channel ends too.
  open(id);
  auto v = window();
  // The client went away under the registry's entry: subscribe refuses.
  qvtest::run_on(runtime, connection_of(*kafka).close());
  EXPECT_EQ(failure("subscribe_feed", R"({"connectionId":")" + id + R"(","command":"tail orders"})", v),
            R"({"kind":"Internal","data":{"message":"this broker connection is closed"}})");
  EXPECT_TRUE(v->ended());
}

// An unsubscribe and a close of the same broker at once: whichever takes the
// feed first names its end, and the end never reads as a failure nobody
// asked for. Both orders are fine; each round only checks the end it got.
TEST_F(BrokerCommands, AnUnsubscribeRacingACloseEndsTheFeedAsOneOfThemAsked) {
  std::string id = save(draft("kafka"));
  auto start = [&](const std::string& cmd, const std::string& args) {
    auto p = std::make_shared<std::promise<shell::CallAnswer>>();
    auto f = p->get_future();
    d.call(shell::CallContext{"main", cmd}, *parse_json(args), shell::ChannelOpener{},
           [p](shell::CallAnswer r) { p->set_value(std::move(r)); });
    return f;
  };
  for (int round = 0; round < 100; ++round) {
    open(id);
    auto w = window();
    std::string sub = tail(id, "tail orders", w);
    auto unsubscribed =
        start("unsubscribe_feed", R"({"connectionId":")" + id + R"(","subscriptionId":")" + sub + "\"}");
    auto closed = start("close_broker", R"({"connectionId":")" + id + "\"}");
    ASSERT_EQ(unsubscribed.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(closed.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(unsubscribed.get().kind, shell::CallAnswer::Kind::Ok);
    EXPECT_EQ(closed.get().kind, shell::CallAnswer::Kind::Ok);
    ASSERT_TRUE(w->wait_for_end());
    const std::string end = last_end(*w);
    EXPECT_TRUE(end == R"({"subscriptionId":")" + sub + R"(","stop":"unsubscribed","error":null})" ||
                end == R"({"subscriptionId":")" + sub + R"(","stop":"closed","error":null})")
        << "round " << round << ": " << end;
  }
}
