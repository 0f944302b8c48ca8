// The tree and the search against the scripted server.
#include "flight_fixture.h"

namespace qvt_flight {
namespace {

void reply(fl::Script& s, const std::string& key, const std::string& fixture) {
  s.infos[key] = fl::Info{{key}, std::nullopt};
  s.streams[key] = fl::Stream{fl::fixture(fixture), fl::Stream::End::Finish, {}};
}

std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

class FlightTree : public FlightTest {
 protected:
  std::vector<TreeNode> children(DriverConnection& c, std::vector<std::string> path) {
    auto r = run(c.children(ObjectPath{std::move(path)}, false));
    if (!r) {
      ADD_FAILURE() << message_of(r.error());
      return {};
    }
    return std::move(*r);
  }
};

TEST_F(FlightTree, CatalogsSchemasAndTheSessionSchema) {
  fl::Script s;
  reply(s, "catalogs", "catalogs.arrows");
  reply(s, "schemas:main", "schemas.arrows");
  reply(s, "schemas:other", "schemas.arrows");
  s.session_options = fl::session_options_body({{"catalog", "main"}, {"schema", "public"}});
  serve(std::move(s));
  auto& c = open();
  auto root = children(c, {});
  EXPECT_EQ(names(root), (std::vector<std::string>{"main", "other"}));
  EXPECT_EQ(root[0].kind, NodeKind::Database);
  EXPECT_TRUE(root[0].has_children);
  auto main = children(c, {"main"});
  ASSERT_EQ(names(main), (std::vector<std::string>{"public", "sales"}));
  EXPECT_EQ(main[0].badges, (std::vector<NodeBadge>{NodeBadge::DefaultSchema}));
  EXPECT_TRUE(main[1].badges.empty());
  EXPECT_EQ(main[0].path.value, (std::vector<std::string>{"main", "public"}));
  auto other = children(c, {"other"});
  ASSERT_EQ(other.size(), 2u);
  EXPECT_TRUE(other[0].badges.empty());
  // The session question carries no body.
  for (const auto& call : calls_of("DoAction")) EXPECT_EQ(call.detail, "GetSessionOptions");
  EXPECT_TRUE(children(c, {"a", "b", "c", "d"}).empty());
}

TEST_F(FlightTree, WithoutSessionOptionsNoSchemaIsMarked) {
  fl::Script s;
  reply(s, "schemas:main", "schemas.arrows");
  serve(std::move(s));
  auto& c = open();
  auto main = children(c, {"main"});
  ASSERT_EQ(main.size(), 2u);
  EXPECT_TRUE(main[0].badges.empty());
}

TEST_F(FlightTree, TablesAndColumns) {
  fl::Script s;
  reply(s, "tables|c=main|s=public", "tables.arrows");
  reply(s, "tables|c=main|s=public|schema", "tables-with-schema.arrows");
  reply(s, "tables|c=|s=a_b", "catalogs.arrows");
  serve(std::move(s));
  auto& c = open();
  auto tables = children(c, {"main", "public"});
  ASSERT_EQ(tables.size(), 5u);
  EXPECT_EQ(tables[0].name, "orders");
  EXPECT_EQ(tables[0].kind, NodeKind::Table);
  EXPECT_EQ(tables[0].qualified, "\"main\".\"public\".\"orders\"");
  EXPECT_EQ(tables[2].kind, NodeKind::View);
  EXPECT_EQ(tables[2].detail, " view ");
  EXPECT_EQ(tables[3].kind, NodeKind::MaterializedView);
  // Every row the server answers is shown under the opened schema.
  EXPECT_EQ(tables[4].path.value, (std::vector<std::string>{"main", "public", "axb"}));
  // A schema name goes out unchanged, wildcards and an empty catalogue included;
  // a reply without table names gives no nodes.
  EXPECT_TRUE(children(c, {"", "a_b"}).empty());

  auto columns = children(c, {"main", "public", "orders"});
  ASSERT_EQ(names(columns), (std::vector<std::string>{"id", "name", "tags"}));
  EXPECT_EQ(columns[0].kind, NodeKind::Column);
  EXPECT_EQ(columns[0].detail, "Int64");
  EXPECT_EQ(columns[0].badges, (std::vector<NodeBadge>{NodeBadge::NotNull}));
  EXPECT_TRUE(columns[1].badges.empty());
  EXPECT_EQ(columns[2].detail, "List(Int32)");
  EXPECT_FALSE(columns[2].has_children);
  EXPECT_TRUE(children(c, {"main", "public", "missing"}).empty());

  std::vector<std::string> keys;
  for (const auto& call : calls_of("GetFlightInfo")) keys.push_back(call.detail);
  EXPECT_EQ(keys, (std::vector<std::string>{"tables|c=main|s=public", "tables|c=|s=a_b",
                                            "tables|c=main|s=public|schema", "tables|c=main|s=public|schema"}));
}

TEST_F(FlightTree, TableWithoutSchemasIsAnInternalError) {
  fl::Script s;
  reply(s, "tables|c=main|s=public|schema", "tables.arrows");
  serve(std::move(s));
  auto& c = open();
  auto r = run(c.children(ObjectPath{{"main", "public", "orders"}}, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::internal("the server was asked for table schemas and answered without them"));
}

TEST_F(FlightTree, SearchAsksForEveryTable) {
  fl::Script s;
  reply(s, "tables", "tables.arrows");
  serve(std::move(s));
  auto& c = open();
  auto hits = run(c.search("ORD", 10));
  ASSERT_TRUE(hits) << message_of(hits.error());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].name, "Orders");
  EXPECT_EQ((*hits)[1].name, "orders");
  EXPECT_EQ((*hits)[0].detail, "main.public");
  auto limited = run(c.search("", 1));
  ASSERT_TRUE(limited);
  ASSERT_EQ(limited->size(), 1u);
  EXPECT_EQ((*limited)[0].path.value, (std::vector<std::string>{"a", "s", "axb"}));
  run(c.close());
  auto closed = run(c.search("x", 1));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), AppError::connection("the connection is closed", false));
}

}  // namespace
}  // namespace qvt_flight
