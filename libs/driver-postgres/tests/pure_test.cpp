#include <gtest/gtest.h>

#include "qv/driver-postgres/postgres.h"

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::postgres;

TEST(Flavour, ProbeAndRelease) {
  struct Case {
    const char* banner;
    PostgresFlavour flavour;
    std::optional<std::string> release;
  } cases[] = {
      {"CrateDB 6.4.3", PostgresFlavour::cratedb, "6.4.3"},
      {"PostgreSQL 9.4.24 (Greenplum Database 6.8.1 build commit:abc)", PostgresFlavour::greenplum, "6.8.1"},
      {"", PostgresFlavour::postgres, std::nullopt},
      {"CockroachDB CCL v23.1.2 (x86_64)", PostgresFlavour::cockroachdb, "23.1.2"},
      {"PostgreSQL 8.0.2 on i686, Redshift 1.0.1234 greenplum", PostgresFlavour::redshift, "1.0.1234"},
      {"PostgreSQL 15.18 (Debian 15.18-0+deb12u1)", PostgresFlavour::postgres, "15.18"},
      {"PostgreSQL 11.2-YB-2.19.0.0-b0", PostgresFlavour::yugabyte, "2.19.0"},
      // A run that begins with a full stop is passed over whole, not read from its first digit.
      {"PostgreSQL .5 16.2 on x86_64", PostgresFlavour::postgres, "16.2"},
      {"CrateDB .1.2 beta 6.4.3", PostgresFlavour::cratedb, "6.4.3"},
  };
  for (const auto& c : cases) {
    auto f = probe_flavour(c.banner);
    EXPECT_EQ(f, c.flavour) << c.banner;
    EXPECT_EQ(server_release(c.banner, f), c.release) << c.banner;
  }
}

TEST(Flavour, Capabilities) {
  auto crate = flavour_capabilities(PostgresFlavour::cratedb);
  EXPECT_FALSE(crate.transactions);
  EXPECT_EQ(crate.duties, (std::vector<Duty>{Duty::Dump, Duty::Search, Duty::Cancel, Duty::Snapshot}));
  auto yb = flavour_capabilities(PostgresFlavour::yugabyte);
  EXPECT_EQ(yb.duties.size(), 12u);
  EXPECT_FALSE(yb.has(Duty::Ddl));
  EXPECT_FALSE(yb.has(Duty::CancelSession));
  EXPECT_FALSE(yb.has(Duty::EndSession));
  for (int i = 0; i < 9; ++i) {
    auto c = flavour_capabilities(static_cast<PostgresFlavour>(i));
    EXPECT_FALSE(c.cancel_discards_transaction);
    EXPECT_TRUE(c.has(Duty::Cancel));
    EXPECT_TRUE(c.has(Duty::Search));
  }
}

TEST(Errors, ServerFailures) {
  struct Case {
    ServerFailure in;
    AppError out;
  } cases[] = {
      {{"57014", "canceling statement due to user request", {}, {}, false, ""}, AppError::cancelled()},
      {{"57P01", "terminating connection due to administrator command", {}, {}, false, ""},
       AppError::connection("the server went away: terminating connection due to administrator command", true)},
      {{"2BP01", "cannot drop table t", "view v depends on table t", {}, false, ""},
       AppError::query("cannot drop table t -- view v depends on table t", std::string("2BP01"))},
      {{"2BP01", "cannot drop table t", {}, {}, false, ""},
       AppError::query("cannot drop table t", std::string("2BP01"))},
      {{"42601", "syntax error at or near \"selec\"", {}, 1u, false, ""},
       AppError::query("syntax error at or near \"selec\"", std::string("42601"), 1u)},
      {{{}, {}, {}, {}, true, "connection closed"},
       AppError::connection("the server went away: connection closed", true)},
      {{{}, {}, {}, {}, false, "error deserializing column 0: bad"},
       AppError::query("error deserializing column 0: bad")},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_server_failure(c.in), c.out);
}

TEST(Errors, ConnectFailures) {
  EXPECT_EQ(classify_connect_failure({"x", "28P01", "password authentication failed for user \"u\"", {}}),
            AppError::connection("authentication failed: wrong password, or no such user (password authentication "
                                 "failed for user \"u\")",
                                 false));
  EXPECT_EQ(classify_connect_failure({"x", "3D000", "database \"d\" does not exist", {}}),
            AppError::connection("no such database (database \"d\" does not exist)", false));
  EXPECT_EQ(classify_connect_failure({"x", {}, {}, IoKind::ConnectionRefused}),
            AppError::connection("nothing is listening on that host and port", true));
  EXPECT_EQ(classify_connect_failure({"x", {}, {}, IoKind::NameNotResolved}),
            AppError::connection("the host name did not resolve", true));
  EXPECT_EQ(classify_connect_failure({"the connect timeout elapsed", {}, {}, IoKind::TimedOut}),
            AppError::connection("the host did not answer before the connect timeout", true));
  EXPECT_EQ(classify_connect_failure({"invalid configuration: password missing", {}, {}, {}}),
            AppError::password_needed("invalid configuration: password missing"));
  EXPECT_EQ(classify_connect_failure({"tls broke", {}, {}, IoKind::Other}), AppError::connection("tls broke", false));
}

// The read-only default a server refuses is logged with the refusal's
// SQLSTATE in `code`, and without the field when the server sent none.
TEST(Errors, ARefusedReadOnlyDefaultLogsItsCode) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(refusal_log_fields(AppError::query("unrecognized configuration parameter", std::string("42704"))),
            (Fields{{"code", "42704"}}));
  EXPECT_EQ(refusal_log_fields(AppError::query("the server said no")), Fields{});
  EXPECT_EQ(refusal_log_fields(AppError::connection("connection closed", true)), Fields{});
}

TEST(Plans, Reading) {
  auto root = read_plan(R"([{"Plan":{"Node Type":"Hash Join","Total Cost":12,"Plan Rows":1000,
    "Plans":[{"Node Type":"Seq Scan","Relation Name":"t","Plan Rows":12.5,"Actual Total Time":0.5},{}]}}])",
                        false);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->label, "Hash Join");
  EXPECT_EQ(root->cost, std::optional<double>(12.0));
  EXPECT_EQ(root->rows, std::optional<std::string>("1000"));
  EXPECT_FALSE(root->object);
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0].object, std::optional<std::string>("t"));
  EXPECT_FALSE(root->children[0].rows);
  EXPECT_EQ(root->children[0].millis, std::optional<double>(0.5));
  EXPECT_EQ(root->children[1].label, "unnamed step");
  EXPECT_FALSE(read_plan("[]", false));
  EXPECT_FALSE(read_plan("{\"Plan\":{}}", false));
  EXPECT_FALSE(read_plan("[{\"Plan\":{}}] x", false));
  EXPECT_EQ(read_plan_estimate(R"([{"Plan":{"Plan Rows":5,"Plan Width":4}}])"), (PlanEstimate{5, 4}));
  EXPECT_FALSE(read_plan_estimate(R"([{"Plan":{"Plan Rows":5.5,"Plan Width":4}}])"));
}

// An analysing run's rows are what each step produced per loop, as the
// server's explain prints them, never the planner's guess beside them.
TEST(Plans, AnAnalysedPlanShowsTheMeasuredRows) {
  struct Case {
    const char* step;
    std::optional<std::string> rows;
  };
  for (const Case& c : std::vector<Case>{
           {R"("Plan Rows":2550,"Actual Rows":5,"Actual Loops":1)", "5"},
           {R"("Plan Rows":13,"Actual Rows":1,"Actual Loops":5)", "1"},
           // "never executed"
           {R"("Plan Rows":200,"Actual Rows":0,"Actual Loops":0)", std::nullopt},
           {R"("Plan Rows":7)", std::nullopt},
           // Servers from 18 on write two decimals.
           {R"("Plan Rows":7,"Actual Rows":5.00,"Actual Loops":1)", "5"},
           {R"("Plan Rows":7,"Actual Rows":0.50,"Actual Loops":2)", "0.5"},
           {R"("Plan Rows":7,"Actual Rows":-1,"Actual Loops":1)", std::nullopt},
           {R"("Plan Rows":7,"Actual Rows":"5","Actual Loops":1)", std::nullopt},
       }) {
    const std::string text = std::string(R"([{"Plan":{"Node Type":"Seq Scan",)") + c.step + "}}]";
    auto root = read_plan(text, true);
    ASSERT_TRUE(root) << c.step;
    EXPECT_EQ(root->rows, c.rows) << c.step;
  }
  // The estimate reads the planner's figure whatever else the text holds.
  const std::string analysed = R"([{"Plan":{"Plan Rows":2550,"Plan Width":4,"Actual Rows":5,"Actual Loops":1}}])";
  EXPECT_EQ(read_plan(analysed, false)->rows, "2550");
  EXPECT_EQ(read_plan_estimate(analysed), (PlanEstimate{2550, 4}));
}

namespace {
EditableResult t_result() {
  EditableResult r;
  r.relation = "\"public\".\"t\"";
  r.key = {0};
  r.columns = {ColumnEdit{0, 1, "id", true, {}}, ColumnEdit{1, 2, "note", true, {}}};
  return r;
}
}  // namespace

TEST(EditStatements, Shapes) {
  auto r = t_result();
  auto ins = build_row_statement(
      r, RowEdit{0, EditAction::Insert, {}, {CellEdit{0, "7", {}, false, false}, CellEdit{1, {}, {}, false, false}}});
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->text,
            "insert into \"public\".\"t\" (\"id\", \"note\") values ($1, $2) returning \"id\"::text, \"note\"::text");
  EXPECT_EQ(ins->params, (std::vector<std::optional<std::string>>{std::string("7"), std::nullopt}));
  auto def = build_row_statement(r, RowEdit{0, EditAction::Insert, {}, {}});
  EXPECT_EQ(def->text, "insert into \"public\".\"t\" default values returning \"id\"::text, \"note\"::text");
  auto upd = build_row_statement(
      r, RowEdit{0, EditAction::Update, {std::string("1")}, {CellEdit{1, "new", "old", true, false}}});
  EXPECT_EQ(upd->text,
            "update \"public\".\"t\" set \"note\" = $1 where \"id\" = $2 and \"note\" is not distinct from $3 "
            "returning \"id\"::text, \"note\"::text");
  EXPECT_EQ(upd->params,
            (std::vector<std::optional<std::string>>{std::string("new"), std::string("1"), std::string("old")}));
  // A column without an equality of its own is compared through its text.
  auto by_text = build_row_statement(
      r, RowEdit{0, EditAction::Update, {std::string("1")}, {CellEdit{1, "new", "old", true, false}}}, {1});
  EXPECT_EQ(by_text->text,
            "update \"public\".\"t\" set \"note\" = $1 where \"id\" = $2 and \"note\"::text is not distinct from "
            "$3::text returning \"id\"::text, \"note\"::text");
  EXPECT_EQ(by_text->params, upd->params);
  auto expr = build_row_statement(
      r, RowEdit{0, EditAction::Update, {std::string("1")}, {CellEdit{1, "now()", {}, false, true}}});
  EXPECT_EQ(expr->text,
            "update \"public\".\"t\" set \"note\" = now() where \"id\" = $1 returning \"id\"::text, \"note\"::text");
  EXPECT_FALSE(build_row_statement(r, RowEdit{0, EditAction::Update, {std::string("1")}, {}}));
  auto del = build_row_statement(r, RowEdit{0, EditAction::Delete, {std::string("1")}, {}});
  EXPECT_EQ(del->text, "delete from \"public\".\"t\" where \"id\" = $1 returning \"id\"::text, \"note\"::text");
}

TEST(EditStatements, InlineParameters) {
  EXPECT_EQ(inline_parameters("x = $1 and y = $2 and z = $7 and $ and $0", {std::string("O'Brien"), std::nullopt}),
            "x = 'O''Brien' and y = NULL and z = $7 and $ and $0");
}

TEST(Sessions, BackendAddresses) {
  EXPECT_EQ(read_backend_address("123"), std::optional<std::int32_t>(123));
  EXPECT_EQ(read_backend_address("+007"), std::optional<std::int32_t>(7));
  EXPECT_EQ(read_backend_address("-5"), std::optional<std::int32_t>(-5));
  EXPECT_EQ(read_backend_address("-2147483648"), std::optional<std::int32_t>(INT32_MIN));
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1.0", "2147483648", "abc"})
    EXPECT_FALSE(read_backend_address(bad)) << bad;
}

TEST(EditFacts, RowKeyChoice) {
  using C = KeyCandidate;
  // Columns 1..6; 1, 2, 3, 4 and 6 NOT NULL, 5 nullable.
  std::vector<KeyColumn> cols = {{1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {6, true}};
  struct Case {
    const char* what;
    std::vector<C> candidates;
    std::optional<RowKey> key;
  };
  const std::vector<Case> cases = {
      {"primary beats a shorter unique", {C{false, {2}, 1}, C{true, {1, 3}, 2}}, RowKey{{1, 3}, true}},
      {"fewer columns win", {C{false, {2, 3}, 2}, C{false, {4}, 1}}, RowKey{{4}, false}},
      {"smaller numbers win", {C{false, {3}, 1}, C{false, {2}, 1}}, RowKey{{2}, false}},
      {"a nullable column disqualifies", {C{false, {5}, 1}}, std::nullopt},
      {"an expression never qualifies", {C{false, {0}, 1}}, std::nullopt},
      {"included columns beyond the key count are ignored", {C{false, {1, 5}, 1}}, RowKey{{1}, false}},
      {"without a key count the included nullable column counts", {C{false, {1, 5}, 2}}, std::nullopt},
      {"a count below one gives no key", {C{true, {1}, 0}}, std::nullopt},
      {"a count beyond the array takes it whole", {C{false, {6}, 4}}, RowKey{{6}, false}},
      {"a tie keeps the first", {C{false, {2}, 1}, C{false, {2}, 1}}, RowKey{{2}, false}},
      {"an unknown column never qualifies", {C{false, {9}, 1}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_row_key(c.candidates, cols), c.key) << c.what;
}

TEST(EditFacts, Int2Arrays) {
  EXPECT_EQ(read_int2_array("{1,2}"), (std::optional<std::vector<std::int16_t>>{{1, 2}}));
  EXPECT_EQ(read_int2_array("[0:1]={3,0}"), (std::optional<std::vector<std::int16_t>>{{3, 0}}));
  EXPECT_EQ(read_int2_array("{}"), (std::optional<std::vector<std::int16_t>>{std::vector<std::int16_t>{}}));
  for (const char* bad : {"", "1,2", "{1,,2}", "{x}", "{99999}", "[0:1]"}) EXPECT_FALSE(read_int2_array(bad)) << bad;
}

TEST(EditFacts, SwitchesChangeTheStatements) {
  auto pg = facts_statements(facts_switches(PostgresFlavour::postgres));
  EXPECT_NE(pg.relation.find("c.relrowsecurity as row_security"), std::string::npos);
  EXPECT_NE(pg.relation.find("(pg_catalog.pg_relation_is_updatable(c.oid, true) & 16) <> 0 as deletable"),
            std::string::npos);
  EXPECT_NE(pg.columns.find("a.attidentity::text as identity"), std::string::npos);
  EXPECT_NE(pg.keys.find("i.indnkeyatts as key_count"), std::string::npos);
  auto gp = facts_statements(facts_switches(PostgresFlavour::greenplum));
  EXPECT_NE(gp.relation.find("false as row_security"), std::string::npos);
  EXPECT_NE(gp.columns.find("a.atthasdef as server_supplies, ''::text as identity, ''::text as generated"),
            std::string::npos);
  EXPECT_NE(gp.keys.find("i.indnatts as key_count"), std::string::npos);
  auto rs = facts_statements(facts_switches(PostgresFlavour::redshift));
  EXPECT_NE(rs.relation.find("c.relkind in ('r', 'p') as insertable"), std::string::npos);
  EXPECT_NE(rs.columns.find("true as updatable"), std::string::npos);
  EXPECT_EQ(lock_setting_name(PostgresFlavour::opengauss), "lockwait_timeout");
  EXPECT_EQ(lock_setting_name(PostgresFlavour::cockroachdb), "lock_timeout");
  for (auto f :
       {PostgresFlavour::materialize, PostgresFlavour::greptimedb, PostgresFlavour::cratedb, PostgresFlavour::redshift})
    EXPECT_FALSE(judges_editability(f)) << flavour_name(f);
}

TEST(EditFacts, KeyLookupAndItsVerdicts) {
  auto r = t_result();
  auto st = key_lookup_statement(r, {std::string("4")});
  EXPECT_EQ(st.text,
            "select count(*) > 0, pg_catalog.row_security_active($2::regclass) from \"public\".\"t\" where "
            "\"id\" = $1");
  EXPECT_EQ(st.params, (std::vector<std::optional<std::string>>{std::string("4"), std::string("\"public\".\"t\"")}));
  struct Case {
    std::optional<std::pair<bool, bool>> answer;
    EditFailureKind kind;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {std::make_pair(true, true), EditFailureKind::PolicyRefused, "a row security policy refused the write"},
           {std::make_pair(true, false), EditFailureKind::RowChanged, "the row was changed"},
           {std::make_pair(false, true), EditFailureKind::RowGone, "the row is gone"},
           {std::make_pair(false, false), EditFailureKind::RowGone, "the row is gone"},
           {std::nullopt, EditFailureKind::RowChanged, "the row did not answer and could not be looked up"}}) {
    auto v = lookup_verdict(c.answer);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.message, c.message);
  }
}
