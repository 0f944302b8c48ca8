// Loads, dump plans and query plans on a real file.
#include "fixture.h"

namespace {

using namespace qvt_duck;

class DuckdbLoadDumpPlan : public DuckTest {
 protected:
  TableLoadRequest load_of(std::vector<std::string> path, std::size_t rows, std::uint64_t batch) {
    TableLoadRequest r;
    r.table = ObjectPath{std::move(path)};
    r.columns = {"id", "v\"q"};
    for (std::size_t i = 1; i <= rows; ++i) r.rows.push_back(Row{std::to_string(i), std::nullopt});
    r.batch_rows = batch;
    return r;
  }
};

TEST_F(DuckdbLoadDumpPlan, LoadWritesAllRowsOrNone) {
  auto& c = open(make_db("load.duckdb", "create table t(id int check (id <> 1500), \"v\"\"q\" varchar)"));
  auto refused = load_of({"load", "main", "t"}, 2500, 1000);
  auto r = run(rt_, c.load(refused));
  ASSERT_FALSE(r);
  EXPECT_TRUE(message_of(r.error()).starts_with("internal: the database refused the batch starting at row 1001: "))
      << message_of(r.error());
  EXPECT_EQ(scalar(c, "select count(*) from t"), "0");
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Idle);

  must(c, "delete from t");
  auto good = load_of({"load", "main", "t"}, 1499, 600);
  std::vector<std::uint64_t> progress;
  good.progress = [&](std::uint64_t n) { progress.push_back(n); };
  auto ok = run(rt_, c.load(good));
  ASSERT_TRUE(ok) << message_of(ok.error());
  EXPECT_EQ(ok->rows, 1499u);
  EXPECT_EQ(ok->batches, 3u);
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{600, 1200, 1499}));
  EXPECT_EQ(scalar(c, "select count(*) from t where \"v\"\"q\" is null"), "1499");

  auto one_by_one = run(rt_, c.load(load_of({"load", "main", "t"}, 0, 0)));
  ASSERT_TRUE(one_by_one);
  EXPECT_EQ(one_by_one->batches, 0u);
  auto shallow = run(rt_, c.load(load_of({"load", "main"}, 1, 1)));
  ASSERT_FALSE(shallow);
  EXPECT_EQ(message_of(shallow.error()), "internal: a load needs a table, and that path is 2 levels deep");

  auto short_row = load_of({"load", "main", "t"}, 1, 0);
  short_row.rows[0].pop_back();
  auto s = run(rt_, c.load(short_row));
  ASSERT_FALSE(s);
  EXPECT_EQ(message_of(s.error()),
            "internal: the database refused the batch starting at row 1: Wrong number of parameters passed to "
            "query. Got 1, needed 2");

  // A cancel raised once the first statement has run stops the load
  // before the second and takes the first one's rows back.
  auto stopped = load_of({"load", "main", "t"}, 10, 4);
  stopped.progress = [cancel = stopped.cancel](std::uint64_t) { cancel.cancel(); };
  auto y = run(rt_, c.load(stopped));
  ASSERT_FALSE(y);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(y.error().value));
  EXPECT_EQ(scalar(c, "select count(*) from t"), "1499");
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Idle);

  // Rows made batch by batch whose source fails after the first: its
  // error, and the first batch undone.
  auto failing = load_of({"load", "main", "t"}, 0, 4);
  failing.source = [given = 0](std::vector<Row>& out, std::size_t most) mutable -> Result<void, AppError> {
    if (given++ > 0) return err(AppError::internal("row 6 has 1 fields where the header has 2"));
    for (std::size_t i = 0; i < most; ++i) out.push_back(Row{std::to_string(5000 + i), std::nullopt});
    return {};
  };
  auto f = run(rt_, c.load(failing));
  ASSERT_FALSE(f);
  EXPECT_EQ(message_of(f.error()), "internal: row 6 has 1 fields where the header has 2");
  EXPECT_EQ(scalar(c, "select count(*) from t"), "1499");
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Idle);

  auto cancelled = load_of({"load", "main", "t"}, 10, 1);
  cancelled.cancel.cancel();
  auto x = run(rt_, c.load(cancelled));
  ASSERT_FALSE(x);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(x.error().value));
  EXPECT_EQ(scalar(c, "select count(*) from t"), "1499");
}

TEST_F(DuckdbLoadDumpPlan, DumpPlanQuotesEveryName) {
  auto& c = open(make_db("dump.duckdb",
                         "create table z(\"a\"\"b\" int, c varchar); create table a(x int); "
                         "create view v as select 1 as one; create schema empty"));
  auto one = run(rt_, c.dump_plan(ObjectPath{{"dump", "main", "z"}}));
  ASSERT_TRUE(one) << message_of(one.error());
  ASSERT_EQ(one->relations.size(), 1u);
  const auto& z = one->relations[0];
  EXPECT_EQ(z.columns, (std::vector<std::string>{"\"a\"\"b\"", "\"c\""}));
  EXPECT_EQ(z.select,
            "select cast(\"a\"\"b\" as varchar) as \"a\"\"b\", cast(\"c\" as varchar) as \"c\" from "
            "\"dump\".\"main\".\"z\"");
  EXPECT_EQ(z.name, "\"z\"");
  EXPECT_EQ(z.qualified, "\"dump\".\"main\".\"z\"");
  EXPECT_TRUE(z.create_sql.starts_with("CREATE TABLE"));
  EXPECT_FALSE(z.create_sql.ends_with(";"));
  EXPECT_TRUE(one->setup.empty());

  auto all = run(rt_, c.dump_plan(ObjectPath{{"dump", "main"}}));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->relations.size(), 2u);
  EXPECT_EQ(all->relations[0].name, "\"a\"");

  struct Case {
    std::vector<std::string> path;
    const char* message;
  } cases[] = {{{"dump"}, "internal: a dump needs a table or a schema, and that is neither"},
               {{"dump", "empty"}, "internal: there is no table here to dump"},
               {{"dump", "main", "v"}, "internal: there is no table of that name here"}};
  for (const auto& k : cases) {
    auto r = run(rt_, c.dump_plan(ObjectPath{k.path}));
    ASSERT_FALSE(r);
    EXPECT_EQ(message_of(r.error()), k.message);
  }
}

TEST_F(DuckdbLoadDumpPlan, PlansWithAndWithoutAnalysis) {
  auto& c = open(make_db("plan.duckdb", "create table t as select range as a from range(100)"));
  auto p = run(rt_, c.explain("select a from t where a > 5", false));
  ASSERT_TRUE(p) << message_of(p.error());
  EXPECT_FALSE(p->executed);
  EXPECT_FALSE(p->root.label.empty());
  EXPECT_FALSE(p->root.millis);

  auto a = run(rt_, c.explain("select count(*) from t", true));
  ASSERT_TRUE(a) << message_of(a.error());
  EXPECT_TRUE(a->executed);
  std::function<bool(const PlanNode&)> timed = [&](const PlanNode& n) {
    if (n.millis) return true;
    for (const auto& k : n.children)
      if (timed(k)) return true;
    return false;
  };
  EXPECT_TRUE(timed(a->root));
  // The analysed scan has the rows it produced, not the planner's guess the
  // plan that was not run shows.
  std::function<const PlanNode*(const PlanNode&)> scan = [&](const PlanNode& n) -> const PlanNode* {
    if (n.object) return &n;
    for (const auto& k : n.children)
      if (auto* s = scan(k)) return s;
    return nullptr;
  };
  auto filtered = run(rt_, c.explain("select a from t where a > 5", true));
  ASSERT_TRUE(filtered) << message_of(filtered.error());
  ASSERT_TRUE(scan(filtered->root));
  EXPECT_EQ(scan(filtered->root)->rows, scalar(c, "select count(*) from t where a > 5"));
  ASSERT_TRUE(scan(p->root));
  EXPECT_NE(scan(p->root)->rows, scan(filtered->root)->rows);

  // An analysed plan leaves the session's own profiling coverage as it found it.
  must(c, "set profiling_coverage = 'SELECT'");
  ASSERT_TRUE(run(rt_, c.explain("select count(*) from t", true)));
  EXPECT_EQ(scalar(c, "select current_setting('profiling_coverage')"), Cell("SELECT"));

  // A text of two statements is refused whole: the second never runs.
  for (bool analyse : {false, true}) {
    EXPECT_FALSE(run(rt_, c.explain("select 1; delete from t", analyse))) << analyse;
    EXPECT_EQ(scalar(c, "select count(*) from t"), "100") << analyse;
  }

  auto bad = run(rt_, c.explain("selec 1", false));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(bad.error().value));
  auto param = run(rt_, c.explain("select ?", false));
  ASSERT_FALSE(param);
  EXPECT_EQ(message_of(param.error()), "query failed: Wrong number of parameters passed to query. Got 0, needed 1");
}

}  // namespace
