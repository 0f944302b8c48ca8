// The catalogue: tree levels, search, snapshot and diagram of real files.
#include "fixture.h"

using namespace qvt;

namespace {

std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

const char* kShop = R"(
  create table "Orders"(id integer primary key, total real not null);
  create table a_b(x);
  create table axb(x);
  create table ordinals(n);
  create table sqlitedata(v);
  create table sqlite(v);
  create table "50%off"(v);
  create table "back\slash"(v);
  create table strict_wr(k text primary key, v any) without rowid, strict;
  create table cols(a integer not null, b text, c as (a * 2) stored, d as (a + 1), e);
  create view order_view as select id from "Orders";
  create table pairs(a, b, c unique, primary key (b, a));
  create index pairs_c on pairs(c);
  create index pairs_expr on pairs(a + 1, b);
  create table parent(p1, p2, primary key (p1, p2));
  create table child(x, y, z, foreign key (x, y) references parent(p1, p2), foreign key (z) references "Orders"(id));
  create table bare_ref(u, v, foreign key (u, v) references parent);
  create table case_ref(u, foreign key (u) references PARENT);
  create table outside_ref(u, foreign key (u) references elsewhere);
)";

}  // namespace

TEST_F(SqliteTest, TreeLevels) {
  std::string p = make_db("shop.db", kShop);
  auto& c = open(p);
  auto roots = run(rt_, c.children(ObjectPath{}, false));
  ASSERT_TRUE(roots);
  ASSERT_FALSE(roots->empty());
  const auto& main = roots->front();
  EXPECT_EQ(main.name, "main");
  EXPECT_EQ(main.kind, NodeKind::Database);
  EXPECT_EQ(main.qualified, "\"main\"");
  EXPECT_TRUE(main.has_children);
  EXPECT_EQ(main.badges, (std::vector<NodeBadge>{NodeBadge::DefaultSchema}));

  must(c, "attach ':memory:' as side");
  must(c, "create table side.extra(q)");
  roots = run(rt_, c.children(ObjectPath{}, false));
  auto side = std::find_if(roots->begin(), roots->end(), [](const TreeNode& n) { return n.name == "side"; });
  ASSERT_NE(side, roots->end());
  EXPECT_TRUE(side->badges.empty());

  auto rels = run(rt_, c.children(ObjectPath{{"main"}}, true));
  ASSERT_TRUE(rels);
  // Byte order; the reserved prefix hidden, a person's "sqlitedata" and "sqlite" shown.
  EXPECT_EQ(names(*rels),
            (std::vector<std::string>{"50%off", "Orders", "a_b", "axb", "back\\slash", "bare_ref", "case_ref", "child",
                                      "cols", "order_view", "ordinals", "outside_ref", "pairs", "parent", "sqlite",
                                      "sqlitedata", "strict_wr"}));
  auto orders = (*rels)[1];
  EXPECT_EQ(orders.kind, NodeKind::Table);
  EXPECT_EQ(orders.path, (ObjectPath{{"main", "Orders"}}));
  EXPECT_EQ(orders.qualified, "\"main\".\"Orders\"");
  EXPECT_EQ(orders.detail, std::nullopt);
  auto find = [&](const std::string& n) {
    return *std::find_if(rels->begin(), rels->end(), [&](const TreeNode& t) { return t.name == n; });
  };
  EXPECT_EQ(find("strict_wr").detail, "without rowid, strict");
  EXPECT_EQ(find("order_view").kind, NodeKind::View);

  auto cols = run(rt_, c.children(ObjectPath{{"main", "cols"}}, false));
  ASSERT_TRUE(cols);
  ASSERT_EQ(cols->size(), 5u);
  EXPECT_EQ((*cols)[0].path, (ObjectPath{{"main", "cols", "a"}}));
  EXPECT_EQ((*cols)[0].qualified, "\"a\"");
  EXPECT_FALSE((*cols)[0].has_children);
  EXPECT_EQ((*cols)[0].detail, "INTEGER");
  EXPECT_EQ((*cols)[0].badges, (std::vector<NodeBadge>{NodeBadge::NotNull}));
  EXPECT_EQ((*cols)[2].badges, (std::vector<NodeBadge>{NodeBadge::Generated}));
  EXPECT_EQ((*cols)[3].badges, (std::vector<NodeBadge>{NodeBadge::Generated}));
  EXPECT_EQ((*cols)[4].detail, std::nullopt);
  auto strict = run(rt_, c.children(ObjectPath{{"main", "strict_wr"}}, false));
  EXPECT_EQ((*strict)[0].badges, (std::vector<NodeBadge>{NodeBadge::PrimaryKey, NodeBadge::NotNull}));

  auto leaf = run(rt_, c.children(ObjectPath{{"main", "cols", "a"}}, false));
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(leaf->empty());

  auto nowhere = run(rt_, c.children(ObjectPath{{"nowhere", "cols"}}, false));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), AppError::query("no such schema in this database"));
}

TEST_F(SqliteTest, VirtualTablesShowWithoutTheirShadows) {
  auto& c = open(":memory:");
  must(c, "create virtual table docs using fts5(body)");
  auto rels = run(rt_, c.children(ObjectPath{{"main"}}, false));
  ASSERT_TRUE(rels);
  ASSERT_EQ(rels->size(), 1u) << ::testing::PrintToString(names(*rels));
  EXPECT_EQ((*rels)[0].kind, NodeKind::VirtualTable);
  auto cols = run(rt_, c.children(ObjectPath{{"main", "docs"}}, false));
  EXPECT_EQ(names(*cols), (std::vector<std::string>{"body"}));
}

TEST_F(SqliteTest, SearchMatchesNamesLiterally) {
  std::string p = make_db("shop.db", kShop);
  auto& c = open(p);
  must(c, "attach ':memory:' as side");
  must(c, "create table side.ordnance(q)");
  struct Case {
    std::string needle;
    std::uint32_t limit;
    std::vector<std::string> found;
  } cases[] = {
      {"ord", 50, {"Orders", "order_view", "ordinals", "ordnance"}},
      {"a_b", 50, {"a_b"}},
      {"50%", 50, {"50%off"}},
      {"k\\s", 50, {"back\\slash"}},
      {"", 3, {"50%off", "Orders", "a_b"}},
      {"ord", 0, {}},
      {"sqlite", 50, {"sqlite", "sqlitedata"}},
  };
  for (const auto& k : cases) {
    auto hits = run(rt_, c.search(k.needle, k.limit));
    ASSERT_TRUE(hits) << k.needle;
    EXPECT_EQ(names(*hits), k.found) << k.needle;
  }
  auto hits = run(rt_, c.search("nance", 10));
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].detail, "side");
  EXPECT_EQ((*hits)[0].path, (ObjectPath{{"side", "ordnance"}}));
  EXPECT_EQ((*hits)[0].qualified, "\"side\".\"ordnance\"");
}

TEST_F(SqliteTest, SnapshotOfADatabase) {
  std::string p = make_db("shop.db", kShop);
  auto& c = open(p);
  auto bad = run(rt_, c.snapshot(ObjectPath{{"main", "pairs"}}));
  EXPECT_EQ(bad.error(), AppError::internal("a snapshot is taken of a schema"));
  must(c, "analyze");  // SQLite's own sqlite_stat1 appears in the file
  auto snap = run(rt_, c.snapshot(ObjectPath{{"main"}}));
  ASSERT_TRUE(snap) << message_of(snap.error());
  auto table = [&](const std::string& n) {
    for (const auto& t : snap->tables)
      if (t.name == n) return t;
    ADD_FAILURE() << n;
    return SnapshotTable{};
  };
  auto pairs = table("pairs");
  ASSERT_FALSE(pairs.constraints.empty());
  EXPECT_EQ(pairs.constraints[0], (SnapshotConstraint{"pairs:pk", "primaryKey", {"b", "a"}}));
  // The unique constraint is there twice: as an index and as a constraint.
  bool unique_index = false, pk_index = false, expr_index = false, plain_index_constraint = false;
  for (const auto& i : pairs.indexes) {
    if (i.columns == std::vector<std::string>{"c"} && i.unique) {
      unique_index = true;
      EXPECT_EQ(pairs.constraints[1], (SnapshotConstraint{i.name, "unique", {"c"}}));
    }
    if (i.columns == std::vector<std::string>{"b", "a"}) pk_index = true;
    if (i.name == "pairs_expr") {
      expr_index = true;
      EXPECT_EQ(i.columns, (std::vector<std::string>{"b"}));
    }
  }
  for (const auto& k : pairs.constraints)
    if (k.name == "pairs_c") plain_index_constraint = true;
  EXPECT_TRUE(unique_index && pk_index && expr_index);
  EXPECT_FALSE(plain_index_constraint);

  auto child = table("child");
  ASSERT_EQ(child.constraints.size(), 2u);
  EXPECT_EQ(child.constraints[0].kind, "foreignKey");
  std::vector<std::string> fk_names{child.constraints[0].name, child.constraints[1].name};
  std::sort(fk_names.begin(), fk_names.end());
  EXPECT_EQ(fk_names, (std::vector<std::string>{"child:0", "child:1"}));
  for (const auto& k : child.constraints)
    EXPECT_TRUE((k.columns == std::vector<std::string>{"x", "y"} || k.columns == std::vector<std::string>{"z"}));

  auto orders = table("Orders");
  ASSERT_EQ(orders.columns.size(), 2u);
  EXPECT_EQ(orders.columns[1], (SnapshotColumn{"total", "REAL", false, std::nullopt, 2}));
  auto view = table("order_view");
  EXPECT_EQ(view.kind, NodeKind::View);
  EXPECT_EQ(view.columns.size(), 1u);
  EXPECT_TRUE(view.indexes.empty());
  EXPECT_TRUE(view.constraints.empty());
  for (const auto& t : snap->tables) EXPECT_NE(t.name.rfind("sqlite_", 0), 0u) << t.name;
  EXPECT_EQ(table("sqlitedata").kind, NodeKind::Table);

  auto other = run(rt_, c.snapshot(ObjectPath{{"nowhere"}}));
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->tables.empty());
}

TEST_F(SqliteTest, DiagramOfADatabase) {
  std::string p = make_db("shop.db", kShop);
  auto& c = open(p);
  EXPECT_EQ(run(rt_, c.diagram(ObjectPath{})).error(), AppError::internal("a diagram is drawn of a schema"));
  must(c, "analyze");
  auto d = run(rt_, c.diagram(ObjectPath{{"main"}}));
  ASSERT_TRUE(d) << message_of(d.error());
  bool persons_table = false;
  for (const auto& t : d->tables) {
    EXPECT_NE(t.name, "order_view");
    EXPECT_NE(t.name.rfind("sqlite_", 0), 0u) << t.name;
    EXPECT_FALSE(t.outside);
    persons_table = persons_table || t.name == "sqlitedata";
  }
  EXPECT_TRUE(persons_table);
  auto link = [&](const std::string& from, const std::string& to) {
    for (const auto& l : d->links)
      if (l.from == from && l.to == to) return l;
    ADD_FAILURE() << from << " -> " << to;
    return DiagramLink{};
  };
  auto composite = link("child", "parent");
  EXPECT_EQ(composite.from_columns, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(composite.to_columns, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(link("bare_ref", "parent").to_columns, (std::vector<std::string>{"p1", "p2"}));
  auto cased = link("case_ref", "PARENT");
  EXPECT_EQ(cased.from_columns, (std::vector<std::string>{"u"}));
  EXPECT_TRUE(cased.to_columns.empty());
  EXPECT_TRUE(link("outside_ref", "elsewhere").to_columns.empty());
  const auto& orders = *std::find_if(d->tables.begin(), d->tables.end(), [](auto& t) { return t.name == "Orders"; });
  EXPECT_EQ(orders.path, (std::vector<std::string>{"main", "Orders"}));
  EXPECT_EQ(orders.columns[0], (DiagramColumn{"id", "INTEGER", true, true}));
  EXPECT_EQ(orders.columns[1], (DiagramColumn{"total", "REAL", false, false}));
}
