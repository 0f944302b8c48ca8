// The program's broker commands driven through qv-call as a window drives
// them: a Kafka cluster of mock brokers in a process of its own with a schema
// registry written here, a core NATS server, and a reader that stops while a
// topic's worth of messages waits.
#include <unistd.h>

#include <fstream>

#include "program_fixture.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/nats_server.h"
#if QV_HAVE_RABBIT_NODE
#include "rabbit_node.h"
#endif

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

const auto* const nats_env = ::testing::AddGlobalTestEnvironment(new qv::natstest::ServerEnv);
#if QV_HAVE_RABBIT_NODE
const auto* const rabbit_env = ::testing::AddGlobalTestEnvironment(new qv::rabbittest::NodeEnv);
#endif

// The mock cluster in its own process: the topics named, then what each line
// of `records` produces; ready once it printed "ready".
struct KafkaMock {
  TempDir dir;
  std::optional<Proc> proc;
  std::string bootstraps;

  KafkaMock(const std::string& topics, const std::vector<std::string>& records) {
    auto input = dir.path / "records.jsonl";
    {
      std::ofstream f(input);
      for (const auto& r : records) f << r << "\n";
    }
    proc.emplace(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec '" + std::string(QV_KAFKA_MOCK) + "' " + topics + " < '" + input.string() + "'"},
        std::map<std::string, std::string>{});
    bootstraps = proc->line();
    EXPECT_EQ(proc->line(), "ready") << proc->stderr_text();
  }
  ~KafkaMock() {
    if (proc) proc->signal(SIGTERM);
    if (proc) proc->wait();
  }
  // The bootstrap list as the draft's endpoints.
  Json endpoints() const {
    JsonArray out;
    std::size_t at = 0;
    while (at < bootstraps.size()) {
      auto comma = bootstraps.find(',', at);
      std::string one = bootstraps.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      auto colon = one.rfind(':');
      Json e = Json::object();
      e.push("host", Json(one.substr(0, colon)));
      e.push("port", Json(static_cast<unsigned>(std::stoul(one.substr(colon + 1)))));
      out.push_back(std::move(e));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    return Json(std::move(out));
  }
};

std::string mock_record(const std::string& topic, const std::string& value, int repeat = 1, int partition = 0) {
  Json r = Json::object();
  r.push("topic", Json(topic));
  r.push("partition", Json(partition));
  r.push("key", Json("k"));
  r.push("value", Json(value));
  r.push("repeat", Json(repeat));
  return write_json(r);
}

// A tail's channel as qv-call prints it: the chunks, then the end marker and
// the answer.
struct Tail {
  std::unique_ptr<Proc> proc;
  std::vector<Json> chunks;
  std::size_t messages = 0;
  std::string subscription;

  // Reads chunks until `n` messages have come; false when the channel
  // stopped first.
  bool read_messages(std::size_t n) {
    while (messages < n) {
      Json chunk;
      if (!next(chunk)) return false;
      if (chunk.find("feed")->as_string() != "messages") return false;
    }
    return true;
  }
  // The next chunk; false at the channel's end or the answer.
  bool next(Json& chunk) {
    std::string line = proc->line();
    auto parsed = parse_json(line);
    if (!parsed.ok()) return false;
    const Json* message = parsed->find("message");
    if (!message) return false;
    chunk = *message;
    chunks.push_back(chunk);
    const Json* data = chunk.find("data");
    subscription = data->find("subscriptionId")->as_string();
    if (const Json* list = data->find("messages")) messages += list->as_array().size();
    return true;
  }
  // Reads to the channel's end: the end chunk's data, then the answer.
  std::pair<std::string, std::string> finish() {
    std::string end;
    for (Json chunk; next(chunk);)
      if (chunk.find("feed")->as_string() == "ended") end = write_json(*chunk.find("data"));
    auto [status, lines] = Proc::rest(*proc);
    return {end, lines.empty() ? std::string() : lines.back()};
  }
};

class ProgramOnBrokers : public ProgramTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_program(""));
    unlock_secrets();
  }
  void TearDown() override {
    if (!program) return;
    ProgramTest::TearDown();
    // Nothing of a message, a header or a source name reaches the log.
    std::string log = home.log_text();
    for (const char* secret : {"first", "tail orders", "\"orders\"", "quiet-topic"})
      EXPECT_FALSE(contains(log, secret)) << secret;
  }

  std::string save(const std::string& kind, Json endpoints, Json registry = Json(), const std::string& vhost = "",
                   const std::string& user = "", const std::string& password = "") {
    Json draft = *parse_json(R"({"id":null,"name":"cluster","kind":")" + kind + R"(","virtualHost":")" + vhost +
                             R"(","username":")" + user + R"(","production":false,"projectId":"default"})");
    draft.set("endpoints", std::move(endpoints));
    draft.set("registry", std::move(registry));
    Json args = Json::object();
    args.push("draft", std::move(draft));
    Json given = *parse_json(R"({"password":null,"registryPassword":null})");
    if (!password.empty()) given.set("password", Json(password));
    args.push("given", std::move(given));
    auto [s, l] = home.call("save_broker", write_json(args));
    Json stored = answer_data(s, l);
    return stored.find("id") ? stored.find("id")->as_string() : std::string();
  }
  Json call_ok(const std::string& cmd, const std::string& args) {
    auto [s, l] = home.call(cmd, args);
    return answer_data(s, l);
  }
  Tail tail(const std::string& id, const std::string& line) {
    Tail t;
    t.proc = std::make_unique<Proc>(std::vector<std::string>{QV_CALL, "subscribe_feed",
                                                             R"({"connectionId":")" + id + R"(","command":")" + line +
                                                                 R"(","onMessage":"channel"})"},
                                    home.env());
    return t;
  }
  std::string args_of(const std::string& id, const std::string& sub) {
    return R"({"connectionId":")" + id + R"(","subscriptionId":")" + sub + "\"}";
  }
  // The program's resident memory now and at its peak, in KiB.
  long program_status_kib(const char* key) {
    std::ifstream f("/proc/" + std::to_string(program->pid()) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    return -1;
  }
};

constexpr const char* kRowSchema =
    R"({"type":"record","name":"Row","fields":[{"name":"id","type":"int"},{"name":"name","type":"string"}]})";

}  // namespace

TEST_F(ProgramOnBrokers, AKafkaTopicIsTailedAndDecodedThroughItsRegistry) {
  qv::testing::HttpPeer registry([](const PeerRequest& r) {
    PeerAnswer a;
    if (r.path != "/schemas/ids/2") {
      a.status = 404;
      return a;
    }
    Json doc = Json::object();
    doc.push("schema", Json(kRowSchema));
    a.pieces = {write_json(doc)};
    return a;
  });
  const std::string framed(
      "\x00\x00\x00\x00\x02\x02\x0A"
      "first",
      12);
  KafkaMock mock("orders quiet-topic", {mock_record("orders", "plain body", 64), mock_record("orders", framed)});
  Json reg = Json::object();
  reg.push("url", Json("http://127.0.0.1:" + std::to_string(registry.port())));
  reg.push("username", Json(""));
  std::string id = save("kafka", mock.endpoints(), reg);
  ASSERT_EQ(id.size(), 36u);

  const std::string open_args = R"({"connectionId":")" + id + "\"}";
  Json first = call_ok("open_broker", open_args);
  EXPECT_EQ(
      write_json(first),
      R"({"connectionId":")" + id +
          R"(","connectionName":"cluster","kind":"kafka","production":false,"slowConsumerDrops":false,"topology":true})");
  EXPECT_EQ(call_ok("open_broker", open_args), first);
  std::string level = write_json(call_ok("broker_children", R"({"connectionId":")" + id + R"(","path":[]})"));
  EXPECT_TRUE(contains(level, "\"orders\"")) << level;

  // 65 ready messages, in batches of at most 64, the framed one decoded.
  Tail t = tail(id, "tail orders --from earliest");
  ASSERT_TRUE(t.read_messages(65));
  EXPECT_EQ(t.messages, 65u);
  EXPECT_GE(t.chunks.size(), 2u);
  for (const auto& c : t.chunks) EXPECT_LE(c.find("data")->find("messages")->as_array().size(), 64u);
  const Json& last = t.chunks.back().find("data")->find("messages")->as_array().back();
  EXPECT_EQ(write_json(*last.find("encoding")), R"({"kind":"decoded","schemaId":2})");
  EXPECT_EQ(last.find("body")->as_string(), "{\n  \"id\": 1,\n  \"name\": \"first\"\n}");
  EXPECT_EQ(write_json(*last.find("position")), R"({"at":"partitioned","partition":0,"offset":"64"})");

  // The lag reaches 0 once the reading loop has caught up.
  std::string lag;
  for (auto until = std::chrono::steady_clock::now() + kHangGuard;
       lag != "\"0\"" && std::chrono::steady_clock::now() < until;)
    lag = write_json(call_ok("feed_lag", args_of(id, t.subscription)));
  EXPECT_EQ(lag, "\"0\"");

  EXPECT_EQ(write_json(call_ok("unsubscribe_feed", args_of(id, t.subscription))), "null");
  auto [end, answer] = t.finish();
  EXPECT_EQ(end, R"({"subscriptionId":")" + t.subscription + R"(","stop":"unsubscribed","error":null})");
  EXPECT_EQ(answer, R"({"status":"ok","data":")" + t.subscription + "\"}");

  // Two tails end "closed" with the broker.
  Tail a = tail(id, "tail orders --from earliest");
  Tail b = tail(id, "tail orders --partition 0 --from earliest");
  ASSERT_TRUE(a.read_messages(1));
  ASSERT_TRUE(b.read_messages(1));
  EXPECT_EQ(write_json(call_ok("close_broker", open_args)), "null");
  for (Tail* x : {&a, &b}) {
    auto [end_x, answer_x] = x->finish();
    EXPECT_EQ(end_x, R"({"subscriptionId":")" + x->subscription + R"(","stop":"closed","error":null})");
    EXPECT_EQ(answer_x, R"({"status":"ok","data":")" + x->subscription + "\"}");
  }
  auto [s, l] = home.call("broker_children", R"({"connectionId":")" + id + R"(","path":[]})");
  EXPECT_EQ(s, 1);
  EXPECT_TRUE(contains(l, "this broker connection is not open")) << l;
}

TEST_F(ProgramOnBrokers, AStoppedReaderHoldsATopicBackWithoutPilingItUp) {
  // About 400 MB: 4096 messages of 100 KB over 128 partitions, so that each
  // mock partition keeps all of its share.
  const std::string body(100 * 1024, 'x');
  std::vector<std::string> records;
  for (int p = 0; p < 128; ++p) records.push_back(mock_record("big", body, 32, p));
  KafkaMock mock("big:128", records);
  std::string id = save("kafka", mock.endpoints());
  call_ok("open_broker", R"({"connectionId":")" + id + "\"}");
  const long before = program_status_kib("VmRSS:");
  ASSERT_GT(before, 0);

  Tail t = tail(id, "tail big --from earliest");
  ASSERT_TRUE(t.read_messages(1));
  // The window stops reading. Whatever the program does meanwhile, it may
  // hold only its bounded queues; the pause only gives it the chance to
  // pile up if it would.
  t.proc->signal(SIGSTOP);
  long peak = 0;
  for (int i = 0; i < 30; ++i) {
    peak = std::max(peak, program_status_kib("VmRSS:"));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(peak - before, 200 * 1024) << "before " << before << " KiB, peak " << peak << " KiB";
  t.proc->signal(SIGCONT);
  ASSERT_TRUE(t.read_messages(4096));
  EXPECT_EQ(t.messages, 4096u);
  EXPECT_EQ(write_json(call_ok("unsubscribe_feed", args_of(id, t.subscription))), "null");
  auto [end, answer] = t.finish();
  EXPECT_TRUE(contains(end, "unsubscribed")) << end;
}

TEST_F(ProgramOnBrokers, CoreNatsCannotBeListed) {
  auto* s = qv::natstest::server();
  if (!s) GTEST_SKIP() << qv::natstest::kMissing;
  Json endpoints = *parse_json(R"([{"host":"127.0.0.1","port":)" + s->fact("NT_CORE_PORT") + "}]");
  std::string id = save("nats", endpoints);
  Json open = call_ok("open_broker", R"({"connectionId":")" + id + "\"}");
  EXPECT_EQ(write_json(*open.find("topology")), "false");
  EXPECT_EQ(write_json(*open.find("slowConsumerDrops")), "true");
  EXPECT_EQ(write_json(call_ok("broker_children", R"({"connectionId":")" + id + R"(","path":[]})")), "[]");
}

#if QV_HAVE_RABBIT_NODE
TEST_F(ProgramOnBrokers, RabbitQueuesAreTakenFromOrPeekedAt) {
  auto* node = qv::rabbittest::node();
  if (!node) GTEST_SKIP() << qv::rabbittest::kMissing;
  qv::rabbittest::Publisher pub(*node);
  pub.fresh_queue("orders");
  for (const char* b : {"one", "two", "three"}) pub.publish("orders", {b});
  Json endpoints = *parse_json(R"([{"host":"127.0.0.1","port":)" + std::to_string(node->port()) + "}]");
  std::string id = save("rabbit", endpoints, Json(), "/", node->fact("RQ_USER"), node->fact("RQ_PASSWORD"));
  Json open = call_ok("open_broker", R"({"connectionId":")" + id + "\"}");
  EXPECT_EQ(write_json(*open.find("topology")), "false");
  EXPECT_EQ(write_json(call_ok("feed_lag", args_of(id, "none"))), "null");

  auto get = [&](const std::string& line) {
    auto [status, lines] = home.call_lines(
        "subscribe_feed", R"({"connectionId":")" + id + R"(","command":")" + line + R"(","onMessage":"channel"})");
    EXPECT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
    std::vector<Json> chunks;
    for (const auto& l : lines) {
      auto parsed = parse_json(l);
      if (parsed.ok() && parsed->find("message")) chunks.push_back(*parsed->find("message"));
    }
    return chunks;
  };
  auto stop_of = [](const Json& chunk) { return chunk.find("data")->find("stop")->as_string(); };
  auto taken = get("get orders");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].find("data")->find("messages")->as_array().size(), 1u);
  EXPECT_EQ(stop_of(taken[1]), "taken");
  EXPECT_EQ(pub.depth("orders"), 2u);

  auto peeked = get("get orders --peek --count 3");
  ASSERT_EQ(peeked.size(), 2u);
  EXPECT_EQ(peeked[0].find("data")->find("messages")->as_array().size(), 2u);
  EXPECT_EQ(stop_of(peeked[1]), "peeked");
  EXPECT_EQ(pub.depth("orders"), 2u);

  pub.fresh_queue("empty");
  auto nothing = get("get empty");
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_EQ(stop_of(nothing[0]), "empty");
}
#endif
