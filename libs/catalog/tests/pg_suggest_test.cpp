// The catalogue cache over a real PostgreSQL connection: the outline warms a
// schema in one batch, and the server's own "does not exist" messages find
// their did-you-mean names in what the cache holds.
#include "pg_harness.h"
#include "qv/catalog/outline.h"
#include "qv/catalog/suggest.h"

namespace qv::catalog::pgtesting {
namespace {

// Reads every session's levels from the one test connection, counting reads.
struct ConnectionSource final : session::StructureReader {
  driver::DriverConnection* conn;
  int reads = 0;
  explicit ConnectionSource(driver::DriverConnection* c) : conn(c) {}
  session::Answer<std::vector<TreeNode>> read_tree_level(std::string, ObjectPath path) override {
    ++reads;
    co_return co_await conn->children(std::move(path), false);
  }
  session::Answer<std::vector<driver::OutlineRelation>> read_outline(std::string, ObjectPath schema) override {
    ++reads;
    co_return co_await conn->outline(std::move(schema));
  }
  session::Answer<std::vector<TreeNode>> search_object_names(std::string, std::string needle,
                                                             std::uint32_t limit) override {
    co_return co_await conn->search(std::move(needle), limit);
  }
};

TEST_F(PgCatalog, TheServersOwnMessagesFindTheirNearestNames) {
  auto source = std::make_shared<ConnectionSource>(&conn());
  CatalogCache cache(source);
  auto outline = run(outline_schemas(cache, "s1", at({"shop"})));
  ASSERT_TRUE(outline) << error_text(outline.error());
  const int warmed = source->reads;
  // Root, database, schema, its two folders and one batch for every relation's columns.
  EXPECT_EQ(warmed, 6);
  ASSERT_TRUE(run(outline_schemas(cache, "s1", at({"shop"}))));
  EXPECT_EQ(source->reads, warmed);  // the second outline reads nothing

  auto message_of = [&](std::string sql) {
    auto r = run(runner()({std::move(sql), {}}));
    EXPECT_FALSE(r);
    return r ? std::string() : std::get<AppError::Query>(r.error().value).message;
  };
  struct Case {
    std::string sql;
    SuggestKind kind;
    std::string message;
    std::optional<std::string> want;
  } cases[] = {
      {"select * from shop.custmers", SuggestKind::Relation, "relation \"shop.custmers\" does not exist", "customers"},
      {"select * from shop.\"Orders\"", SuggestKind::Relation, "relation \"shop.Orders\" does not exist", "orders"},
      {"select totl from shop.orders", SuggestKind::Column, "column \"totl\" does not exist", "total"},
      {"insert into shop.orders (nte) values ('x')", SuggestKind::Column,
       "column \"nte\" of relation \"orders\" does not exist", "note"},
      {"select * from shop.zzzzzz", SuggestKind::Relation, "relation \"shop.zzzzzz\" does not exist", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(c.sql), c.message);
    auto got = closest_name(cache, "s1", c.kind, c.message);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.message;
  }
  EXPECT_EQ(source->reads, warmed);  // suggestions come from the cache alone
}

}  // namespace
}  // namespace qv::catalog::pgtesting
