// The object tree, search, snapshots and diagrams of a real file.
#include <algorithm>

#include "fixture.h"

namespace {

using namespace qvt_duck;

class DuckdbCatalog : public DuckTest {
 protected:
  std::vector<TreeNode> kids(DriverConnection& c, std::vector<std::string> path) {
    auto r = run(rt_, c.children(ObjectPath{std::move(path)}, false));
    if (!r) {
      ADD_FAILURE() << message_of(r.error());
      return {};
    }
    return std::move(*r);
  }
  static std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
  }
};

TEST_F(DuckdbCatalog, TreeLevels) {
  auto file = make_db("tree.duckdb",
                      "create table t(a int primary key, b varchar default 'x', g int generated always as (a * 2), "
                      "n int not null); create view v as select 1 as one; create schema \"Other\"; "
                      "create table \"Other\".u(x int); insert into t(a, n) values (1, 1), (2, 2)");
  auto& c = open(file);
  auto dbs = kids(c, {});
  ASSERT_FALSE(dbs.empty());
  auto db = std::find_if(dbs.begin(), dbs.end(), [](const TreeNode& n) { return n.name == "tree"; });
  ASSERT_NE(db, dbs.end());
  EXPECT_EQ(db->kind, NodeKind::Database);
  EXPECT_EQ(db->qualified, "\"tree\"");
  // Only the database and the schema the session uses carry the badge: a
  // name written bare goes there.
  EXPECT_EQ(db->badges, std::vector<NodeBadge>{NodeBadge::DefaultSchema});
  for (const auto& n : dbs)
    if (n.name != "tree") EXPECT_TRUE(n.badges.empty()) << n.name;

  auto schemas = kids(c, {"tree"});
  EXPECT_EQ(names(schemas), (std::vector<std::string>{"Other", "main"}));
  EXPECT_EQ(schemas[1].qualified, "\"tree\".\"main\"");
  EXPECT_EQ(schemas[1].badges, std::vector<NodeBadge>{NodeBadge::DefaultSchema});
  EXPECT_TRUE(schemas[0].badges.empty());
  EXPECT_TRUE(kids(c, {"TREE"}).empty());
  for (const auto& n : kids(c, {"system"})) EXPECT_TRUE(n.badges.empty()) << n.name;
  // After "use", the badge follows.
  ASSERT_FALSE(query(c, "use tree.\"Other\"").error);
  schemas = kids(c, {"tree"});
  EXPECT_TRUE(schemas[1].badges.empty());
  EXPECT_EQ(schemas[0].badges, std::vector<NodeBadge>{NodeBadge::DefaultSchema});

  auto rels = kids(c, {"tree", "main"});
  ASSERT_EQ(names(rels), (std::vector<std::string>{"t", "v"}));
  EXPECT_EQ(rels[0].kind, NodeKind::Table);
  EXPECT_EQ(rels[0].approx_rows, 2u);
  EXPECT_EQ(rels[1].kind, NodeKind::View);
  EXPECT_FALSE(rels[1].approx_rows);
  EXPECT_EQ(rels[0].path.value, (std::vector<std::string>{"tree", "main", "t"}));
  EXPECT_EQ(rels[0].qualified, "\"tree\".\"main\".\"t\"");

  auto cols = kids(c, {"tree", "main", "t"});
  ASSERT_EQ(names(cols), (std::vector<std::string>{"a", "b", "g", "n"}));
  EXPECT_EQ(cols[0].badges, (std::vector<NodeBadge>{NodeBadge::NotNull, NodeBadge::PrimaryKey}));
  EXPECT_EQ(cols[0].detail, "INTEGER");
  EXPECT_EQ(cols[1].detail, "VARCHAR default 'x'");
  EXPECT_TRUE(cols[1].badges.empty());
  EXPECT_EQ(cols[2].badges, std::vector<NodeBadge>{NodeBadge::Generated});
  EXPECT_EQ(cols[3].badges, std::vector<NodeBadge>{NodeBadge::NotNull});
  EXPECT_FALSE(cols[0].has_children);
  EXPECT_EQ(cols[0].qualified, "\"a\"");
  EXPECT_EQ(cols[0].path.value, (std::vector<std::string>{"tree", "main", "t", "a"}));

  EXPECT_TRUE(kids(c, {"tree", "main", "t", "a"}).empty());
  auto gone = run(rt_, c.children(ObjectPath{{"tree", "main", "nothing"}}, false));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(gone.error().value));
}

TEST_F(DuckdbCatalog, SearchFindsRelationsByName) {
  auto& c = open(
      make_db("search.duckdb",
              "create table a_b(x int); create table axb(x int); create schema s; "
              "create view s.\"A_B_view\" as select 1; create table \"50%\"(x int); create table \"wow!\"(x int)"));
  auto find = [&](const std::string& needle, std::uint32_t limit = 100) {
    auto r = run(rt_, c.search(needle, limit));
    if (!r) ADD_FAILURE() << message_of(r.error());
    return r ? *r : std::vector<TreeNode>{};
  };
  auto hits = find("A_B");
  ASSERT_EQ(names(hits), (std::vector<std::string>{"A_B_view", "a_b"}));
  EXPECT_EQ(hits[0].kind, NodeKind::View);
  EXPECT_EQ(hits[0].detail, "search.s");
  EXPECT_EQ(hits[0].qualified, "\"search\".\"s\".\"A_B_view\"");
  EXPECT_FALSE(hits[1].approx_rows);
  EXPECT_EQ(names(find("%")), std::vector<std::string>{"50%"});
  EXPECT_EQ(names(find("!")), std::vector<std::string>{"wow!"});
  EXPECT_TRUE(find("a", 0).empty());
  EXPECT_EQ(find("", 3).size(), 3u);
}

TEST_F(DuckdbCatalog, SnapshotAndDiagramOfASchema) {
  auto& c = open(make_db("snap.duckdb",
                         "create table p(id int primary key, code varchar unique, c int check (c > 0));"
                         "create table k(a int, b int, pid int references p(id), primary key (a, b));"
                         "create index k_ab on k(a, b); create view w as select id from p;"));
  auto snap = run(rt_, c.snapshot(ObjectPath{{"snap", "main"}}));
  ASSERT_TRUE(snap) << message_of(snap.error());
  EXPECT_EQ(snap->schema, "main");
  ASSERT_EQ(snap->tables.size(), 3u);
  EXPECT_EQ(snap->tables[0].name, "k");
  EXPECT_EQ(snap->tables[2].kind, NodeKind::View);
  const auto& k = snap->tables[0];
  EXPECT_EQ(k.columns[0], (SnapshotColumn{"a", "INTEGER", false, std::nullopt, 1}));
  EXPECT_EQ(k.columns[2].nullable, true);
  ASSERT_EQ(k.indexes.size(), 1u);
  EXPECT_EQ(k.indexes[0], (SnapshotIndex{"k_ab", {"a", "b"}, false}));
  bool pk = false, fk = false;
  for (const auto& x : k.constraints) {
    if (x.kind == "primaryKey") pk = x.columns == std::vector<std::string>{"a", "b"};
    if (x.kind == "foreignKey") fk = x.columns == std::vector<std::string>{"pid"};
  }
  EXPECT_TRUE(pk && fk);
  std::vector<std::string> kinds;
  for (const auto& x : snap->tables[1].constraints) kinds.push_back(x.kind);
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"check", "primaryKey", "unique"}));

  auto wrong = run(rt_, c.snapshot(ObjectPath{{"snap"}}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(message_of(wrong.error()), "internal: a snapshot is of one schema, and this path does not name one");
  auto none = run(rt_, c.snapshot(ObjectPath{{"snap", "MAIN"}}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->tables.empty());

  auto d = run(rt_, c.diagram(ObjectPath{{"snap", "main"}}));
  ASSERT_TRUE(d) << message_of(d.error());
  ASSERT_EQ(d->tables.size(), 2u);
  EXPECT_EQ(d->tables[0].name, "k");
  EXPECT_EQ(d->tables[0].path, (std::vector<std::string>{"snap", "main", "k"}));
  EXPECT_TRUE(d->tables[0].columns[0].primary_key);
  EXPECT_FALSE(d->tables[0].columns[2].primary_key);
  EXPECT_FALSE(d->tables[1].columns[1].primary_key);  // unique only
  ASSERT_EQ(d->links.size(), 1u);
  EXPECT_EQ(d->links[0].from, "k");
  EXPECT_EQ(d->links[0].from_columns, std::vector<std::string>{"pid"});
  EXPECT_EQ(d->links[0].to, "p");
  EXPECT_EQ(d->links[0].to_columns, std::vector<std::string>{"id"});
  auto bad = run(rt_, c.diagram(ObjectPath{{"a", "b", "c"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(message_of(bad.error()), "internal: a diagram is of one schema, and this path does not name one");
}

}  // namespace
