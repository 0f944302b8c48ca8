// qv-broker against NATS servers of the test's own: the tree, a tail from a
// stream and its refusals, and a core-only server's capabilities.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <cstring>
#include <sstream>

#include "qv/core/json.h"
#include "qv/testing/nats_server.h"
#include "qv/testing/test_support.h"

#include "probe_run.h"

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new qv::natstest::ServerEnv);

// The text member `key` of a JSON object, or "" (and a failure) without one.
std::string text_of(const qv::Json& j, const char* key) {
  const auto* v = j.is_object() ? j.find(key) : nullptr;
  if (!v || !v->is_string()) {
    ADD_FAILURE() << "no text " << key;
    return "";
  }
  return v->as_string();
}

// A stream "PROBE" capturing probe.* and audit.>, with two messages on probe.a.
void fill_stream(int port) {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  std::string url = "nats://127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(natsConnection_ConnectTo(&nc, url.c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_JetStream(&js, nc, nullptr), NATS_OK);
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  cfg.Name = "PROBE";
  const char* subjects[] = {"probe.*", "audit.>"};
  cfg.Subjects = subjects;
  cfg.SubjectsLen = 2;
  cfg.Storage = js_MemoryStorage;
  jsStreamInfo* si = nullptr;
  ASSERT_EQ(js_AddStream(&si, js, &cfg, nullptr, nullptr), NATS_OK);
  jsStreamInfo_Destroy(si);
  for (const char* body : {"first", "second"}) {
    jsPubAck* ack = nullptr;
    ASSERT_EQ(js_Publish(&ack, js, "probe.a", body, static_cast<int>(std::strlen(body)), nullptr, nullptr), NATS_OK);
    jsPubAck_Destroy(ack);
  }
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
}

TEST(BrokerProbe, NatsTreeTailAndRefusals) {
  auto* server = qv::natstest::server();
  if (!server) GTEST_SKIP() << qv::natstest::kMissing;
  const int port = std::stoi(server->fact("NT_PORT"));
  fill_stream(port);
  const std::string nats = "nats 127.0.0.1:" + std::to_string(port) + " ";

  auto root = probe(nats + "children");
  ASSERT_EQ(root.status, 0);
  const auto streams = json_of(root.lines.at(0));
  ASSERT_TRUE(streams.is_array()) << root.lines.at(0);
  ASSERT_EQ(streams.as_array().size(), 1u) << root.lines.at(0);
  EXPECT_EQ(text_of(streams.as_array()[0], "name"), "PROBE") << root.lines.at(0);

  auto subjects = probe(nats + "children PROBE");
  ASSERT_EQ(subjects.status, 0);
  std::vector<std::string> names;
  const auto subject_nodes = json_of(subjects.lines.at(0));
  ASSERT_TRUE(subject_nodes.is_array()) << subjects.lines.at(0);
  for (const auto& n : subject_nodes.as_array()) names.push_back(text_of(n, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"probe.*", "audit.>"}));

  auto tail = probe(nats + "tail probe.a --from earliest --count 2 --wait 30");
  ASSERT_EQ(tail.status, 0);
  ASSERT_EQ(tail.lines.size(), 3u);
  EXPECT_EQ(text_of(json_of(tail.lines[0]), "body"), "first") << tail.lines[0];
  EXPECT_EQ(text_of(json_of(tail.lines[1]), "body"), "second") << tail.lines[1];
  EXPECT_EQ(text_of(json_of(tail.lines[2]), "lag"), "0") << tail.lines[2];

  EXPECT_EQ(failure_message(probe(nats + "tail probe.a --from offset:4")),
            "this stream holds sequences 1 to 3 and the one asked for is outside them");
  EXPECT_EQ(failure_message(probe(nats + "tail nothing.here --from earliest")),
            "no stream on this server holds that subject, and core NATS keeps nothing: there is no message from "
            "before you attached for a position to name");

  auto core = probe("nats 127.0.0.1:" + server->fact("NT_CORE_PORT") + " capabilities");
  ASSERT_EQ(core.status, 0);
  EXPECT_EQ(core.lines.at(0), R"({"duties":[],"slowConsumerDrops":true})");
}

}  // namespace
