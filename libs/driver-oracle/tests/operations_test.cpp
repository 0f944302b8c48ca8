// The catalogue, transactions, server sessions, usages, plans, snapshots,
// diagrams, dumps and the refusals on the scripted client.
#include "fixture.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qvt_oracle {
namespace {

struct OracleOperations : OracleFixture {
  std::optional<std::string> s(const char* v) { return std::string(v); }
};

TEST_F(OracleOperations, TreeLevelsAndSearch) {
  client->script_rows(children_sql(ObjectPath{}, false),
                      {{s("HR"), s("current")}, {std::nullopt}, {s("SCOTT"), std::nullopt}});
  auto users = run(runtime, conn->children(ObjectPath{}, false));
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0].badges, std::vector<NodeBadge>{NodeBadge::DefaultSchema});
  client->script_rows(children_sql(ObjectPath{}, true), {{s("SYS"), std::nullopt}});
  EXPECT_EQ(run(runtime, conn->children(ObjectPath{}, true))->size(), 1u);

  client->script_rows(children_sql(ObjectPath{{"HR"}}, false),
                      {{s("EMP"), s("TABLE"), s("14")}, {s("V"), s("VIEW"), std::nullopt}});
  auto rels = run(runtime, conn->children(ObjectPath{{"HR"}}, false));
  ASSERT_EQ(rels->size(), 2u);
  EXPECT_EQ((*rels)[0].approx_rows, std::optional<std::uint64_t>(14));
  EXPECT_EQ((*rels)[1].kind, NodeKind::View);

  client->clear_log();
  EXPECT_TRUE(run(runtime, conn->children(ObjectPath{{"a", "b", "c", "d"}}, false))->empty());
  EXPECT_TRUE(client->log().empty());

  client->script_rows(search_sql("a_b%", 20), {{s("HR"), s("XA_B%Y"), s("TABLE")}, {std::nullopt, s("Q"), s("VIEW")}});
  auto found = run(runtime, conn->search("a_b%", 20));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].qualified, "\"HR\".\"XA_B%Y\"");
  EXPECT_EQ(client->statements(), std::vector<std::string>{search_sql("a_b%", 20)});
  EXPECT_NE(client->statements()[0].find("like '%A\\_B\\%%' escape '\\'"), std::string::npos);
  EXPECT_TRUE(run(runtime, conn->outline(ObjectPath{{"HR"}}))->empty());
}

TEST_F(OracleOperations, TransactionsReportTheServersStateAndKeepTheFlag) {
  const std::string probe = "select dbms_transaction.local_transaction_id from dual";
  client->script_rows(probe, {{std::nullopt}});
  auto state = run(runtime, conn->transaction_state());
  EXPECT_EQ(state->state, TxState::Idle);
  auto begun = run(runtime, conn->transaction_verb(TxCommand::Begin));
  ASSERT_TRUE(begun);
  auto begun_sent = client->statements();
  EXPECT_NE(std::find(begun_sent.begin(), begun_sent.end(), "set transaction read write"), begun_sent.end());
  // With the flag set a statement is not committed by the driver.
  client->clear_log();
  ASSERT_TRUE(execute("update t set a = 1").end);
  EXPECT_EQ(count("commit"), 0u);
  client->script_rows(probe, {{s("3.12.771")}});
  auto committed = run(runtime, conn->transaction_verb(TxCommand::Commit));
  ASSERT_TRUE(committed);
  EXPECT_EQ(committed->before, TxState::Open);
  EXPECT_EQ(count("commit"), 1u);
  client->clear_log();
  ASSERT_TRUE(execute("update t set a = 1").end);
  EXPECT_EQ(count("commit"), 1u);

  Script refused;
  refused.execute_error = ClientError::oracle(942, "ORA-00942: table or view does not exist");
  client->script(probe, refused);
  EXPECT_EQ(run(runtime, conn->transaction_state())->state, TxState::Unknown);
}

TEST_F(OracleOperations, ServerSessionsAndTheirStatements) {
  const std::string own = "select sys_context('userenv','sid') from dual";
  client->script_rows(own, {{s(" 57 ")}});
  EXPECT_EQ(*run(runtime, conn->own_session_ids()), std::vector<std::string>{"57"});
  client->script_rows(std::string(kSessionListSql),
                      {{s("57"), s("HR"), s("app"), s("ACTIVE"), s("3"), s("select 1"), s("1")},
                       {s("60"), s("HR"), s("app"), s("INACTIVE"), s("12"), std::nullopt, std::nullopt}});
  auto list = run(runtime, conn->server_sessions({}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[0].mine);
  EXPECT_FALSE((*list)[1].ending_id);
  EXPECT_EQ(client->statements().back().size(), 267u);

  client->script_rows(own, {{s("99")}});
  client->clear_log();
  ASSERT_TRUE(run(runtime, conn->end_session("57,1234", {})));
  EXPECT_EQ(client->statements().back(), "alter system kill session '57,1234'");
  ASSERT_TRUE(run(runtime, conn->cancel_session("57,1234", {})));
  EXPECT_EQ(client->statements().back(), "alter system cancel sql '57, 1234'");

  client->clear_log();
  auto mine = run(runtime, conn->end_session("99,1", {}));
  ASSERT_FALSE(mine);
  EXPECT_EQ(message(mine.error()), std::string(kOwnSession));
  auto other_window = run(runtime, conn->cancel_session("12,1", {" 12 "}));
  ASSERT_FALSE(other_window);
  EXPECT_EQ(client->statements(), (std::vector<std::string>{own, own}));
  auto malformed = run(runtime, conn->cancel_session("57", {}));
  EXPECT_EQ(message(malformed.error()), "57 is not a session this server would know");
}

TEST_F(OracleOperations, PlansThroughThePlanTable) {
  const std::string stmt = "select * from emp";
  client->script_rows(
      std::string(kPlanRead),
      {{s("0"), std::nullopt, s("SELECT STATEMENT"), std::nullopt, std::nullopt, s("14"), s("532"), s("3")},
       {s("1"), s("0"), s("TABLE ACCESS"), s("FULL"), s("EMP"), s("14"), s("532"), s("3")}});
  auto analysed = run(runtime, conn->explain(stmt, true));
  ASSERT_FALSE(analysed);
  EXPECT_EQ(message(analysed.error()),
            "this build's Oracle driver does not answer an analysed query plan; it is absent from the driver's duties, "
            "and a caller that reached this asked without looking");
  EXPECT_TRUE(client->log().empty());

  auto plan = run(runtime, conn->explain(stmt, false));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->root.children.at(0).label, "TABLE ACCESS FULL");
  EXPECT_EQ(client->statements(), (std::vector<std::string>{std::string(kPlanDelete),
                                                            "explain plan set statement_id = 'quorvantel' for " + stmt,
                                                            std::string(kPlanRead)}));
  EXPECT_EQ(client->log().back(), "commit");
  EXPECT_EQ(*run(runtime, conn->estimate(stmt)), (PlanEstimate{14, 38}));

  // Inside the person's transaction the plan rows are not committed; a
  // statement that cannot be explained still runs the delete and the commit task.
  client->script_rows("select dbms_transaction.local_transaction_id from dual", {{std::nullopt}});
  ASSERT_TRUE(run(runtime, conn->transaction_verb(TxCommand::Begin)));
  client->clear_log();
  Script bad;
  bad.execute_error = ClientError::oracle(900, "ORA-00900: invalid SQL statement", 1);
  client->script("explain plan set statement_id = 'quorvantel' for nonsense", bad);
  auto failed = run(runtime, conn->explain("nonsense", false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()), "ORA-00900: invalid SQL statement");
  EXPECT_EQ(count("commit"), 0u);
  EXPECT_FALSE(*run(runtime, conn->estimate("nonsense")));
}

TEST_F(OracleOperations, UsagesSnapshotDiagramAndDump) {
  client->script_rows(usages_sql("HR", "EMP", std::nullopt),
                      {{s("VIEW"), s("HR"), s("V"), std::nullopt, std::nullopt}});
  auto used = run(runtime, conn->usages(ObjectPath{{"HR", "EMP"}}, std::nullopt));
  ASSERT_EQ(used->size(), 1u);
  EXPECT_EQ((*used)[0].path, (ObjectPath{{"HR", "V"}}));
  EXPECT_EQ(message(run(runtime, conn->usages(ObjectPath{{"HR"}}, std::nullopt)).error()),
            "usages are asked of a relation, and this path names none");

  auto sn = snapshot_sql("HR");
  client->script_rows(sn[0], {{s("DEPT"), s("TABLE")}, {s("V"), s("VIEW")}});
  client->script_rows(sn[1], {{s("DEPT"), s("ID"), s("NUMBER(10)"), s("N"), s(" 1 \n")},
                              {s("V"), s("ID"), s("NUMBER"), s("Y"), std::nullopt}});
  client->script_rows(sn[2], {{s("DEPT"), s("PK"), s("P"), s("ID")}, {s("DEPT"), s("C1"), s("C"), s("ID")}});
  client->script_rows(sn[3], {{s("DEPT"), s("PK"), s("UNIQUE"), s("ID")}});
  auto snap = run(runtime, conn->snapshot(ObjectPath{{"HR", "DEPT"}}));
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->tables.size(), 2u);
  EXPECT_EQ(snap->tables[0].columns[0].default_value, "1");
  EXPECT_FALSE(snap->tables[0].columns[0].nullable);
  EXPECT_EQ(snap->tables[0].constraints[0].kind, "primaryKey");
  EXPECT_EQ(snap->tables[0].constraints[1].kind, "check");
  EXPECT_TRUE(snap->tables[0].indexes[0].unique);
  EXPECT_EQ(snap->tables[1].kind, NodeKind::View);

  auto dg = diagram_sql("HR");
  client->script_rows(dg[0], {{s("DEPT"), s("ID"), s("NUMBER"), s("N"), s("1")},
                              {s("EMP"), s("DEPT_ID"), s("NUMBER"), s("Y"), s("0")}});
  client->script_rows(dg[1], {{s("FK"), s("EMP"), s("DEPT_ID"), s("DEPT"), s("ID")}});
  auto diagram = run(runtime, conn->diagram(ObjectPath{{"HR"}}));
  ASSERT_TRUE(diagram);
  EXPECT_EQ(diagram->tables.size(), 2u);
  EXPECT_EQ(diagram->links.at(0).from, "HR.EMP");
  EXPECT_EQ(diagram->links.at(0).to, "HR.DEPT");
  EXPECT_FALSE(run(runtime, conn->diagram(ObjectPath{{"HR", "DEPT"}})));

  client->clear_log();
  client->script_rows("select table_name from all_tables where owner = 'HR' order by table_name",
                      {{s("DEPT")}, {s("E'M\"P")}});
  client->script_rows(
      "select column_name from all_tab_cols where owner = 'HR' and table_name = 'DEPT' and virtual_column = 'NO' and "
      "hidden_column = 'NO' order by column_id",
      {{s("ID")}});
  client->script_rows(
      "select column_name from all_tab_cols where owner = 'HR' and table_name = 'E''M\"P' and virtual_column = 'NO' "
      "and hidden_column = 'NO' order by column_id",
      {{s("A")}, {s("B")}});
  client->script_rows("select dbms_metadata.get_ddl('TABLE', 'DEPT', 'HR') from dual",
                      {{s("\n  CREATE TABLE \"HR\".\"DEPT\" (ID NUMBER);\n ")}});
  client->script_rows("select dbms_metadata.get_ddl('TABLE', 'E''M\"P', 'HR') from dual", {{s("CREATE TABLE x")}});
  auto dump = run(runtime, conn->dump_plan(ObjectPath{{"HR"}}));
  ASSERT_TRUE(dump) << message(dump.error());
  ASSERT_EQ(dump->relations.size(), 2u);
  EXPECT_EQ(dump->relations[0].create_sql, "CREATE TABLE \"HR\".\"DEPT\" (ID NUMBER)");
  EXPECT_EQ(dump->relations[1].select, "select \"A\", \"B\" from \"HR\".\"E'M\"\"P\"");
  EXPECT_EQ(dump->relations[1].row_limit, std::optional<std::uint64_t>(1));
  EXPECT_EQ(dump->setup.size(), 3u);
  EXPECT_EQ(client->statements().front(), std::string(kDumpTransform));
  EXPECT_EQ(message(run(runtime, conn->dump_plan(ObjectPath{{"HR", "NOPE"}})).error()),
            "HR.NOPE names no column this dump could write");
  EXPECT_EQ(message(run(runtime, conn->dump_plan(ObjectPath{{"a", "b", "c"}})).error()),
            "a dump is taken of a schema or a table, and that path is 3 levels deep");
}

TEST_F(OracleOperations, CapabilitiesRefusalsAndTheClosedGuard) {
  EXPECT_EQ(conn->capabilities(), driver->kind_capabilities());
  EXPECT_EQ(conn->capabilities().duties.size(), 12u);
  auto check_refusal = [&](const auto& answer, std::string_view phrase) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(message(answer.error()), refusal_text(DbKind::Oracle, phrase));
  };
  for (int round = 0; round < 2; ++round) {
    check_refusal(run(runtime, conn->editability("select 1")), "an editable result");
    check_refusal(run(runtime, conn->insert_script("select 1")), "an insert script");
    check_refusal(run(runtime, conn->type_members(ObjectPath{})), "the members of a type");
    check_refusal(run(runtime, conn->render_ddl(DdlChange{})), "changing the structure of a table");
    check_refusal(run(runtime, conn->execute_ddl(DdlChange{})), "changing the structure of a table");
    run(runtime, conn->close());
  }
  EXPECT_EQ(message(run(runtime, conn->children(ObjectPath{}, false)).error()), "the connection is closed");
  EXPECT_EQ(message(run(runtime, conn->explain("x", true)).error()), "the connection is closed");
  EXPECT_EQ(message(run(runtime, conn->server_sessions({})).error()), "the connection is closed");
  EXPECT_EQ(message(run(runtime, conn->transaction_verb(TxCommand::Commit)).error()), "the connection is closed");
  EXPECT_EQ(run(runtime, conn->transaction_state())->state, TxState::Unknown);
  EXPECT_TRUE(run(runtime, conn->outline(ObjectPath{}))->empty());
}

}  // namespace
}  // namespace qvt_oracle
