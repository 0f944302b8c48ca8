#include <gtest/gtest.h>

#include "fake_source.h"
#include "qv/catalog/cache.h"

namespace qv::catalog {
namespace {

using namespace testing;
using V = std::vector<std::string>;

struct CacheTest : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(io);
  CatalogCache cache{source};

  CacheTest() {
    // A five-level tree: db / s / tables|views / relation / columns.
    source->levels[{}] = {node({"db"}, NodeKind::Database)};
    source->levels[{"db"}] = {node({"db", "s"}, NodeKind::Schema)};
    source->levels[{"db", "s"}] = {node({"db", "s", "tables"}, NodeKind::Tables),
                                   node({"db", "s", "views"}, NodeKind::Views)};
    source->levels[{"db", "s", "tables"}] = {node({"db", "s", "tables", "t"}, NodeKind::Table),
                                             node({"db", "s", "tables", "u"}, NodeKind::Table)};
    for (std::string rel : {"t", "u"})
      source->levels[{"db", "s", "tables", rel, "columns"}] = {
          node({"db", "s", "tables", rel, "columns", "id"}, NodeKind::Column, "id", "integer")};
    source->levels[{"db", "s", "views", "v", "columns"}] = {
        node({"db", "s", "views", "v", "columns", "x"}, NodeKind::Column, "x", "text")};
    source->levels[{"db", "s", "tables", "t", "indexes"}] = {};
    source->outlines[{"db", "s"}] = {
        {ObjectPath{{"db", "s", "tables", "t", "columns"}}, source->levels[{"db", "s", "tables", "t", "columns"}]},
        {ObjectPath{{"db", "s", "tables", "u", "columns"}}, source->levels[{"db", "s", "tables", "u", "columns"}]}};
  }
  qv::Result<std::vector<TreeNode>, AppError> read(V path, std::string session = "s1") {
    return run(io, cache.cached_children(session, ObjectPath{std::move(path)}));
  }
};

TEST_F(CacheTest, SecondReadOfALevelMakesNoCall) {
  auto first = read({"db"});
  ASSERT_TRUE(first);
  EXPECT_EQ(source->take(), (V{"children db"}));
  auto second = read({"db"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(source->take().empty());
  // Keys are exact: another letter case is another level, another session another entry.
  EXPECT_FALSE(read({"DB"}));
  EXPECT_EQ(source->take(), (V{"children DB"}));
  ASSERT_TRUE(read({"db"}, "s2"));
  EXPECT_EQ(source->take(), (V{"children db"}));
}

TEST_F(CacheTest, OneOutlineWarmsEveryColumnsLevelOfTheSchema) {
  auto t = read({"db", "s", "tables", "t", "columns"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->front().name, "id");
  EXPECT_EQ(source->take(), (V{"outline db/s"}));
  ASSERT_TRUE(read({"db", "s", "tables", "u", "columns"}));
  EXPECT_TRUE(source->take().empty());
  // Warmed, but the view's level was not in the outline: one read of that level alone.
  ASSERT_TRUE(read({"db", "s", "views", "v", "columns"}));
  EXPECT_EQ(source->take(), (V{"children db/s/views/v/columns"}));
}

TEST_F(CacheTest, OnlyColumnsOfTablesAndViewsAtDepthFourOrFiveAreBatched) {
  struct Case {
    V path;
    std::optional<V> schema;
  } cases[] = {
      {{"s", "tables", "t", "columns"}, V{"s"}},
      {{"s", "views", "t", "columns"}, V{"s"}},
      {{"db", "s", "tables", "t", "columns"}, V{"db", "s"}},
      {{"db", "s", "views", "t", "columns"}, V{"db", "s"}},
      {{"db", "s", "tables", "t", "indexes"}, std::nullopt},
      {{"db", "s", "routines", "t", "columns"}, std::nullopt},
      {{"s", "Tables", "t", "columns"}, std::nullopt},
      {{"x", "db", "s", "tables", "t", "columns"}, std::nullopt},
      {{"tables", "t", "columns"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = CatalogCache::batch_for(ObjectPath{c.path});
    if (c.schema) {
      ASSERT_TRUE(got) << c.path.size();
      EXPECT_EQ(got->value, *c.schema);
    } else {
      EXPECT_FALSE(got) << c.path.size();
    }
  }
  ASSERT_TRUE(read({"db", "s", "tables", "t", "indexes"}));
  EXPECT_EQ(source->take(), (V{"children db/s/tables/t/indexes"}));
}

TEST_F(CacheTest, AnEmptyOutlineMarksTheSchemaAndEachLevelIsReadAlone) {
  source->outlines.clear();
  ASSERT_TRUE(read({"db", "s", "tables", "t", "columns"}));
  EXPECT_EQ(source->take(), (V{"outline db/s", "children db/s/tables/t/columns"}));
  ASSERT_TRUE(read({"db", "s", "tables", "u", "columns"}));
  EXPECT_EQ(source->take(), (V{"children db/s/tables/u/columns"}));
}

TEST_F(CacheTest, InvalidateForgetsAtAndUnderANode) {
  ASSERT_TRUE(read({"db", "s"}));
  ASSERT_TRUE(read({"db", "s", "tables"}));
  ASSERT_TRUE(read({"db", "s", "tables", "t", "columns"}));
  ASSERT_TRUE(read({"db", "s", "tables", "t", "columns"}, "s2"));
  source->take();
  auto paths = [&](std::string session) {
    auto e = cache.collect_cached_entries(session);
    std::set<V> out;
    for (auto& x : *e) out.insert(x.path.value);
    return out;
  };
  // A table: its own levels go, the folder and the schema's warmed mark stay.
  ASSERT_TRUE(cache.invalidate("s1", ObjectPath{{"db", "s", "tables", "t"}}));
  EXPECT_EQ(paths("s1"), (std::set<V>{{"db", "s"}, {"db", "s", "tables"}, {"db", "s", "tables", "u", "columns"}}));
  ASSERT_TRUE(read({"db", "s", "tables", "t", "columns"}));
  EXPECT_EQ(source->take(), (V{"children db/s/tables/t/columns"}));
  // The schema: everything under it and its mark.
  ASSERT_TRUE(cache.invalidate("s1", ObjectPath{{"db", "s"}}));
  EXPECT_TRUE(paths("s1").empty());
  ASSERT_TRUE(read({"db", "s", "tables", "u", "columns"}));
  EXPECT_EQ(source->take(), (V{"outline db/s"}));
  // The other session kept its entries until it is forgotten.
  EXPECT_EQ(paths("s2").size(), 2u);
  ASSERT_TRUE(cache.forget_session("s2"));
  EXPECT_TRUE(paths("s2").empty());
  ASSERT_TRUE(cache.invalidate("s1", ObjectPath{}));
  EXPECT_TRUE(paths("s1").empty());
  ASSERT_TRUE(read({"db", "s", "tables", "u", "columns"}));
  EXPECT_EQ(source->take(), (V{"outline db/s"}));
  ASSERT_TRUE(cache.forget_all());
  EXPECT_TRUE(paths("s1").empty());
}

TEST_F(CacheTest, ARefreshRacingASlowReadKeepsTheStaleAnswerOut) {
  source->gate = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
  std::optional<qv::Result<std::vector<TreeNode>, AppError>> slow;
  auto reader = [&]() -> asio::awaitable<void> {
    slow.emplace(co_await cache.cached_children("s1", ObjectPath{{"db"}}));
  };
  asio::co_spawn(io, reader(), asio::detached);
  io.poll();
  ASSERT_FALSE(slow);  // waiting for the server
  ASSERT_TRUE(cache.invalidate("s1", ObjectPath{{"db"}}));
  source->gate->cancel();
  source->gate.reset();
  io.restart();
  io.run();
  ASSERT_TRUE(slow && *slow);
  EXPECT_EQ((*slow)->size(), 1u);  // the caller still gets its answer
  source->take();
  ASSERT_TRUE(read({"db"}));
  EXPECT_EQ(source->take(), (V{"children db"}));  // but it was not stored
}

TEST_F(CacheTest, FailuresAreHandedOnAndNothingIsStored) {
  auto bad = read({"db"}, "nobody");
  ASSERT_FALSE(bad);
  EXPECT_NE(error_text(bad.error()).find("no session with id nobody"), std::string::npos);
  EXPECT_TRUE(cache.collect_cached_entries("nobody")->empty());
}

TEST_F(CacheTest, SearchNeitherLooksUpNorStores) {
  ASSERT_TRUE(run(io, cache.search("s1", "orders", 5)));
  EXPECT_EQ(source->take(), (V{"search orders"}));
  EXPECT_TRUE(cache.collect_cached_entries("s1")->empty());
}

TEST_F(CacheTest, APanicUnderTheLockPoisonsEveryLaterOperation) {
  ASSERT_TRUE(read({"db"}));
  EXPECT_THROW(cache.run_locked_for_test([] { throw std::runtime_error("boom"); }), std::runtime_error);
  auto r = read({"db"});
  ASSERT_FALSE(r);
  EXPECT_NE(error_text(r.error()).find("\"catalog cache poisoned\""), std::string::npos);
  EXPECT_FALSE(cache.invalidate("s1", ObjectPath{}));
  EXPECT_FALSE(cache.forget_connection_catalog("s1"));
  EXPECT_FALSE(cache.collect_cached_entries("s1"));
  EXPECT_TRUE(run(io, cache.search("s1", "x", 1)));  // a search takes no lock
}

}  // namespace
}  // namespace qv::catalog
