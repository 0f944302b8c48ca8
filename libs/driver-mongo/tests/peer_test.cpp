// The driver against the wire peer: opening (timeouts, passwords, TLS and
// the roots file), streaming cursors, refusals, the tree and search, plans
// and the sessions list.
#include <gtest/gtest.h>

#include <filesystem>

#include "open_parts.h"
#include "qv/driver-mongo/mongo.h"
#include "qv/driver/refusal.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/mongo_peer.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::testing::MongoPeer;
using qv::testing::MongoPeerOptions;

struct MongoPeerTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  void SetUp() override {
    rt.start();
    driver = mongo::make_mongo_driver(rt);
  }
  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(int port, std::optional<std::string> password = {},
                                                               std::string user = "", qv::TlsMode tls = {},
                                                               std::string database = "shop", int timeout_s = 5) {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Mongo;
    config->host = "127.0.0.1";
    config->port = static_cast<std::uint16_t>(port);
    config->username = std::move(user);
    config->database = std::move(database);
    config->tls = std::move(tls);
    ConnectRequest req;
    req.config = config;
    req.application_name = "quorvantel test";
    req.connect_timeout = std::chrono::seconds(timeout_s);
    if (password) req.password = qv::secrets::SecretText(*password);
    return qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  }
  // Every item of a statement's stream.
  std::vector<qv::Result<ResultItem, AppError>> run(DriverConnection& c, StatementSource source,
                                                    qv::rt::CancelSignal cancel = {}) {
    StatementRequest r;
    r.request_id = "r1";
    r.source = std::move(source);
    r.cancel = cancel;
    auto stream = qvtest::run_on(rt, c.execute_query(r));
    std::vector<qv::Result<ResultItem, AppError>> items;
    if (!stream) {
      items.push_back(qv::err(stream.error()));
      return items;
    }
    for (;;) {
      auto item = qvtest::run_on(rt, (*stream)->next());
      if (!item) break;
      items.push_back(std::move(*item));
    }
    return items;
  }
  static StatementSource text(std::string t) { return StatementSource{StatementSource::Sql{std::move(t)}}; }
};

std::vector<std::shared_ptr<bson_t>> numbered(int n) {
  std::vector<std::shared_ptr<bson_t>> docs;
  for (int i = 0; i < n; ++i)
    docs.push_back(MongoPeer::doc("{\"_id\": " + std::to_string(i) + ", \"item\": \"x" + std::to_string(i) + "\"}"));
  return docs;
}

const std::string* connection_message(const AppError& e, bool* retriable = nullptr) {
  const auto* c = std::get_if<AppError::Connection>(&e.value);
  if (!c) return nullptr;
  if (retriable) *retriable = c->retriable;
  return &c->message;
}

TEST_F(MongoPeerTest, FindStreamsInChunksAndFollowsTheCursor) {
  MongoPeer peer;
  peer.add_collection("shop", "orders", numbered(1200));
  auto c = open(peer.port());
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  auto items = run(**c, text("{\"find\": \"orders\"}"));
  ASSERT_EQ(items.size(), 4u);
  const std::size_t sizes[] = {500, 500, 200};
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(items[i]);
    const auto& chunk = std::get<ChunkItem>(*items[i]).chunk;
    EXPECT_EQ(chunk.seq, i);
    EXPECT_EQ(chunk.rows.size(), sizes[i]);
    EXPECT_EQ(chunk.request_id.value, "r1");
    EXPECT_EQ(chunk.columns.has_value(), i == 0);
  }
  const auto& first = std::get<ChunkItem>(*items[0]).chunk;
  ASSERT_EQ(first.columns->size(), 2u);
  EXPECT_EQ((*first.columns)[0].name, "_id");
  EXPECT_EQ((*first.columns)[1].type_name, "string");
  EXPECT_EQ(std::get<ChunkItem>(*items[2]).chunk.rows.back()[1], qv::Cell("x1199"));
  EXPECT_TRUE(std::holds_alternative<EndItem>(*items[3]));
  auto more = peer.commands_named("getMore");
  ASSERT_FALSE(more.empty());
  for (const auto& m : more) {
    EXPECT_EQ(m.db, "shop");
    auto id = m.field("getMore");
    ASSERT_TRUE(id);
    EXPECT_EQ(bson_iter_type(&*id), BSON_TYPE_INT64);
    auto coll = m.field("collection");
    ASSERT_TRUE(coll && BSON_ITER_HOLDS_UTF8(&*coll));
    EXPECT_STREQ(bson_iter_utf8(&*coll, nullptr), "orders");
    auto bs = m.field("batchSize");
    ASSERT_TRUE(bs && BSON_ITER_HOLDS_INT32(&*bs));
    EXPECT_EQ(bson_iter_int32(&*bs), 500);
  }
  EXPECT_EQ(peer.commands_named("find").at(0).db, "shop");
}

TEST_F(MongoPeerTest, AnEmptyFirstBatchTakesColumnsFromTheNextOne) {
  MongoPeer peer;
  peer.add_collection("shop", "orders", numbered(3));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto items = run(**c, text("{\"find\": \"orders\", \"batchSize\": 0}"));
  ASSERT_EQ(items.size(), 2u);
  const auto& chunk = std::get<ChunkItem>(*items[0]).chunk;
  ASSERT_TRUE(chunk.columns);
  EXPECT_EQ(chunk.columns->size(), 2u);
  EXPECT_EQ(chunk.rows,
            (std::vector<qv::Row>{
                {qv::Cell("0"), qv::Cell("x0")}, {qv::Cell("1"), qv::Cell("x1")}, {qv::Cell("2"), qv::Cell("x2")}}));
}

TEST_F(MongoPeerTest, RepliesWithoutCursorsRefusalsAndNodes) {
  MongoPeer peer;
  peer.add_collection("sales", "items", numbered(2));
  peer.add_collection("shop", "empty");
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto ping = run(**c, text("{\"ping\": 1}"));
  ASSERT_EQ(ping.size(), 2u);
  const auto& chunk = std::get<ChunkItem>(*ping[0]).chunk;
  EXPECT_EQ(chunk.rows, (std::vector<qv::Row>{{qv::Cell("ok"), qv::Cell("1")}}));
  EXPECT_EQ((*chunk.columns)[0].name, "field");
  EXPECT_EQ((*chunk.columns)[1].type_name, "double");

  auto none = run(**c, text("{\"find\": \"empty\"}"));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EndItem>(*none[0]));

  auto refused = run(**c, text("{\"frobnicate\": 1}"));
  ASSERT_EQ(refused.size(), 1u);
  const auto* q = std::get_if<AppError::Query>(&refused[0].error().value);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->message, "59 (CommandNotFound): no such command: 'frobnicate'");
  EXPECT_FALSE(q->sqlstate);

  std::size_t sent = peer.commands().size();
  auto bad = run(**c, text("db.orders.find()"));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(std::get<AppError::Query>(bad[0].error().value).message,
            "this console takes one command document, and the text is not one (line 1, column 1)");
  EXPECT_EQ(peer.commands().size(), sent);

  auto node = run(**c, StatementSource{StatementSource::Node{{{"sales", "items"}}}});
  ASSERT_EQ(node.size(), 2u);
  EXPECT_EQ(std::get<ChunkItem>(*node[0]).chunk.rows.size(), 2u);
  EXPECT_EQ(peer.commands_named("find").back().db, "sales");
  auto wrong = run(**c, StatementSource{StatementSource::Node{{{"sales"}}}});
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(wrong.at(0).error().value));
}

TEST_F(MongoPeerTest, LongCellsAreCutUnlessWholeValuesAreAsked) {
  MongoPeer peer;
  std::string long_text(70000, 'a');
  peer.add_collection("shop", "notes", {MongoPeer::doc("{\"_id\": 1, \"text\": \"" + long_text + "\"}")});
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  for (bool whole : {false, true}) {
    StatementRequest r;
    r.request_id = "r3";
    r.source = text("{\"find\": \"notes\"}");
    r.whole_values = whole;
    auto stream = qvtest::run_on(rt, (*c)->execute_query(r));
    ASSERT_TRUE(stream);
    auto first = qvtest::run_on(rt, (*stream)->next());
    ASSERT_TRUE(first && *first);
    const auto& item = std::get<ChunkItem>(**first);
    EXPECT_EQ(item.bytes, 70001u);  // "1" and the whole text
    EXPECT_EQ(item.chunk.rows.at(0).at(1)->size(), whole ? 70000u : 65536u);
    if (whole) {
      EXPECT_TRUE(item.chunk.truncated.empty());
    } else {
      ASSERT_EQ(item.chunk.truncated.size(), 1u);
      EXPECT_EQ(item.chunk.truncated[0], (qv::TruncatedCell{0, 1, 70000}));
    }
  }
}

TEST_F(MongoPeerTest, ACancelStopsAskingForMore) {
  MongoPeer peer;
  peer.add_collection("shop", "orders", numbered(1200));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  qv::rt::CancelSignal cancel;
  StatementRequest r;
  r.request_id = "r2";
  r.source = text("{\"find\": \"orders\"}");
  r.cancel = cancel;
  auto stream = qvtest::run_on(rt, (*c)->execute_query(r));
  ASSERT_TRUE(stream);
  cancel.cancel();
  auto first = qvtest::run_on(rt, (*stream)->next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::get<ChunkItem>(**first).chunk.rows.size(), 101u);
  auto end = qvtest::run_on(rt, (*stream)->next());
  ASSERT_TRUE(end && *end);
  EXPECT_TRUE(std::holds_alternative<EndItem>(**end));
  EXPECT_TRUE(peer.commands_named("getMore").empty());
}

TEST_F(MongoPeerTest, OpeningOutcomes) {
  {
    MongoPeerOptions silent;
    silent.silent = true;
    MongoPeer peer(silent);
    auto c = open(peer.port(), {}, "", {}, "shop", 1);
    ASSERT_FALSE(c);
    bool retriable = false;
    ASSERT_TRUE(connection_message(c.error(), &retriable));
    EXPECT_TRUE(retriable);
  }
  {
    MongoPeerOptions o;
    o.user = std::make_pair(std::string("ann"), std::string("right"));
    MongoPeer peer(o);
    auto wrong = open(peer.port(), std::string("wrong"), "ann");
    ASSERT_FALSE(wrong);
    bool retriable = true;
    ASSERT_TRUE(connection_message(wrong.error(), &retriable)) << qv::display_app_error(wrong.error());
    EXPECT_FALSE(retriable);
    auto right = open(peer.port(), std::string("right"), "ann");
    ASSERT_TRUE(right) << qv::display_app_error(right.error());
    EXPECT_FALSE(peer.commands_named("saslContinue").empty());
  }
  struct HelloCase {
    std::optional<std::string> set_name, msg;
    qv::TxState want;
  };
  const HelloCase hellos[] = {{"rs0", std::nullopt, qv::TxState::Unknown},
                              {std::nullopt, "isdbgrid", qv::TxState::Unknown},
                              {std::nullopt, "ISDBGRID", qv::TxState::Idle},
                              {std::nullopt, std::nullopt, qv::TxState::Idle}};
  for (const auto& h : hellos) {
    MongoPeerOptions o;
    o.set_name = h.set_name;
    o.msg = h.msg;
    MongoPeer peer(o);
    auto c = open(peer.port());
    ASSERT_TRUE(c) << qv::display_app_error(c.error());
    auto tx = qvtest::run_on(rt, (*c)->transaction_state());
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->state, h.want);
    EXPECT_FALSE(tx->age_ms);
    // The hello carried the application name with the instance name after a bar.
    auto hellos_seen = peer.commands();
    bool named = false;
    auto own = qvtest::run_on(rt, (*c)->own_session_ids());
    for (const auto& cmd : hellos_seen) {
      bson_iter_t top, it;
      if (cmd.doc && bson_iter_init(&top, cmd.doc.get()) &&
          bson_iter_find_descendant(&top, "client.application.name", &it) && BSON_ITER_HOLDS_UTF8(&it))
        named = named || std::string(bson_iter_utf8(&it, nullptr)) == "quorvantel test|" + own->at(0);
    }
    EXPECT_TRUE(named);
  }
}

TEST_F(MongoPeerTest, TunnelsAreRefusedBeforeAnythingElse) {
  auto config = std::make_shared<qv::ConnectionConfig>();
  config->kind = qv::DbKind::Mongo;
  ConnectRequest req;
  req.config = config;
  auto c = qvtest::run_on(rt, driver->open_connection(req, Transport{}));
  ASSERT_FALSE(c);
  const auto* t = std::get_if<AppError::Tunnel>(&c.error().value);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->message,
            "this build's MongoDB driver opens its own socket and cannot send a connection through a jump host");
}

TEST_F(MongoPeerTest, TlsModes) {
  qvtest::TempDir dir("mongo-tls");
  auto certs = qv::testing::make_test_certs(dir.path.string());
  ASSERT_TRUE(certs);
  MongoPeerOptions o;
  o.tls_cert_key = std::make_pair(certs->cert, certs->key);
  MongoPeer peer(o);
  EXPECT_TRUE(open(peer.port(), {}, "", qv::TlsMode{qv::TlsMode::Encrypt{}}));
  EXPECT_TRUE(open(peer.port(), {}, "", qv::TlsMode{qv::TlsMode::Verify{certs->ca}}));
  auto refused = open(peer.port(), {}, "", qv::TlsMode{qv::TlsMode::Verify{certs->wrong_ca}});
  ASSERT_FALSE(refused);
  bool retriable = true;
  ASSERT_TRUE(connection_message(refused.error(), &retriable));
  EXPECT_FALSE(retriable) << *connection_message(refused.error());

  qvtest::write_file(dir.path / "empty.pem", "");
  auto empty = open(peer.port(), {}, "", qv::TlsMode{qv::TlsMode::Verify{(dir.path / "empty.pem").string()}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(*connection_message(empty.error()),
            "encryption cannot be set up: the CA file cannot be read as certificates");
}

TEST_F(MongoPeerTest, TheRootsFileLivesOnlyWhileTheOpenRuns) {
  qvtest::TempDir certs_dir("mongo-roots-certs");
  auto certs = qv::testing::make_test_certs(certs_dir.path.string());
  ASSERT_TRUE(certs);
  qvtest::TempDir tmp("mongo-roots");
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path.c_str(), 1);
  {
    auto file = mongo::write_roots_file({{0x30, 0x03, 0x02, 0x01, 0x01}});
    ASSERT_TRUE(file);
    std::vector<std::filesystem::path> seen;
    for (auto& e : std::filesystem::directory_iterator(tmp.path)) seen.push_back(e.path());
    ASSERT_EQ(seen.size(), 1u);
    std::string name = seen[0].filename().string();
    EXPECT_EQ(name.rfind("quorvantel-roots-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    EXPECT_EQ(std::filesystem::status(seen[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(qvtest::read_file(seen[0]), "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
  {
    // Names already taken are passed over; sixteen taken in a row fail the call.
    std::string probe;
    {
      auto file = mongo::write_roots_file({{0x30, 0x00}});
      ASSERT_TRUE(file);
      probe = file->path().filename().string();
    }
    std::string prefix = "quorvantel-roots-" + std::to_string(::getpid()) + "-";
    std::uint64_t next = std::stoull(probe.substr(prefix.size())) + 1;
    for (std::uint64_t n = next; n < next + 16; ++n)
      qvtest::write_file(tmp.path / (prefix + std::to_string(n) + ".pem"), "x");
    auto refused = mongo::write_roots_file({{0x30, 0x00}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(*connection_message(refused.error()),
              "encryption cannot be set up: the machine's trust store could not be handed to the client");
    auto after = mongo::write_roots_file({{0x30, 0x00}});
    ASSERT_TRUE(after);  // the seventeenth name is free
    EXPECT_EQ(after->path().filename().string(), prefix + std::to_string(next + 16) + ".pem");
    for (auto& e : std::filesystem::directory_iterator(tmp.path))
      if (e.path() != after->path()) std::filesystem::remove(e.path());
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
  MongoPeerOptions o;
  o.tls_cert_key = std::make_pair(certs->cert, certs->key);
  MongoPeer peer(o);
  auto c = open(peer.port(), {}, "", qv::TlsMode{qv::TlsMode::Verify{std::nullopt}}, "shop", 2);
  EXPECT_FALSE(c);  // the machine does not trust the test CA
  for (auto& e : std::filesystem::directory_iterator(tmp.path)) ADD_FAILURE() << "left behind: " << e.path();
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

TEST_F(MongoPeerTest, TreeAndSearch) {
  MongoPeer peer;
  for (const char* n : {"b", "B", "a", "ab", "system.views", "systemx"}) peer.add_collection("shop", n);
  peer.add_view("shop", "ORDERS_BY_DAY", "orders");
  peer.add_collection("zoo", "c");
  peer.add_index("shop", "a", "_id_", "{\"_id\": 1}");
  peer.add_index("shop", "a", "name_text", "{\"name\": \"text\", \"n\": -1}");
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto dbs = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{}, false));
  ASSERT_TRUE(dbs);
  ASSERT_EQ(dbs->size(), 2u);
  EXPECT_EQ((*dbs)[0].name, "shop");
  EXPECT_EQ((*dbs)[0].badges, std::vector<qv::NodeBadge>{qv::NodeBadge::DefaultSchema});
  EXPECT_TRUE((*dbs)[1].badges.empty());

  auto names = [](const std::vector<qv::TreeNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
  };
  auto colls = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"shop"}}, false));
  ASSERT_TRUE(colls);
  EXPECT_EQ(names(*colls), (std::vector<std::string>{"B", "ORDERS_BY_DAY", "a", "ab", "b", "systemx"}));
  EXPECT_EQ((*colls)[1].kind, qv::NodeKind::View);
  EXPECT_EQ((*colls)[1].detail, "on orders");
  EXPECT_FALSE((*colls)[1].has_children);
  EXPECT_EQ((*colls)[0].path.value, (std::vector<std::string>{"shop", "B"}));
  auto with_system = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"shop"}}, true));
  EXPECT_EQ(with_system->size(), 7u);

  auto idx = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"shop", "a"}}, false));
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->size(), 2u);
  EXPECT_EQ((*idx)[0].detail, "{ \"_id\": 1 }");
  EXPECT_EQ((*idx)[1].detail, "{ \"name\": \"text\", \"n\": -1 }");
  EXPECT_EQ((*idx)[1].path.value, (std::vector<std::string>{"shop", "a", "name_text"}));
  std::size_t sent = peer.commands().size();
  auto deeper = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"shop", "a", "_id_"}}, false));
  EXPECT_TRUE(deeper && deeper->empty());
  EXPECT_EQ(peer.commands().size(), sent);

  auto found = qvtest::run_on(rt, (*c)->search("ord", 10));
  ASSERT_TRUE(found);
  EXPECT_EQ(names(*found), std::vector<std::string>{"ORDERS_BY_DAY"});
  std::size_t before = peer.commands_named("listCollections").size();
  auto limited = qvtest::run_on(rt, (*c)->search("", 2));
  ASSERT_TRUE(limited);
  EXPECT_EQ(names(*limited), (std::vector<std::string>{"B", "ORDERS_BY_DAY"}));
  auto lists = peer.commands_named("listCollections");
  ASSERT_EQ(lists.size(), before + 1);
  EXPECT_EQ(lists.back().db, "shop");  // the second database was never asked
  auto outline = qvtest::run_on(rt, (*c)->outline(qv::ObjectPath{{"shop"}}));
  EXPECT_TRUE(outline && outline->empty());
}

TEST_F(MongoPeerTest, PlansReadTheStagesTree) {
  MongoPeer peer;
  peer.set_explain_reply(R"({"queryPlanner": {"namespace": "shop.orders", "winningPlan":
      {"stage": "FETCH", "inputStage": {"stage": "IXSCAN", "indexName": "a_1", "nReturned": 5}}},
      "executionStats": {"executionStages": {"stage": "FETCH", "nReturned": {"$numberLong": "5"},
      "executionTimeMillisEstimate": {"$numberLong": "3"},
      "inputStages": [1, {"executionTimeMillisEstimate": 1.5}]}}, "ok": 1})");
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto plan = qvtest::run_on(rt, (*c)->explain("{\"find\": \"orders\", \"filter\": {\"a\": 1}}", false));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->executed);
  EXPECT_EQ(plan->root.label, "FETCH");
  EXPECT_EQ(plan->root.object, "orders");
  ASSERT_EQ(plan->root.children.size(), 1u);
  EXPECT_EQ(plan->root.children[0].label, "IXSCAN");
  EXPECT_EQ(plan->root.children[0].object, "a_1");
  EXPECT_EQ(plan->root.children[0].rows, "5");
  EXPECT_FALSE(plan->root.millis);
  auto sent = peer.commands_named("explain").back();
  auto verbosity = sent.field("verbosity");
  EXPECT_STREQ(bson_iter_utf8(&*verbosity, nullptr), "queryPlanner");
  EXPECT_EQ(sent.db, "shop");

  auto measured = qvtest::run_on(rt, (*c)->explain("{\"find\": \"orders\"}", true));
  ASSERT_TRUE(measured);
  EXPECT_TRUE(measured->executed);
  EXPECT_EQ(measured->root.rows, "5");
  EXPECT_EQ(measured->root.millis, 3.0);
  ASSERT_EQ(measured->root.children.size(), 1u);
  EXPECT_EQ(measured->root.children[0].label, "stage");
  EXPECT_EQ(measured->root.children[0].millis, 1.5);
  auto analysed = peer.commands_named("explain").back().field("verbosity");
  ASSERT_TRUE(analysed);
  EXPECT_STREQ(bson_iter_utf8(&*analysed, nullptr), "executionStats");
}

TEST_F(MongoPeerTest, SessionsMarkOwnConnectionsAndKillOthers) {
  MongoPeer peer;
  peer.add_current_op(R"({"isFromUserConnection": true, "connectionId": 77, "opid": {"$numberLong": "12345"},
      "active": false, "appName": "  report  ", "ns": "sales.orders", "secs_running": {"$numberLong": "4294967296"},
      "clientMetadata": {"driver": {"name": "other|quorvantel-1-2-3"}},
      "effectiveUsers": [{"user": " bob "}], "command": {"find": "orders", "filter": {"a": "x"}}})");
  peer.add_current_op(R"({"isFromUserConnection": "yes", "connectionId": 78})");
  peer.add_current_op(R"({"isFromUserConnection": true, "connectionId": 1.5})");
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto own = qvtest::run_on(rt, (*c)->own_session_ids());
  ASSERT_TRUE(own);
  ASSERT_EQ(own->size(), 1u);
  auto rows = qvtest::run_on(rt, (*c)->server_sessions({}));
  ASSERT_TRUE(rows) << qv::display_app_error(rows.error());
  ASSERT_FALSE(rows->empty());
  const qv::ServerSession& other = rows->back();
  EXPECT_EQ(other.id, "77");
  EXPECT_FALSE(other.mine);
  EXPECT_EQ(other.ending_id, "12345");
  EXPECT_EQ(other.state, "idle");
  EXPECT_EQ(other.application, "report");
  EXPECT_EQ(other.database, "sales");
  EXPECT_EQ(other.user, "bob");
  EXPECT_FALSE(other.seconds);
  EXPECT_EQ(other.statement, "{ \"find\": \"orders\", \"filter\": { \"a\": \"x\" } }");
  std::size_t mine = 0;
  for (std::size_t i = 0; i + 1 < rows->size(); ++i) {
    const auto& r = (*rows)[i];
    EXPECT_TRUE(r.mine) << r.id;
    EXPECT_FALSE(r.ending_id);
    EXPECT_EQ(r.application, "quorvantel test");
    mine += r.mine;
  }
  EXPECT_GE(mine, 1u);
  auto theirs = qvtest::run_on(rt, (*c)->server_sessions({"quorvantel-1-2-3"}));
  EXPECT_TRUE(theirs->back().mine);
  EXPECT_FALSE(theirs->back().ending_id);

  auto killed = qvtest::run_on(rt, (*c)->cancel_session("+12345", {}));
  ASSERT_TRUE(killed);
  EXPECT_TRUE(*killed);
  auto kills = peer.commands_named("killOp");
  ASSERT_EQ(kills.size(), 1u);
  EXPECT_EQ(kills[0].db, "admin");
  auto op = kills[0].field("op");
  ASSERT_TRUE(op && BSON_ITER_HOLDS_INT64(&*op));
  EXPECT_EQ(bson_iter_int64(&*op), 12345);
  for (const char* bad : {"12a", "", "+", " 1", "99999999999999999999"}) {
    auto r = qvtest::run_on(rt, (*c)->cancel_session(bad, {}));
    ASSERT_FALSE(r);
    bool retriable = true;
    EXPECT_EQ(*connection_message(r.error(), &retriable),
              std::string(bad) + " is not an operation this server would know");
    EXPECT_FALSE(retriable);
  }
  EXPECT_EQ(peer.commands_named("killOp").size(), 1u);
}

TEST_F(MongoPeerTest, EstimatesAndRefusalsAndClosing) {
  MongoPeer peer;
  peer.add_collection("shop", "orders", numbered(3));
  peer.set_storage_stats("shop", "orders", R"({"count": {"$numberLong": "3"}, "avgObjSize": 40})");
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto est = qvtest::run_on(rt, (*c)->estimate("{\"find\": \"orders\"}"));
  ASSERT_TRUE(est && *est);
  EXPECT_EQ(**est, (PlanEstimate{3, 40}));
  std::size_t sent = peer.commands().size();
  for (const char* t : {"{\"find\": \"orders\", \"filter\": {\"a\": 1}}", "{\"find\": \"orders\", \"limit\": 1}",
                        "{\"count\": \"orders\"}", "nonsense"}) {
    auto none = qvtest::run_on(rt, (*c)->estimate(t));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << t;
  }
  EXPECT_EQ(peer.commands().size(), sent);

  auto diagram = qvtest::run_on(rt, (*c)->diagram(qv::ObjectPath{}));
  ASSERT_FALSE(diagram);
  EXPECT_EQ(std::get<AppError::Internal>(diagram.error().value).message,
            "this build's MongoDB driver does not answer a diagram; it is absent from the driver's duties, and a "
            "caller that reached this asked without looking");
  EXPECT_EQ((*c)->capabilities(), driver->kind_capabilities());

  qvtest::run_on(rt, (*c)->close());
  EXPECT_TRUE((*c)->is_closed());
  auto tx = qvtest::run_on(rt, (*c)->transaction_state());
  ASSERT_FALSE(tx);
  bool retriable = false;
  EXPECT_EQ(*connection_message(tx.error(), &retriable), "this connection is closed");
  EXPECT_TRUE(retriable);
  auto end = qvtest::run_on(rt, (*c)->end_session("1", {}));
  EXPECT_NE(std::get<AppError::Internal>(end.error().value).message.find("closing somebody else's connection"),
            std::string::npos);
  EXPECT_EQ(qvtest::run_on(rt, (*c)->own_session_ids())->size(), 1u);
  EXPECT_TRUE(qvtest::run_on(rt, (*c)->database_bytes()));
}

}  // namespace

namespace {

// The peer as an independent client sees it: the npm driver's handshake,
// a find continued by getMore, and listCollections.
TEST(MongoPeerCheck, AnIndependentClientReadsThePeer) {
  const std::string dir = QV_MONGO_CHECK_DIR;
  ASSERT_TRUE(std::filesystem::exists(dir + "/node_modules/mongodb"))
      << "the npm client is missing: scripts/setup installs it into " << dir;
  MongoPeer peer;
  peer.add_collection("shop", "orders", numbered(150));
  peer.add_view("shop", "recent", "orders");
  std::string out;
  int status = qvtest::run("node '" + dir + "/check.js' check " + std::to_string(peer.port()) + " 2>&1", &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("mongo check: ok"), std::string::npos) << out;
  EXPECT_FALSE(peer.commands_named("getMore").empty());
}

// Values at the edges of each type, read by the driver and by the npm
// client: the client prints each value in canonical Extended JSON exactly as
// the table gives it, so the peer holds what the table names, and the grid
// shows each value as its cell text says, without a digit or a sign lost.
TEST(MongoPeerCheck, EdgeValuesReachTheGridAsTheServerHoldsThem) {
  const std::string dir = QV_MONGO_CHECK_DIR;
  ASSERT_TRUE(std::filesystem::exists(dir + "/node_modules/mongodb"))
      << "the npm client is missing: scripts/setup installs it into " << dir;
  struct Case {
    const char* ejson;
    std::string cell;
  };
  const Case cases[] = {
      {R"({"$numberLong":"9007199254740993"})", "9007199254740993"},
      {R"({"$numberLong":"-9223372036854775808"})", "-9223372036854775808"},
      {R"({"$numberDecimal":"1.000000000000000000000000000000001"})", "1.000000000000000000000000000000001"},
      {R"({"$numberDecimal":"-0"})", "-0"},
      {R"({"$numberDecimal":"NaN"})", "NaN"},
      {R"({"$numberDecimal":"-Infinity"})", "-Infinity"},
      {R"({"$numberDecimal":"9.999999999999999999999999999999999E+6144"})",
       "9.999999999999999999999999999999999E+6144"},
      {R"({"$numberDouble":"-0.0"})", "-0"},
      {R"({"$numberDouble":"NaN"})", "NaN"},
      {R"({"$numberDouble":"-Infinity"})", "-inf"},
      {R"({"$numberDouble":"1e-310"})", "0." + std::string(309, '0') + "1"},
      {R"({"$numberDouble":"9007199254740992.0"})", "9007199254740992"},
      {R"({"$numberDouble":"1e+300"})", "1" + std::string(300, '0')},
      {R"({"$numberDouble":"1e+23"})", "1" + std::string(23, '0')},
      // Dates in the year range a date's text holds, and past it.
      {R"({"$date":{"$numberLong":"1714979289250"}})", R"(DateTime("2024-05-06 7:08:09.25 +00:00:00"))"},
      {R"({"$date":{"$numberLong":"-62135596800001"}})", R"(DateTime("0000-12-31 23:59:59.999 +00:00:00"))"},
      {R"({"$date":{"$numberLong":"253402300800000"}})", R"(DateTime("253402300800000"))"},
      // Bytes with the subtype the reference gives them, at the top as
      // inside an array.
      {R"({"$binary":{"base64":"AQID","subType":"04"}})", "Binary(0x4, AQID)"},
      {R"({"$binary":{"base64":"/w==","subType":"80"}})", "Binary(0x80, /w==)"},
      {R"({"$binary":{"base64":"","subType":"00"}})", "Binary(0x0, )"},
      {R"([{"$binary":{"base64":"AQID","subType":"04"}},{"$binary":{"base64":"/w==","subType":"80"}}])",
       R"([Binary(0x4, AQID), Binary(0x80, /w==)])"},
      // A date and bytes inside a document, as in a cell of their own.
      {R"({"at":{"$date":{"$numberLong":"1714979289000"}},"b":{"$binary":{"base64":"AAEC/wA=","subType":"00"}}})",
       R"({ "at": DateTime("2024-05-06 7:08:09.0 +00:00:00"), "b": Binary(0x0, AAEC/wA=) })"},
      // A string nested in a document or an array is escaped as the
      // reference escapes it, and only there.
      {R"({"q\"k":"say \"hi\"","p":["\\","a\nb\t\u0001","\"]"]})",
       R"({ "q\"k": "say \"hi\"", "p": ["\\", "a\nb\t\u0001", "\"]"] })"},
      {R"("say \"hi\" \\ there")", "say \"hi\" \\ there"},
      {R"({"$timestamp":{"t":4294967295,"i":4294967295}})", "Timestamp(4294967295, 4294967295)"},
      {R"({"$minKey":1})", "MinKey"},
      {R"({"$maxKey":1})", "MaxKey"},
      {R"({"$regularExpression":{"pattern":"a/b.c","options":"imsx"}})", "/a/b.c/imsx"},
      {R"({"$oid":"0123456789abcdef01234567"})", "ObjectId(\"0123456789abcdef01234567\")"},
      {R"([{"$numberInt":"1"},{"$numberLong":"9007199254740993"},"x",{"$numberDouble":"-0.0"},[{"$numberDecimal":"1E+3"}]])",
       R"([1, 9007199254740993, "x", -0, [1E+3]])"},
      {R"({"a.b":{"$numberInt":"1"},"x$y":"z","sp ace":{"$numberLong":"-1"}})",
       R"({ "a.b": 1, "x$y": "z", "sp ace": -1 })"},
  };
  std::vector<std::shared_ptr<bson_t>> docs;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    docs.push_back(MongoPeer::doc("{\"_id\": " + std::to_string(i) + ", \"v\": " + cases[i].ejson + "}"));
  MongoPeer peer;
  peer.add_collection("shop", "values", docs);

  std::string out;
  int status =
      qvtest::run("node '" + dir + "/check.js' ejson " + std::to_string(peer.port()) + " shop values 2>&1", &out);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    auto nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  ASSERT_EQ(lines.size(), std::size(cases)) << out;
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].ejson) << "the reference, case " << i;

  qv::rt::Runtime rt;
  rt.start();
  auto driver = mongo::make_mongo_driver(rt);
  auto config = std::make_shared<qv::ConnectionConfig>();
  config->kind = qv::DbKind::Mongo;
  config->host = "127.0.0.1";
  config->port = static_cast<std::uint16_t>(peer.port());
  config->database = "shop";
  ConnectRequest req;
  req.config = config;
  req.application_name = "quorvantel test";
  req.connect_timeout = std::chrono::seconds(5);
  auto c = qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  std::vector<std::string> names;
  auto read = [&](const std::string& command) {
    StatementRequest r;
    r.request_id = "r1";
    r.source = StatementSource{StatementSource::Sql{command}};
    r.whole_values = true;
    std::vector<qv::Row> rows;
    auto stream = qvtest::run_on(rt, (*c)->execute_query(r));
    EXPECT_TRUE(stream) << qv::display_app_error(stream.error());
    if (!stream) return rows;
    names.clear();
    for (;;) {
      auto item = qvtest::run_on(rt, (*stream)->next());
      if (!item) break;
      EXPECT_TRUE(*item) << qv::display_app_error(item->error());
      if (!*item) break;
      if (auto* chunk = std::get_if<ChunkItem>(&**item)) {
        if (chunk->chunk.columns)
          for (const auto& col : *chunk->chunk.columns) names.push_back(col.name);
        rows.insert(rows.end(), chunk->chunk.rows.begin(), chunk->chunk.rows.end());
      }
    }
    return rows;
  };
  auto rows = read(R"({"find": "values"})");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(rows[i].size(), 2u);
    EXPECT_EQ(rows[i][1], qv::Cell(cases[i].cell)) << "case " << i << ": " << cases[i].ejson;
  }

  // What the npm client cannot show (it keeps the last of a name given
  // twice and refuses a string that is not UTF-8) reaches the grid whole, and
  // a name that is not UTF-8 shows its odd bytes.
  auto odd = std::shared_ptr<bson_t>(bson_new(), bson_destroy);
  BSON_APPEND_INT32(odd.get(), "_id", 0);
  BSON_APPEND_INT32(odd.get(), "w", 1);
  bson_append_utf8(odd.get(), "s", 1, "a\xff", 2);
  BSON_APPEND_INT64(odd.get(), "w", 9007199254740993);
  bson_append_int32(odd.get(), "k\xff\xfe\xc3\xa9", 5, 5);
  peer.add_collection("shop", "odd", {odd});
  EXPECT_EQ(read(R"({"find": "odd"})"), (std::vector<qv::Row>{{"0", "1", "\\x61ff", "9007199254740993", "5"}}));
  EXPECT_EQ(names, (std::vector<std::string>{"_id", "w", "s", "w", "k\\xff\\xfe\xc3\xa9"}));
}

}  // namespace
