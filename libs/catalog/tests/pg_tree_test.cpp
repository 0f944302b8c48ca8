// The PostgreSQL catalogue read from the prepared database (fixtures/prepare.sql)
// on a PostgreSQL 15 test cluster: the tree's levels, sections, badges and
// details, the search, and the expected-JSON fixtures of the readers.
#include <thread>

#include "pg_harness.h"

namespace qv::catalog::pgtesting {
namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-catalog-pg"));

using V = std::vector<std::string>;
using B = std::vector<NodeBadge>;

TEST_F(PgCatalog, DatabaseAndSchemaLevels) {
  auto root = run(conn().children(ObjectPath{}, false)).value();
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].kind, NodeKind::Database);
  EXPECT_EQ(root[0].path.value, V{db()});
  EXPECT_EQ(root[0].qualified, "\"" + db() + "\"");
  EXPECT_TRUE(root[0].has_children);
  EXPECT_TRUE(root[0].detail && !root[0].detail->empty());  // the encoding

  auto database = level_ok({});
  EXPECT_EQ(names(database), (V{"hidden", "odd", "other", "pgdata", "public", "qv_user", "roles", "shop", "roles",
                                "extensions", "tablespaces", "foreignServers"}));
  EXPECT_EQ(database[6].kind, NodeKind::Schema);
  EXPECT_EQ(find(database, "hidden")->badges, B{NodeBadge::NoSelect});
  EXPECT_EQ(find(database, "public")->badges, B{NodeBadge::DefaultSchema});
  EXPECT_EQ(find(database, "qv_user")->badges, B{NodeBadge::DefaultSchema});
  EXPECT_EQ(find(database, "shop")->comment, "the shop");
  EXPECT_EQ(find(database, "shop")->qualified, "\"shop\"");
  const auto& roles = database[8];
  EXPECT_EQ(roles.kind, NodeKind::Roles);
  EXPECT_TRUE(roles.name.empty());
  EXPECT_FALSE(roles.qualified || roles.detail || roles.comment);
  EXPECT_TRUE(roles.badges.empty());
  EXPECT_TRUE(roles.has_children);

  auto system = level_ok({}, F::postgres, true);
  for (std::string s : {"information_schema", "pg_catalog", "pg_toast", "pgdata"}) EXPECT_TRUE(find(system, s)) << s;
  for (const auto& n : system) {
    EXPECT_NE(n.name.rfind("pg_temp_", 0), 0u) << n.name;
    EXPECT_NE(n.name.rfind("pg_toast_temp_", 0), 0u) << n.name;
  }
  auto temp =
      run(runner()({"select count(*)::text as n from pg_catalog.pg_namespace where nspname like 'pg\\_temp\\_%'", {}}));
  ASSERT_TRUE(temp);
  EXPECT_NE(temp->get(0, "n"), "0");  // there is one to leave out

  EXPECT_EQ(names(level_ok({"shop"})), (V{"tables", "views", "routines", "sequences", "types"}));
}

TEST_F(PgCatalog, RelationsCarryTheirBadgesKindsAndRowCounts) {
  auto tables = level_ok({"shop", "tables"});
  EXPECT_EQ(names(tables), (V{"50%off", "axb", "back\\slash", "bookings", "customer_orders", "customers", "dropped_col",
                              "events", "events_2024", "events_old", "half_secured", "ledger", "orders", "remote",
                              "scratch", "secured", "staff", "xa_by"}));
  struct Case {
    std::string name;
    NodeKind kind;
    B badges;
    std::optional<std::string> rows;
  } cases[] = {
      {"orders", NodeKind::Table, {}, "3"},
      {"customers", NodeKind::Table, {}, "2"},
      {"axb", NodeKind::Table, {}, std::nullopt},  // never analysed
      {"events", NodeKind::PartitionedTable, {}, std::nullopt},
      {"events_2024", NodeKind::Table, {NodeBadge::Partition}, std::nullopt},
      {"events_old", NodeKind::Table, {NodeBadge::Partition, NodeBadge::Unlogged}, std::nullopt},
      {"scratch", NodeKind::Table, {NodeBadge::Unlogged}, std::nullopt},
      {"secured", NodeKind::Table, {NodeBadge::RowSecurityForced}, std::nullopt},
      {"half_secured", NodeKind::Table, {}, std::nullopt},
      {"ledger", NodeKind::Table, {NodeBadge::NoSelect}, std::nullopt},
      {"remote", NodeKind::ForeignTable, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const TreeNode* n = find(tables, c.name);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(n->kind, c.kind) << c.name;
    EXPECT_EQ(n->badges, c.badges) << c.name;
    EXPECT_EQ(n->approx_rows ? std::optional<std::string>(std::to_string(*n->approx_rows)) : std::nullopt, c.rows)
        << c.name;
    EXPECT_TRUE(n->has_children);
    EXPECT_FALSE(n->detail);
  }
  EXPECT_EQ(find(tables, "orders")->qualified, "\"shop\".\"orders\"");
  EXPECT_EQ(find(tables, "orders")->comment, "what was bought");

  auto views = level_ok({"shop", "views"});
  EXPECT_EQ(names(views), (V{"big_orders", "order_totals"}));
  EXPECT_EQ(views[0].kind, NodeKind::MaterializedView);
  EXPECT_EQ(views[1].kind, NodeKind::View);
  EXPECT_EQ(views[1].comment, "totals by name");

  // The folders of a relation follow its kind.
  struct Folders {
    V path;
    V want;
  } folders[] = {
      {{"shop", "tables", "orders"}, {"columns", "indexes", "constraints", "triggers"}},
      {{"shop", "tables", "events"}, {"columns", "indexes", "constraints", "triggers", "partitions"}},
      {{"shop", "views", "order_totals"}, {"columns"}},
      {{"shop", "views", "big_orders"}, {"columns", "indexes", "constraints", "triggers"}},
      {{"shop", "tables", "remote"}, {"columns", "indexes", "constraints", "triggers"}},
  };
  for (const auto& f : folders) EXPECT_EQ(names(level_ok(f.path)), f.want) << f.path.back();
}

TEST_F(PgCatalog, MembersOfARelation) {
  auto cols = level_ok({"shop", "tables", "orders", "columns"});
  ASSERT_EQ(names(cols), (V{"id", "customer_id", "total", "doubled", "note"}));
  EXPECT_EQ(cols[0].badges, (B{NodeBadge::PrimaryKey, NodeBadge::NotNull, NodeBadge::Identity}));
  EXPECT_EQ(cols[0].detail, "bigint");
  EXPECT_EQ(cols[1].badges, B{NodeBadge::NotNull});
  EXPECT_EQ(cols[2].detail, "numeric(10,2) default 0");
  EXPECT_EQ(cols[3].badges, B{NodeBadge::Generated});
  EXPECT_EQ(cols[3].detail, "numeric");
  EXPECT_EQ(cols[4].comment, "free text");
  EXPECT_EQ(cols[4].qualified, "\"note\"");
  EXPECT_EQ(names(level_ok({"shop", "tables", "dropped_col", "columns"})), (V{"a", "c"}));
  // A view's columns are found by the relation's name whatever the folder says.
  EXPECT_EQ(names(level_ok({"shop", "views", "order_totals", "columns"})), (V{"name", "total"}));

  auto idx = level_ok({"shop", "tables", "orders", "indexes"});
  ASSERT_EQ(names(idx), (V{"orders_pkey", "orders_lower_note", "orders_note_key"}));
  EXPECT_EQ(idx[0].badges, (B{NodeBadge::PrimaryKey, NodeBadge::Unique}));
  EXPECT_TRUE(idx[1].badges.empty());
  EXPECT_EQ(idx[2].badges, B{NodeBadge::Unique});
  EXPECT_EQ(idx[2].detail, "CREATE UNIQUE INDEX orders_note_key ON shop.orders USING btree (note)");
  EXPECT_EQ(idx[2].qualified, "\"shop\".\"orders_note_key\"");
  EXPECT_EQ(idx[2].comment, "one note per order");
  auto excl = level_ok({"shop", "tables", "bookings", "indexes"});
  ASSERT_EQ(excl.size(), 1u);
  EXPECT_EQ(excl[0].badges, B{NodeBadge::Exclusion});

  auto cons = level_ok({"shop", "tables", "customer_orders", "constraints"});
  ASSERT_EQ(names(cons), (V{"customer_orders_customer_id_fkey", "order_fk", "customer_orders_pkey"}));
  EXPECT_EQ(cons[1].badges, (B{NodeBadge::ForeignKey, NodeBadge::NotValidated}));
  EXPECT_EQ(cons[1].detail, "FOREIGN KEY (order_id) REFERENCES shop.orders(id) NOT VALID");
  EXPECT_EQ(cons[1].comment, "checked later");
  EXPECT_EQ(cons[2].badges, B{NodeBadge::PrimaryKey});
  auto checks = level_ok({"shop", "tables", "orders", "constraints"});
  EXPECT_EQ(find(checks, "orders_total_check")->badges, B{NodeBadge::Check});
  EXPECT_EQ(level_ok({"shop", "tables", "bookings", "constraints"})[0].badges, B{NodeBadge::Exclusion});

  auto trig = level_ok({"shop", "tables", "orders", "triggers"});
  ASSERT_EQ(names(trig), (V{"orders_off", "orders_touch"}));
  EXPECT_EQ(trig[0].badges, B{NodeBadge::NotValidated});
  EXPECT_TRUE(trig[1].badges.empty());
  EXPECT_EQ(trig[1].comment, "keeps it fresh");
  // The triggers behind foreign keys are internal and never listed.
  EXPECT_TRUE(level_ok({"shop", "tables", "customers", "triggers"}).empty());

  auto parts = level_ok({"shop", "tables", "events", "partitions"});
  ASSERT_EQ(names(parts), (V{"events_2024", "events_2025", "events_old"}));
  EXPECT_EQ(parts[0].detail, "FOR VALUES FROM ('2024-01-01') TO ('2025-01-01')");
  EXPECT_EQ(parts[0].badges, B{NodeBadge::Partition});
  EXPECT_EQ(parts[0].qualified, "\"shop\".\"events_2024\"");
  EXPECT_EQ(parts[1].qualified, "\"other\".\"events_2025\"");
}

TEST_F(PgCatalog, SequencesTypesAndRoutines) {
  auto seqs = level_ok({"shop", "sequences"});
  struct Want {
    std::string name, detail;
  } want_seqs[] = {
      {"capped", "start 1, by 1, integer, max 1000"},
      {"counter", "start 1, by 1, last 3"},
      {"from_zero", "start 0, by 1, min 0"},
      {"orders_id_seq", "start 1, by 1, last 3"},
      {"small_down", "start -1, by -1, smallint, cycles"},
  };
  ASSERT_EQ(seqs.size(), std::size(want_seqs));
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    EXPECT_EQ(seqs[i].name, want_seqs[i].name);
    EXPECT_EQ(seqs[i].detail, want_seqs[i].detail) << seqs[i].name;
    EXPECT_EQ(seqs[i].kind, NodeKind::Sequence);
  }
  EXPECT_EQ(seqs[0].qualified, "\"shop\".\"capped\"");

  auto types = level_ok({"shop", "types"});
  ASSERT_EQ(names(types), (V{"mood", "nothing_yet", "point2", "price", "span"}));
  EXPECT_EQ(types[0].detail, "sad, meh, ok, happy");
  EXPECT_EQ(types[0].badges, B{NodeBadge::Enum});
  EXPECT_EQ(types[0].comment, "how it went");
  EXPECT_FALSE(types[1].detail);
  EXPECT_EQ(types[2].detail, "x integer, y text");
  EXPECT_EQ(types[2].badges, B{NodeBadge::Composite});
  EXPECT_EQ(types[3].detail, "domain over numeric(10,2)");
  EXPECT_EQ(types[4].detail, "range");

  auto routines = level_ok({"shop", "routines"});
  // A range type brings its constructors and its multirange's along.
  ASSERT_EQ(names(routines),
            (V{"add_one(integer)", "add_one(text)", "audit()", "greet(who text)", "order_count()", "reset_totals()",
               "span(integer, integer)", "span(integer, integer, text)", "span_multirange()",
               "span_multirange(shop.span)", "span_multirange(VARIADIC shop.span[])", "total_of(numeric)", "touch()"}));
  EXPECT_EQ(routines[0].path.value.back(), "add_one(integer)");
  EXPECT_EQ(routines[0].qualified, "\"shop\".\"add_one\"(integer)");
  EXPECT_EQ(routines[0].detail, "(integer) \u2192 integer");
  EXPECT_EQ(routines[2].badges, B{NodeBadge::NoSelect});
  EXPECT_EQ(routines[3].detail, "(who text DEFAULT 'world'::text) \u2192 text");
  EXPECT_EQ(routines[3].comment, "says hello");
  EXPECT_EQ(routines[5].kind, NodeKind::Procedure);
  EXPECT_EQ(routines[5].detail, "()");
  EXPECT_EQ(routines[11].kind, NodeKind::Aggregate);
  EXPECT_EQ(routines[12].kind, NodeKind::Function);
  auto extension_owned = level_ok({"public", "routines"});
  const TreeNode* sim = find(extension_owned, "similarity(text, text)");
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->badges, B{NodeBadge::FromExtension});
}

TEST_F(PgCatalog, DatabaseSections) {
  auto roles = level_ok({"roles"});
  struct Role {
    std::string name;
    B badges;
  } want[] = {
      {"qv_bypass", {NodeBadge::BypassRowSecurity}},
      {"qv_reader", {NodeBadge::CanLogin, NodeBadge::Replication}},
      {"qv_super", {NodeBadge::Superuser, NodeBadge::CanLogin}},
      {"qv_user", {NodeBadge::CanLogin}},
  };
  for (const auto& r : want) {
    const TreeNode* n = find(roles, r.name);
    ASSERT_TRUE(n) << r.name;
    EXPECT_EQ(n->badges, r.badges) << r.name;
    EXPECT_TRUE(n->has_children);
    EXPECT_FALSE(n->qualified);
  }
  EXPECT_EQ(find(roles, "qv_reader")->comment, "reads reports");
  EXPECT_FALSE(find(roles, ""));  // the schema named roles is never opened as one
  auto role = level_ok({"roles", "qv_reader"});
  ASSERT_EQ(role.size(), 1u);
  EXPECT_EQ(role[0].path.value, (V{db(), "roles", "qv_reader", "grants"}));
  auto grants = level_ok({"roles", "qv_reader", "grants"});
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(names(grants), (V{"shop.orders", "shop.orders"}));
  EXPECT_EQ(grants[0].detail, "INSERT");
  EXPECT_TRUE(grants[0].badges.empty());
  EXPECT_EQ(grants[1].detail, "SELECT");
  EXPECT_EQ(grants[1].badges, B{NodeBadge::Grantable});
  EXPECT_EQ(grants[1].path.value.back(), "shop.orders.SELECT");
  EXPECT_TRUE(level_ok({"roles", "qv_bypass", "grants"}).empty());

  auto ext = level_ok({"extensions"});
  EXPECT_EQ(names(ext), (V{"pg_trgm", "plpgsql"}));
  EXPECT_TRUE(ext[0].detail && !ext[0].detail->empty());  // its version
  auto spaces = level_ok({"tablespaces"});
  EXPECT_EQ(names(spaces), (V{"pg_default", "pg_global"}));
  EXPECT_FALSE(spaces[0].detail);  // no location of its own
  auto servers = level_ok({"foreignServers"});
  ASSERT_EQ(names(servers), V{"files"});
  EXPECT_EQ(servers[0].detail, "dummy");
  EXPECT_EQ(servers[0].comment, "nothing behind it");
}

TEST_F(PgCatalog, PathsThatNameNoLevel) {
  struct Case {
    V path;
    std::string words;
  } cases[] = {
      {{"shop", "tables", "gone"}, "this object no longer exists"},
      {{"shop", "tables", "gone", "columns"}, "this object no longer exists"},
      {{"shop", "tables", "gone", "rules"}, "this object no longer exists"},
      {{"shop", "tables", "orders", "rules"}, "no such folder on an object"},
      {{"shop", "rules"}, "no such folder in a schema"},
      {{"shop", "routines", "touch()"}, "a routine has no folders"},
      {{"shop", "tables", "orders", "columns", "id"}, "no tree level at depth 6"},
  };
  for (const auto& c : cases) {
    auto r = level(c.path);
    ASSERT_FALSE(r) << c.words;
    EXPECT_NE(error_text(r.error()).find(c.words), std::string::npos) << error_text(r.error());
  }
  // libpq cannot carry a zero byte: such a name is refused before anything is sent.
  std::string zero("sh\0op", 5);
  for (auto r : {level({zero, "tables"}), level({"shop", "tables", zero, "columns"}), run(conn().search(zero, 5))}) {
    ASSERT_FALSE(r);
    EXPECT_NE(error_text(r.error()).find(driver::postgres::kZeroByte), std::string::npos) << error_text(r.error());
  }
  auto gone = level({"shop", "tables", "gone"});
  auto* q = std::get_if<AppError::Query>(&gone.error().value);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->sqlstate, "42P01");
}

TEST_F(PgCatalog, SearchMatchesALiteralPieceOfTheName) {
  auto search = [&](std::string needle, std::uint32_t limit = 50) {
    auto r = run(conn().search(needle, limit));
    EXPECT_TRUE(r) << needle;
    return r ? *r : std::vector<TreeNode>{};
  };
  auto orders = search("ORDERS");
  EXPECT_EQ(names(orders), (V{"big_orders", "customer_orders", "orders"}));
  EXPECT_EQ(orders[0].path.value, (V{db(), "shop", "views", "big_orders"}));
  EXPECT_EQ(orders[0].kind, NodeKind::MaterializedView);
  EXPECT_EQ(orders[0].detail, "shop");
  EXPECT_EQ(orders[2].path.value, (V{db(), "shop", "tables", "orders"}));
  EXPECT_EQ(orders[2].qualified, "\"shop\".\"orders\"");
  EXPECT_EQ(orders[2].approx_rows, 3u);
  EXPECT_TRUE(orders[2].has_children);
  EXPECT_EQ(names(search("a_b")), V{"xa_by"});
  EXPECT_EQ(names(search("50%")), V{"50%off"});
  EXPECT_EQ(names(search("\\")), V{"back\\slash"});
  EXPECT_EQ(names(search("events")), (V{"events_2025", "events", "events_2024", "events_old"}));
  EXPECT_EQ(search("events")[1].kind, NodeKind::PartitionedTable);
  EXPECT_TRUE(search("pg_class").empty());
  EXPECT_TRUE(search("", 0).empty());
  EXPECT_EQ(names(search("", 2)), (V{"nothing", "only_identity"}));
}

TEST_F(PgCatalog, ColumnBatchOfASchema) {
  auto batch = run(conn().outline(at({"shop"})));
  ASSERT_TRUE(batch);
  std::map<std::string, std::vector<TreeNode>> by;
  for (auto& l : *batch) by[l.path.value[2] + "/" + l.path.value[3]] = l.nodes;
  EXPECT_EQ(names(by["views/order_totals"]), (V{"name", "total"}));
  EXPECT_EQ(names(by["views/big_orders"]), (V{"id", "total"}));
  EXPECT_EQ(names(by["tables/remote"]), V{"id"});
  // The batch answers each columns level as the level itself would.
  EXPECT_EQ(by["tables/orders"], level_ok({"shop", "tables", "orders", "columns"}));
  EXPECT_EQ(batch->front().path.value, (V{db(), "shop", "tables", "50%off", "columns"}));
  auto wrong = run(conn().outline(ObjectPath{{db()}}));
  ASSERT_FALSE(wrong);
  EXPECT_NE(error_text(wrong.error()).find("a batch is asked of a schema"), std::string::npos);
}

TEST_F(PgCatalog, HowTheRunnerReportsFailures) {
  auto other = open_reader();
  ASSERT_TRUE(other) << error_text(other.error());
  auto run_on = *driver::postgres::catalog_runner(**other);
  auto pid = run(run_on({"select pg_catalog.pg_backend_pid()::text as pid", {}}));
  ASSERT_TRUE(pid && pid->rows.size() == 1);
  const std::string backend = *pid->get(0, "pid");
  auto none = run(run_on({"select 1 as one where false", {}}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows.empty());

  // A read cancelled on the server is a cancellation, not a failed query.
  std::thread canceller([&] {
    // Cancels once the backend is inside the sleep: the division fails until
    // then. A cancel that reaches a backend still reading its statement is
    // dropped by the server, so "active" alone is not enough.
    const std::string cancel =
        "-c 'select 1 / count(*) from (select pg_cancel_backend(pid) from "
        "pg_stat_activity where pid = " +
        backend + " and wait_event = $$PgSleep$$) x'";
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (pgtest::psql_superuser(cancel + " 2>/dev/null") != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
  });
  // Longer than the canceller waits, so only the cancel ends it.
  auto slow = run(run_on({"select pg_catalog.pg_sleep(120)::text as slept", {}}));
  canceller.join();
  ASSERT_FALSE(slow);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(slow.error().value)) << error_text(slow.error());

  // An administrator ending the session: the server went away, and one may retry.
  ASSERT_EQ(pgtest::psql_superuser("-c 'select pg_terminate_backend(" + backend + ")'"), 0);
  auto ended = run((*other)->children(at({"shop", "tables"}), false));
  ASSERT_FALSE(ended);
  auto* lost = std::get_if<AppError::Connection>(&ended.error().value);
  ASSERT_TRUE(lost) << error_text(ended.error());
  EXPECT_EQ(lost->message.rfind("the server went away: ", 0), 0u) << lost->message;
  EXPECT_TRUE(lost->retriable);

  // A closed connection answers at once.
  auto closed = open_reader();
  ASSERT_TRUE(closed);
  run((*closed)->close());
  for (auto r : {run((*closed)->children(at({"shop", "tables"}), false)), run((*closed)->search("orders", 5))}) {
    ASSERT_FALSE(r);
    auto* c = std::get_if<AppError::Connection>(&r.error().value);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->message, "this connection is closed");
    EXPECT_TRUE(c->retriable);
  }
}

// ---- the readers held to expected JSON ----------------------------------------------------

// Every level under `path`, opening the folders of the relations named only.
Json levels_below(driver::DriverConnection& c, ObjectPath path, const std::set<std::string>& opened) {
  Json out = Json::array();
  std::vector<ObjectPath> todo{std::move(path)};
  while (!todo.empty()) {
    ObjectPath p = std::move(todo.front());
    todo.erase(todo.begin());
    auto nodes = run(c.children(p, false));
    if (!nodes) {
      ADD_FAILURE() << display_app_error(nodes.error());
      break;
    }
    // Every node's path is its level's and one name more: the fixture leaves it out.
    Json children = write_tree_nodes(*nodes);
    for (std::size_t i = 0; i < nodes->size(); ++i) {
      const auto& n = (*nodes)[i];
      auto want = p.value;
      want.push_back(n.name.empty() ? std::string(node_kind_name(n.kind)) : n.name);
      EXPECT_EQ(n.path.value, want);
      auto& members = children.as_array()[i].as_object();
      members.erase(members.begin());
    }
    Json level = Json::object();
    level.push("level", to_json(p.value));
    level.push("children", std::move(children));
    out.push_back(std::move(level));
    for (const auto& n : *nodes)
      if (n.has_children && (n.path.value.size() != 4 || opened.count(n.path.value[3]))) todo.push_back(n.path);
  }
  return out;
}

Json without_database(Json j, const std::string& db) {
  // The database's name is the cluster's: written as "<db>" in the fixtures.
  if (j.is_string() && j.as_string() == db) return Json("<db>");
  if (j.is_array())
    for (auto& x : j.as_array()) x = without_database(std::move(x), db);
  if (j.is_object())
    for (auto& [k, v] : j.as_object()) v = without_database(std::move(v), db);
  return j;
}

TEST_F(PgCatalog, TheShopSchemaTreeMatchesItsFixture) {
  auto tree = levels_below(conn(), at({"shop"}), {"orders", "customer_orders", "events", "bookings", "big_orders"});
  expect_fixture("tree_shop", normalised(without_database(std::move(tree), db()), {"approxRows"}));
}

TEST_F(PgCatalog, SnapshotUsagesMembersDiagramAndDumpMatchTheirFixtures) {
  auto snap = run(conn().snapshot(at({"shop"})));
  ASSERT_TRUE(snap) << error_text(snap.error());
  expect_fixture("snapshot_shop", to_json(*snap));

  Json usages = Json::object();
  for (auto column :
       {std::optional<std::string>(), std::optional<std::string>("total"), std::optional<std::string>("note")}) {
    auto u = run(conn().usages(at({"shop", "tables", "orders"}), column));
    ASSERT_TRUE(u) << error_text(u.error());
    usages.push(column.value_or("(whole)"), without_database(to_json(*u), db()));
  }
  auto none = run(conn().usages(at({"shop", "tables", "gone"}), std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  expect_fixture("usages_orders", usages);

  Json members = Json::object();
  for (std::string type : {"mood", "point2", "price", "span", "nothing_yet", "missing"}) {
    auto m = run(conn().type_members(at({"shop", "types", type})));
    ASSERT_TRUE(m) << error_text(m.error());
    members.push(type, to_json(*m));
  }
  expect_fixture("type_members_shop", members);

  auto diagram = run(conn().diagram(at({"shop"})));
  ASSERT_TRUE(diagram) << error_text(diagram.error());
  expect_fixture("diagram_shop", without_database(to_json(*diagram), db()));

  auto plan = run(conn().dump_plan(at({"shop"})));
  ASSERT_TRUE(plan) << error_text(plan.error());
  EXPECT_EQ(plan->setup,
            (std::vector<std::string>{"set standard_conforming_strings = on", "set datestyle = 'ISO, MDY'"}));
  Json tables = Json::array();
  for (const auto& r : plan->relations) {
    Json t = Json::object();
    t.push("path", to_json(r.path.value));
    t.push("relation", r.relation);
    t.push("name", r.name);
    t.push("qualified", r.qualified);
    t.push("columns", to_json(r.columns));
    t.push("create", r.create_sql);
    t.push("select", r.select);
    // What only a dump writes, where the table has any.
    if (!r.before_create.empty()) t.push("beforeCreate", to_json(r.before_create));
    if (!r.dump_columns.empty()) t.push("dumpColumns", to_json(r.dump_columns));
    if (!r.dump_select.empty()) t.push("dumpSelect", r.dump_select);
    if (!r.insert_clause.empty()) t.push("insertClause", r.insert_clause);
    if (!r.after_rows.empty()) t.push("afterRows", to_json(r.after_rows));
    tables.push_back(std::move(t));
  }
  expect_fixture("dump_plan_shop", without_database(std::move(tables), db()));

  // Each create statement makes its table again, each select reads it, and
  // the statements only a dump writes run there too.
  std::string script = "set client_min_messages = warning;\nbegin;\n";
  for (const auto& s : plan->setup) script += s + ";\n";
  for (const auto& r : plan->relations) {
    // A partition goes with its parent, dropped before it.
    script += "drop table if exists " + r.qualified + " cascade;\n";
    for (const auto& b : r.before_create) script += b + ";\n";
    script += r.create_sql + ";\n" + r.select + ";\n";
    if (!r.dump_select.empty()) script += r.dump_select + ";\n";
    for (const auto& a : r.after_rows) script += a + ";\n";
  }
  script += "rollback;\n";
  std::string file = pgtest::cluster().dir + "/dump_check.sql";
  std::ofstream(file) << script;
  EXPECT_EQ(pgtest::psql_superuser("-f " + file), 0) << script;
}

TEST_F(PgCatalog, WhatTheReadersRefuse) {
  struct Case {
    std::string what;
    Result<int, AppError> got;
    std::string words;
  };
  auto status = [](auto r) -> Result<int, AppError> {
    if (r) return 0;
    return err(r.error());
  };
  Case cases[] = {
      {"dump of a view", status(run(conn().dump_plan(at({"shop", "views", "order_totals"})))),
       "there is no table of that name here"},
      {"dump of a foreign table", status(run(conn().dump_plan(at({"shop", "tables", "remote"})))),
       "there is no table of that name here"},
      {"dump of a table without columns", status(run(conn().dump_plan(at({"odd", "tables", "nothing"})))),
       "that object has no column a dump could write"},
      {"dump of a database with such a table", status(run(conn().dump_plan(ObjectPath{{db()}}))),
       "that object has no column a dump could write"},
      {"dump of an empty schema", status(run(conn().dump_plan(at({"qv_user"})))), "there is no table here to dump"},
      {"dump of a folder", status(run(conn().dump_plan(at({"shop", "tables"})))),
       "a dump needs a table or a database, and that is neither"},
      {"diagram of a table", status(run(conn().diagram(at({"shop", "tables"})))), "a diagram is drawn of a schema"},
      {"snapshot of a database", status(run(conn().snapshot(ObjectPath{{db()}}))), "a snapshot is taken of a schema"},
      {"usages of a schema", status(run(conn().usages(at({"shop"}), std::nullopt))),
       "usages are asked of a relation, and this path names none"},
      {"members of a schema", status(run(conn().type_members(at({"shop"})))),
       "members are asked of a type, and this path names none"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_NE(error_text(c.got.error()).find(c.words), std::string::npos)
        << c.what << ": " << error_text(c.got.error());
  }
  // A table of numbered columns alone still has rows to carry: its plan
  // writes the numbers, though a copy or a comparison reads none of them.
  auto numbered = run(conn().dump_plan(at({"odd", "tables", "only_identity"})));
  ASSERT_TRUE(numbered) << error_text(numbered.error());
  ASSERT_EQ(numbered->relations.size(), 1u);
  EXPECT_EQ(numbered->relations[0].dump_columns, (std::vector<std::string>{"\"id\""}));
  EXPECT_TRUE(numbered->relations[0].columns.empty());
  // A partitioned table comes with its partitions, its own schema's and
  // another's, each made in it after it.
  auto parted = run(conn().dump_plan(at({"shop", "tables", "events"})));
  ASSERT_TRUE(parted) << error_text(parted.error());
  std::vector<std::string> made;
  for (const auto& r : parted->relations) made.push_back(r.qualified);
  EXPECT_EQ(made, (std::vector<std::string>{"\"shop\".\"events\"", "\"other\".\"events_2025\"",
                                            "\"shop\".\"events_2024\"", "\"shop\".\"events_old\""}));
  for (std::size_t i = 1; i < parted->relations.size(); ++i)
    EXPECT_NE(parted->relations[i].create_sql.find(" partition of \"shop\".\"events\" FOR VALUES"), std::string::npos)
        << parted->relations[i].create_sql;
  // Keys into another schema, keys of one name on two tables, a key over two columns.
  auto other = run(conn().diagram(at({"other"})));
  ASSERT_TRUE(other);
  std::vector<std::string> links;
  for (const auto& l : other->links) {
    std::string text = l.name + " " + l.from + " -> " + l.to + " (";
    for (std::size_t i = 0; i < l.from_columns.size(); ++i)
      text += (i ? ", " : "") + l.from_columns[i] + "=" + l.to_columns[i];
    links.push_back(text + ")");
  }
  EXPECT_EQ(links,
            (std::vector<std::string>{"same_fk other.left_side -> other.widgets (w=id)",
                                      "pairs_a_b_fkey other.pairs -> shop.customer_orders (a=customer_id, "
                                      "b=order_id)",
                                      "same_fk other.right_side -> other.widgets (w=id)",
                                      "widgets_customer_id_fkey other.widgets -> shop.customers (customer_id=id)"}));
  auto other_snapshot = run(conn().snapshot(at({"other"})));
  ASSERT_TRUE(other_snapshot);
  std::vector<std::string> same;
  for (const auto& t : other_snapshot->tables)
    for (const auto& c : t.constraints)
      if (c.name == "same_fk") same.push_back(t.name + ":" + c.columns.at(0));
  EXPECT_EQ(same, (std::vector<std::string>{"left_side:w", "right_side:w"}));

  // Empty schemas answer empty structures, not errors.
  auto snap = run(conn().snapshot(at({"no_such_schema"})));
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->tables.empty());
  auto odd = run(conn().diagram(at({"odd"})));
  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->tables.size(), 1u);  // a table without columns is no box
  EXPECT_EQ(odd->tables[0].name, "odd.only_identity");
}

}  // namespace
}  // namespace qv::catalog::pgtesting
