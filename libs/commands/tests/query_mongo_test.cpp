// The statement, tree, plan and sessions commands against a MongoDB
// connection to the wire peer.
#include "qv/driver-mongo/mongo.h"
#include "qv/testing/mongo_peer.h"
#include "query_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class MongoCommands : public StatementCommands {
 protected:
  qv::testing::MongoPeer peer;
  void SetUp() override {
    StatementCommands::SetUp();
    drivers->install(driver::mongo::make_mongo_driver(runtime));
    std::vector<std::shared_ptr<bson_t>> docs;
    for (int i = 0; i < 1200; ++i)
      docs.push_back(
          qv::testing::MongoPeer::doc("{\"_id\": " + std::to_string(i) + ", \"n\": " + std::to_string(i) + "}"));
    peer.add_collection("shop", "orders", std::move(docs));
  }
  std::string open_mongo() {
    std::string id = save(R"("kind":"mongo","host":"127.0.0.1","port":)" + std::to_string(peer.port()) +
                          R"(,"database":"shop","username":"ann")");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
};

TEST_F(MongoCommands, FindStreamsThroughTheSession) {
  std::string session = open_mongo();
  ASSERT_FALSE(session.empty());
  set_row_limit(10000);
  PendingCall run = execute(session, "{\"find\": \"orders\"}");
  auto answer = run.get();
  ASSERT_EQ(answer.kind, shell::CallAnswer::Kind::Ok) << write_json(answer.value);
  auto outcome = from_json<QueryOutcome>(answer.value);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->rows, 1200u);
  EXPECT_FALSE(outcome->affected);
  ASSERT_TRUE(run.channel->settle());
  using Shapes = std::vector<std::pair<std::uint32_t, std::size_t>>;
  EXPECT_EQ(chunk_shapes(run.channel->messages()), (Shapes{{0, 500}, {1, 500}, {2, 200}}));
  std::vector<bool> with_columns;
  for (const auto& m : run.channel->messages())
    if (auto chunk = from_json<ResultChunk>(m))
      with_columns.push_back(std::get<RowChunk>(chunk->value).columns.has_value());
  EXPECT_EQ(with_columns, (std::vector<bool>{true, false, false}));
  auto more = peer.commands_named("getMore");
  ASSERT_FALSE(more.empty());
  EXPECT_EQ(more[0].db, "shop");
}

TEST_F(MongoCommands, PingAndRefusalsAnswerAsRows) {
  std::string session = open_mongo();
  ASSERT_FALSE(session.empty());
  auto reading = read(session, "{\"ping\": 1}");
  ASSERT_EQ(reading.kind, shell::CallAnswer::Kind::Ok) << write_json(reading.value);
  auto r = from_json<Reading>(reading.value);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->chunks.size(), 1u);
  const auto& rows = std::get<RowChunk>(r->chunks[0].value).rows;
  EXPECT_EQ(rows, (std::vector<Row>{{Cell("ok"), Cell("1")}}));

  peer.refuse("count", 26, "NamespaceNotFound", "ns does not exist");
  auto refused = read(session, "{\"count\": \"nothing\"}");
  EXPECT_NE(refused.kind, shell::CallAnswer::Kind::Ok);
  EXPECT_NE(write_json(refused.value).find("26 (NamespaceNotFound): ns does not exist"), std::string::npos)
      << write_json(refused.value);
}

}  // namespace
