// The pieces of opening, plans and the sessions list that need no server:
// failure classification, names, plan stages and session rows.
#include <gtest/gtest.h>

#include <mongoc/mongoc.h>

#include "client.h"
#include "command_document.h"
#include "open_parts.h"
#include "plan_parts.h"
#include "sessions_parts.h"

namespace {

using namespace qv::driver::mongo;

BsonPtr parsed(const char* text) {
  auto d = parse_command_document(text);
  EXPECT_TRUE(d) << text;
  return d ? std::move(*d) : new_bson();
}

TEST(MongoParts, OpenFailuresRetriableByKind) {
  struct Case {
    std::uint32_t domain, code;
    const char* message;
    bool retriable;
  };
  const Case cases[] = {
      {MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_AUTHENTICATE, "Authentication failed.", false},
      {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
       "No suitable servers found: [TLS handshake failed: certificate verify failed (20): unable to get local issuer "
       "certificate]",
       false},
      {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
       "No suitable servers: invalid peer certificate", false},
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "TLS handshake failed: certificate verify failed (20)", false},
      {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
       "No suitable servers found: `serverSelectionTimeoutMS` expired: [connection refused]", true},
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "Failed to read 4 bytes: socket error or timeout", true},
      {MONGOC_ERROR_SERVER, 59, "no such command: 'hello'", true},
  };
  for (const auto& c : cases) {
    bson_error_t e{};
    e.domain = c.domain;
    e.code = c.code;
    bson_strncpy(e.message, c.message, sizeof e.message);
    auto app = connection_error(e);
    const auto* conn = std::get_if<qv::AppError::Connection>(&app.value);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->message, c.message);
    EXPECT_EQ(conn->retriable, c.retriable) << c.message;
  }
}

TEST(MongoParts, CommandErrorsInTheirTwoForms) {
  CommandOutcome refused;
  refused.reply = parsed(R"({"ok": 0, "errmsg": "bad", "code": -5, "codeName": "Odd"})");
  bson_error_t e{};
  e.domain = MONGOC_ERROR_SERVER;
  e.code = 5;
  bson_strncpy(e.message, "bad", sizeof e.message);
  refused.error = e;
  EXPECT_EQ(std::get<qv::AppError::Query>(command_error(refused).value).message, "-5 (Odd): bad");

  CommandOutcome broken;
  broken.reply = parsed(R"({"errorLabels": ["NetworkError", "RetryableWriteError"]})");
  bson_error_t s{};
  s.domain = MONGOC_ERROR_STREAM;
  s.code = MONGOC_ERROR_STREAM_SOCKET;
  bson_strncpy(s.message, "socket closed", sizeof s.message);
  broken.error = s;
  // A socket closed under the command is the connection's failure, retriable.
  EXPECT_EQ(command_error(broken),
            qv::AppError::connection(
                "Kind: stream error, labels: [NetworkError, RetryableWriteError], source: socket closed, server "
                "response: { \"errorLabels\": [\"NetworkError\", \"RetryableWriteError\"] }",
                true));
  broken.reply = new_bson();
  EXPECT_NE(std::get<qv::AppError::Connection>(command_error(broken).value)
                .message.find("labels: [], source: socket closed, server response: none"),
            std::string::npos);
  // A client error of its own stays the command's failure.
  CommandOutcome own;
  bson_error_t b{};
  b.domain = MONGOC_ERROR_BSON;
  bson_strncpy(b.message, "invalid document", sizeof b.message);
  own.error = b;
  EXPECT_TRUE(std::holds_alternative<qv::AppError::Query>(command_error(own).value));
}

TEST(MongoParts, NamesAndDatabases) {
  EXPECT_EQ(handshake_app_name("quorvantel work", "quorvantel-1-2-3"), "quorvantel work|quorvantel-1-2-3");
  std::string long_app(200, 'a');
  std::string name = handshake_app_name(long_app, "quorvantel-1-2-3");
  EXPECT_EQ(name.size(), 128u);
  EXPECT_EQ(name.substr(name.size() - 17), "|quorvantel-1-2-3");
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";  // é, two bytes each
  std::string cut = handshake_app_name(accents, "quorvantel-1-2-3");
  EXPECT_LE(cut.size(), 128u);
  EXPECT_EQ(cut.find('|') % 2, 0u);  // never half a character
  EXPECT_EQ(working_database(""), "admin");
  EXPECT_EQ(working_database(" \t\xe2\x80\x83 "), "admin");
  EXPECT_EQ(working_database("  shop "), "shop");
  auto hello = [](const char* json) { return standalone_from_hello(parsed(json).get()); };
  EXPECT_FALSE(hello(R"({"setName": "rs0"})"));
  EXPECT_FALSE(hello(R"({"msg": "isdbgrid"})"));
  EXPECT_TRUE(hello(R"({"setName": 1})"));
  EXPECT_TRUE(hello(R"({"msg": "ISDBGRID"})"));
  EXPECT_TRUE(hello(R"({"ok": 1})"));
}

TEST(MongoParts, PlanStages) {
  auto stage = parsed(R"({"stage": "OR", "nReturned": 2.5, "executionTimeMillisEstimate": {"$numberLong": "5000000000"},
      "inputStage": {"stage": "A"}, "inputStages": [{"stage": "B", "nReturned": {"$numberLong": "-3"}}, "x", {}]})");
  auto node = plan_node(stage.get());
  EXPECT_EQ(node.label, "OR");
  EXPECT_FALSE(node.rows);
  EXPECT_FALSE(node.millis);
  EXPECT_FALSE(node.cost);
  ASSERT_EQ(node.children.size(), 3u);
  EXPECT_EQ(node.children[0].label, "A");
  EXPECT_EQ(node.children[1].rows, "-3");
  EXPECT_EQ(node.children[2].label, "stage");

  auto scan = plan_of_reply(
      parsed(R"({"queryPlanner": {"namespace": "shop.orders", "winningPlan": {"stage": "COLLSCAN"}}})").get(), false);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->root.object, "orders");
  auto bare = plan_of_reply(
      parsed(R"({"queryPlanner": {"namespace": "shop", "winningPlan": {"stage": "COLLSCAN"}}})").get(), false);
  EXPECT_FALSE(bare->root.object);
  auto missing = plan_of_reply(parsed(R"({"executionStats": {"executionStages": {"stage": "X"}}})").get(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(std::get<qv::AppError::Internal>(missing.error().value).message,
            "what came back was not a plan this build reads");
  auto measured = plan_of_reply(parsed(R"({"executionStats": {"executionStages": {"stage": "X"}}})").get(), true);
  ASSERT_TRUE(measured);
  EXPECT_FALSE(measured->root.object);
}

TEST(MongoParts, SessionRows) {
  const std::vector<std::string> ids{"quorvantel-9-9-9"};
  struct Case {
    const char* doc;
    bool listed;
    bool mine;
    std::optional<std::string> ending, database, application, state;
    std::optional<std::uint32_t> seconds;
  };
  const Case cases[] = {
      {R"({"isFromUserConnection": false, "connectionId": 1})", false, false, {}, {}, {}, {}, {}},
      {R"({"connectionId": 1})", false, false, {}, {}, {}, {}, {}},
      {R"({"isFromUserConnection": true, "connectionId": "1"})", false, false, {}, {}, {}, {}, {}},
      {R"({"isFromUserConnection": true, "connectionId": 1, "opid": 5, "active": true, "ns": "shop", "secs_running": 4294967295})",
       true,
       false,
       "5",
       "shop",
       {},
       "active",
       4294967295u},
      {R"({"isFromUserConnection": true, "connectionId": 1, "ns": "   ", "secs_running": -1, "active": 1})",
       true,
       false,
       {},
       {},
       {},
       {},
       {}},
      {R"({"isFromUserConnection": true, "connectionId": 1, "opid": 5, "appName": "quorvantel work|quorvantel-9-9-9",
          "clientMetadata": {"driver": {"name": "mongoc"}, "application": {"name": "quorvantel work|quorvantel-9-9-9"}}})",
       true,
       true,
       {},
       {},
       "quorvantel work",
       {},
       {}},
      {R"({"isFromUserConnection": true, "connectionId": 1, "opid": 5, "appName": "tool|quorvantel-1-2-3",
          "clientMetadata": {"driver": {"name": "mongocquorvantel-9-9-9"}}})",
       true,
       false,
       "5",
       {},
       "tool",
       {},
       {}},
      {R"({"isFromUserConnection": true, "connectionId": 1, "ns": ".x", "appName": "a|b"})",
       true,
       false,
       {},
       "",
       "a|b",
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto doc = parsed(c.doc);
    auto row = session_row(doc.get(), ids);
    ASSERT_EQ(row.has_value(), c.listed) << c.doc;
    if (!row) continue;
    EXPECT_EQ(row->mine, c.mine) << c.doc;
    EXPECT_EQ(row->ending_id, c.ending) << c.doc;
    EXPECT_EQ(row->database, c.database) << c.doc;
    EXPECT_EQ(row->application, c.application) << c.doc;
    EXPECT_EQ(row->state, c.state) << c.doc;
    EXPECT_EQ(row->seconds, c.seconds) << c.doc;
  }
  EXPECT_EQ(operation_id("-7"), -7);
  EXPECT_EQ(operation_id("+12345"), 12345);
  EXPECT_EQ(operation_id("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"9223372036854775808", "1 ", "0x1", "--1", "+-1", "1e3"})
    EXPECT_FALSE(operation_id(bad)) << bad;
}

}  // namespace
