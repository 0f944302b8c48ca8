#include <gtest/gtest.h>

#include "fake_source.h"
#include "qv/catalog/outline.h"
#include "qv/catalog/suggest.h"
#include "qv/catalog/tree_json.h"

namespace qv::catalog {
namespace {

using namespace testing;
using V = std::vector<std::string>;

std::vector<CachedEntry> two_databases() {
  return {
      {ObjectPath{}, {node({"a"}, NodeKind::Database), node({"b"}, NodeKind::Database)}},
      {ObjectPath{{"b"}}, {node({"b", "dbo"}, NodeKind::Schema, "dbo", std::nullopt, {NodeBadge::DefaultSchema})}},
      {ObjectPath{{"a"}}, {node({"a", "dbo"}, NodeKind::Schema), node({"a", "sales"}, NodeKind::Schema)}},
      {ObjectPath{{"a", "dbo", "tables"}},
       {node({"a", "dbo", "tables", "zeta"}, NodeKind::Table), node({"a", "dbo", "tables", "alpha"}, NodeKind::Table)}},
      {ObjectPath{{"a", "dbo", "tables", "alpha", "columns"}},
       {node({"a", "dbo", "tables", "alpha", "columns", "id"}, NodeKind::Column, "id", "integer"),
        node({"a", "dbo", "tables", "alpha", "columns", "note"}, NodeKind::Column, "note")}},
      {ObjectPath{{"b", "dbo", "views"}}, {node({"b", "dbo", "views", "mid"}, NodeKind::View)}},
  };
}

TEST(Outline, NamesakesMergeAndRelationsSortByName) {
  auto out = build_outline(two_databases());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "dbo");
  EXPECT_EQ(out[0].path.value, (V{"b", "dbo"}));  // the default one
  ASSERT_EQ(out[0].paths.size(), 2u);
  EXPECT_EQ(out[0].paths[0].value, (V{"a", "dbo"}));
  EXPECT_EQ(out[0].paths[1].value, (V{"b", "dbo"}));
  EXPECT_TRUE(out[0].default_);
  ASSERT_EQ(out[0].relations.size(), 3u);
  EXPECT_EQ(out[0].relations[0].name, "alpha");
  EXPECT_EQ(out[0].relations[0].columns, (std::vector<ColumnEntry>{{"id", "integer"}, {"note", ""}}));
  EXPECT_EQ(out[0].relations[1].name, "mid");
  EXPECT_EQ(out[0].relations[1].kind, NodeKind::View);
  EXPECT_TRUE(out[0].relations[2].columns.empty());  // never read
  EXPECT_EQ(out[1].name, "sales");
  EXPECT_FALSE(out[1].default_);
}

TEST(Outline, DatabasesAreNamespacesOnlyWhereNoSchemaIsCached) {
  std::vector<CachedEntry> flat = {
      {ObjectPath{}, {node({"main"}, NodeKind::Database)}},
      {ObjectPath{{"main"}}, {node({"main", "t"}, NodeKind::Table)}},
      {ObjectPath{{"main", "t"}}, {node({"main", "t", "c"}, NodeKind::Column, "c", "TEXT")}},
  };
  auto out = build_outline(flat);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "main");
  ASSERT_EQ(out[0].relations.size(), 1u);
  EXPECT_EQ(out[0].relations[0].columns, (std::vector<ColumnEntry>{{"c", "TEXT"}}));
  EXPECT_TRUE(build_outline({{ObjectPath{}, {node({"x", "f"}, NodeKind::Function)}}}).empty());
}

struct OutlineCommandTest : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(io);
  CatalogCache cache{source};
  OutlineCommandTest() {
    source->levels[{}] = {node({"db"}, NodeKind::Database)};
    source->levels[{"db"}] = {
        node({"db", "public"}, NodeKind::Schema, "public", std::nullopt, {NodeBadge::DefaultSchema}),
        node({"db", "roles"}, NodeKind::Roles)};
    source->levels[{"db", "public"}] = {node({"db", "public", "tables"}, NodeKind::Tables),
                                        node({"db", "public", "views"}, NodeKind::Views),
                                        node({"db", "public", "routines"}, NodeKind::Routines)};
    source->levels[{"db", "public", "tables"}] = {node({"db", "public", "tables", "users"}, NodeKind::Table),
                                                  node({"db", "public", "tables", "orders"}, NodeKind::Table)};
    source->levels[{"db", "public", "views"}] = {};
    auto cols = [](std::string rel, std::vector<std::string> names) {
      std::vector<TreeNode> out;
      for (auto& n : names)
        out.push_back(node({"db", "public", "tables", rel, "columns", n}, NodeKind::Column, n, "text"));
      return out;
    };
    source->outlines[{"db", "public"}] = {
        {ObjectPath{{"db", "public", "tables", "orders", "columns"}}, cols("orders", {"id", "email", "total"})},
        {ObjectPath{{"db", "public", "tables", "users", "columns"}}, cols("users", {"id", "email"})}};
  }
};

TEST_F(OutlineCommandTest, WarmingASchemaReadsItsColumnsInOneOutline) {
  auto out = run(io, outline_schemas(cache, "s1", ObjectPath{{"db", "public"}}));
  ASSERT_TRUE(out);
  EXPECT_EQ(source->take(), (V{"children ", "children db", "children db/public", "children db/public/tables",
                               "outline db/public", "children db/public/views"}));
  ASSERT_EQ(out->size(), 1u);
  EXPECT_TRUE((*out)[0].default_);
  ASSERT_EQ((*out)[0].relations.size(), 2u);
  EXPECT_EQ((*out)[0].relations[0].name, "orders");
  EXPECT_EQ((*out)[0].relations[0].columns.size(), 3u);
  EXPECT_EQ((*out)[0].relations[1].columns.size(), 2u);
  // Again: everything is cached.
  ASSERT_TRUE(run(io, outline_schemas(cache, "s1", ObjectPath{{"db", "public"}})));
  EXPECT_TRUE(source->take().empty());
}

TEST_F(OutlineCommandTest, WarmingAnythingButASchemaFails) {
  auto out = run(io, outline_schemas(cache, "s1", ObjectPath{{"db", "public", "tables", "users"}}));
  ASSERT_FALSE(out);
  EXPECT_NE(error_text(out.error()).find("an outline is warmed on a schema"), std::string::npos);
  EXPECT_EQ(source->take(), (V{"children ", "children db"}));
}

TEST_F(OutlineCommandTest, SuggestionsComeFromTheCacheOnly) {
  auto ask = [&](SuggestKind k, std::string m) { return closest_name(cache, "s1", k, m); };
  EXPECT_EQ(*ask(SuggestKind::Relation, "relation \"userz\" does not exist"), std::nullopt);  // nothing cached yet
  ASSERT_TRUE(run(io, outline_schemas(cache, "s1", ObjectPath{{"db", "public"}})));
  source->take();
  struct Case {
    SuggestKind kind;
    std::string message;
    std::optional<std::string> want;
  } cases[] = {
      {SuggestKind::Relation, "relation \"userz\" does not exist", "users"},
      {SuggestKind::Relation, "relation \"public.userz\" does not exist", "users"},
      {SuggestKind::Relation, "relation \"Users\" does not exist", "users"},
      {SuggestKind::Column, "column \"emial\" does not exist", "email"},
      {SuggestKind::Column, "column \"ix\" of relation \"users\" does not exist", "id"},
      {SuggestKind::Column, "column \"x\" of relation \"users\" does not exist", std::nullopt},
      {SuggestKind::Column, "relation \"userz\" does not exist", std::nullopt},
      {SuggestKind::Relation, "relation \"\" does not exist", std::nullopt},
      {SuggestKind::Relation, "la relation \"userz\" n'existe pas", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ask(c.kind, c.message);
    ASSERT_TRUE(got) << c.message;
    EXPECT_EQ(*got, c.want) << c.message;
  }
  EXPECT_TRUE(source->take().empty());
}

TEST_F(OutlineCommandTest, AnEmptiedCacheFindsItsDefaultSchemaAgainForASuggestion) {
  ASSERT_TRUE(run(io, outline_schemas(cache, "s1", ObjectPath{{"db", "public"}})));
  ASSERT_TRUE(cache.forget_all());  // as every save of the settings does
  source->take();
  const std::string missing = "relation \"userz\" does not exist";
  EXPECT_EQ(*closest_name(cache, "s1", SuggestKind::Relation, missing), std::nullopt);
  run(io, warm_default_schema(cache, "s1"));
  EXPECT_EQ(source->take(), (V{"children ", "children db", "children db/public", "children db/public/tables",
                               "outline db/public", "children db/public/views"}));
  EXPECT_EQ(*closest_name(cache, "s1", SuggestKind::Relation, missing), "users");
  EXPECT_EQ(*closest_name(cache, "s1", SuggestKind::Column, "column \"emial\" does not exist"), "email");
  // A warm cache is read no more.
  run(io, warm_default_schema(cache, "s1"));
  EXPECT_TRUE(source->take().empty());
}

TEST(Suggest, AskedNameReadsTheMessageShape) {
  struct Case {
    SuggestKind kind;
    std::string message;
    std::optional<std::string> want;
  } cases[] = {
      {SuggestKind::Column, "column \"x\" of relation \"t\" does not exist", "x"},
      {SuggestKind::Column, "column x of relation t does not exist", "x of relation t"},
      {SuggestKind::Relation, "relation \"a.b\" does not exist", "b"},
      {SuggestKind::Relation, "relation \"x does not exist", "\"x"},
      {SuggestKind::Relation, "relation \"\" does not exist", std::nullopt},
      {SuggestKind::Relation, "relation does not exist", std::nullopt},
      {SuggestKind::Relation, "column \"x\" does not exist", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asked_name(c.kind, c.message), c.want) << c.message;
}

TEST(Suggest, EditDistanceCountsScalarsAndNeighbourSwaps) {
  EXPECT_EQ(edit_distance("emial", "email"), 1u);
  EXPECT_EQ(edit_distance("tabl", "table"), 1u);
  EXPECT_EQ(edit_distance("tbls", "tables"), 2u);
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("żółw", "zółw"), 1u);  // one scalar, two bytes
  EXPECT_EQ(edit_distance("ca", "abc"), 3u);     // the restricted form: no edit after a swap
}

TEST(Suggest, ReachDependsOnLengthAndTiesGoToTheSmallerName) {
  asio::io_context io;
  auto source = std::make_shared<FakeSource>(io);
  CatalogCache cache{source};
  source->levels[{}] = {node({"s"}, NodeKind::Schema)};
  source->levels[{"s", "tables"}] = {
      node({"s", "tables", "table"}, NodeKind::Table), node({"s", "tables", "tables"}, NodeKind::Table),
      node({"s", "tables", "bbcd"}, NodeKind::Table), node({"s", "tables", "abcd"}, NodeKind::Table)};
  ASSERT_TRUE(run(io, cache.cached_children("s1", ObjectPath{})));
  ASSERT_TRUE(run(io, cache.cached_children("s1", ObjectPath{{"s", "tables"}})));
  auto ask = [&](std::string name) {
    return *closest_name(cache, "s1", SuggestKind::Relation, "relation \"" + name + "\" does not exist");
  };
  EXPECT_EQ(ask("tabl"), "table");
  EXPECT_EQ(ask("tbls"), std::nullopt);
  EXPECT_EQ(ask("cbcd"), "abcd");
}

TEST(TreeJson, KeysInOrderWithNulls) {
  TreeNode folder = node({"db", "s", "tables"}, NodeKind::Tables);
  TreeNode table = node({"db", "s", "tables", "t"}, NodeKind::MaterializedView);
  table.qualified = "\"s\".\"t\"";
  table.approx_rows = 1234;
  table.badges = {NodeBadge::RowSecurityForced, NodeBadge::NoSelect};
  EXPECT_EQ(write_json(write_tree_nodes({folder, table})),
            R"([{"path":["db","s","tables"],"kind":"tables","name":"","qualified":null,"hasChildren":true,)"
            R"("detail":null,"approxRows":null,"badges":[],"comment":null,"grant":null},)"
            R"({"path":["db","s","tables","t"],"kind":"materializedView","name":"t","qualified":"\"s\".\"t\"",)"
            R"("hasChildren":true,"detail":null,"approxRows":"1234","badges":["rowSecurityForced","noSelect"],)"
            R"("comment":null,"grant":null}])");
  // A privilege row carries what its revoke names; the fast writer says what the record's own codec says.
  TreeNode grant = node({"db", "roles", "r", "grants", "s.t.SELECT"}, NodeKind::Grants);
  grant.grant = GrantHint{"s", "t", "SELECT", "r", ObjectPath{{"db", "roles", "r", "grants"}}};
  for (const auto& n : {folder, table, grant}) EXPECT_EQ(write_json(tree_node_json(n)), write_json(to_json(n)));
  EXPECT_NE(write_json(tree_node_json(grant))
                .find(R"("grant":{"schema":"s","table":"t","privilege":"SELECT","role":"r",)"
                      R"("folder":["db","roles","r","grants"]})"),
            std::string::npos);
  EXPECT_EQ(node_kind_name(NodeKind::ForeignServer), "foreignServer");
  EXPECT_EQ(node_badge_name(NodeBadge::Composite), "composite");
}

}  // namespace
}  // namespace qv::catalog
