// The catalogue and the sessions panel over the scripted client: the exact
// statements sent, and the nodes and sessions made of their rows.
#include <gtest/gtest.h>

#include "qv/driver-hana/hana.h"
#include "qv/driver-hana/testing/scripted_client.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::ObjectPath;
namespace fake = qv::hana::testing;
using Cells = fake::TextCells;
using S = std::optional<std::string>;

const char* kSchemas = "select SCHEMA_NAME from SYS.SCHEMAS where HAS_PRIVILEGES = 'TRUE' order by SCHEMA_NAME";
const char* kOwnId = "select to_varchar(current_connection) from dummy";
const char* kSessions =
    "select c.CONNECTION_ID, c.USER_NAME, c.CLIENT_HOST, c.CURRENT_SCHEMA_NAME,\n"
    "           c.CONNECTION_STATUS, c.IDLE_TIME, s.STATEMENT_STRING\n"
    "      from SYS.M_CONNECTIONS c\n"
    "      left join SYS.M_ACTIVE_STATEMENTS s on s.CONNECTION_ID = c.CONNECTION_ID\n"
    "     where c.CONNECTION_TYPE = 'Remote'\n"
    "     order by c.IDLE_TIME desc";

struct HanaCatalogTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<fake::ScriptedClient> client = fake::make_scripted_client();
  std::unique_ptr<DriverConnection> conn;
  void SetUp() override {
    rt.start();
    auto driver = qv::driver::hana::make_hana_driver(rt, client);
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Hana;
    config->host = "h";
    config->port = 30015;
    config->username = "alice";
    ConnectRequest req;
    req.config = config;
    req.application_name = "quorvantel meta";
    auto c = qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
    ASSERT_TRUE(c);
    conn = std::move(*c);
  }
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return qvtest::run_on(rt, std::move(a));
  }
};

TEST_F(HanaCatalogTest, SchemasRelationsAndColumns) {
  client->script(kSchemas, {Cells{S("A\"B")}, Cells{std::nullopt}, Cells{}});
  auto schemas = run(conn->children(ObjectPath{}, false));
  ASSERT_TRUE(schemas);
  ASSERT_EQ(schemas->size(), 1u);
  EXPECT_EQ((*schemas)[0].qualified, S("\"A\"\"B\""));
  EXPECT_EQ((*schemas)[0].kind, qv::NodeKind::Schema);

  std::string relations =
      "select t.TABLE_NAME, 'table', t.COMMENTS, m.RECORD_COUNT, t.IS_COLUMN_TABLE from SYS.TABLES t left join "
      "SYS.M_TABLES m on m.SCHEMA_NAME = t.SCHEMA_NAME and m.TABLE_NAME = t.TABLE_NAME where t.SCHEMA_NAME = 'O''K' "
      "union all select v.VIEW_NAME, 'view', v.COMMENTS, null, null from SYS.VIEWS v where v.SCHEMA_NAME = 'O''K' "
      "order by 1";
  client->script(relations, {Cells{S("T1"), S("table"), S("c"), S("42"), S("TRUE")},
                             Cells{S("T2"), S("table"), std::nullopt, std::nullopt, S("FALSE")},
                             Cells{S("V"), S("view"), std::nullopt, std::nullopt, std::nullopt}});
  auto rels = run(conn->children(ObjectPath{{"O'K"}}, false));
  ASSERT_TRUE(rels) << qv::display_app_error(rels.error());
  ASSERT_EQ(rels->size(), 3u);
  EXPECT_EQ((*rels)[0].detail, S("column store"));
  EXPECT_EQ((*rels)[0].approx_rows, std::optional<std::uint64_t>(42));
  EXPECT_EQ((*rels)[0].comment, S("c"));
  EXPECT_EQ((*rels)[0].qualified, S("\"O'K\".\"T1\""));
  EXPECT_EQ((*rels)[1].detail, S("row store"));
  EXPECT_EQ((*rels)[1].approx_rows, std::nullopt);
  EXPECT_EQ((*rels)[2].kind, qv::NodeKind::View);
  EXPECT_EQ((*rels)[2].detail, std::nullopt);

  std::string columns =
      "select c.COLUMN_NAME, c.DATA_TYPE_NAME, c.LENGTH, c.SCALE, c.IS_NULLABLE, c.DEFAULT_VALUE, c.COMMENTS, case "
      "when k.COLUMN_NAME is null then 'FALSE' else 'TRUE' end from SYS.TABLE_COLUMNS c left join SYS.CONSTRAINTS k "
      "on k.SCHEMA_NAME = c.SCHEMA_NAME and k.TABLE_NAME = c.TABLE_NAME and k.COLUMN_NAME = c.COLUMN_NAME and "
      "k.IS_PRIMARY_KEY = 'TRUE' where c.SCHEMA_NAME = 'S' and c.TABLE_NAME = 'T' union all select v.COLUMN_NAME, "
      "v.DATA_TYPE_NAME, v.LENGTH, v.SCALE, v.IS_NULLABLE, v.DEFAULT_VALUE, v.COMMENTS, 'FALSE' from "
      "SYS.VIEW_COLUMNS v where v.SCHEMA_NAME = 'S' and v.VIEW_NAME = 'T' order by 1";
  client->script(columns,
                 {Cells{S("ID"), S("DECIMAL"), S("10"), S("2"), S("FALSE"), std::nullopt, std::nullopt, S("TRUE")},
                  Cells{S("N"), S("NVARCHAR"), S("20"), std::nullopt, S("TRUE"), S("x"), S("note"), S("FALSE")},
                  Cells{S("I"), S("INTEGER"), S("10"), S("0"), S("TRUE"), std::nullopt, std::nullopt, S("FALSE")}});
  auto cols = run(conn->children(ObjectPath{{"S", "T"}}, false));
  ASSERT_TRUE(cols) << qv::display_app_error(cols.error());
  ASSERT_EQ(cols->size(), 3u);
  EXPECT_EQ((*cols)[0].detail, S("DECIMAL(10, 2)"));
  EXPECT_EQ((*cols)[0].badges, (std::vector<qv::NodeBadge>{qv::NodeBadge::PrimaryKey, qv::NodeBadge::NotNull}));
  EXPECT_EQ((*cols)[1].detail, S("NVARCHAR(20)"));
  EXPECT_EQ((*cols)[1].comment, S("note"));
  EXPECT_EQ((*cols)[2].detail, S("INTEGER"));
  EXPECT_FALSE((*cols)[2].has_children);

  auto before = client->statements().size();
  auto none = run(conn->children(ObjectPath{{"S", "T", "ID"}}, false));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(client->statements().size(), before);
}

TEST_F(HanaCatalogTest, SearchEscapesTheNeedleAndReadsHits) {
  std::string term = "'%A\\_B\\%''%' escape '\\'";
  std::string statement =
      "select SCHEMA_NAME, '', '' from SYS.SCHEMAS where HAS_PRIVILEGES = 'TRUE' and "
      "upper(SCHEMA_NAME) like " +
      term + " union all select SCHEMA_NAME, TABLE_NAME, '' from SYS.TABLES where upper(TABLE_NAME) like " + term +
      " union all select SCHEMA_NAME, VIEW_NAME, '' from SYS.VIEWS where upper(VIEW_NAME) like " + term +
      " union all select SCHEMA_NAME, TABLE_NAME, COLUMN_NAME from SYS.TABLE_COLUMNS where "
      "upper(COLUMN_NAME) like " +
      term + " order by 1, 2, 3 limit 1";
  client->script(statement, {Cells{S("S"), S(""), S("")}, Cells{S("S"), S("T"), S("")}, Cells{S("S"), S("T"), S("C")},
                             Cells{std::nullopt, S("X"), S("")}});
  auto hits = run(conn->search("a_b%'", 0));
  ASSERT_TRUE(hits) << qv::display_app_error(hits.error());
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].kind, qv::NodeKind::Schema);
  EXPECT_EQ((*hits)[0].detail, std::nullopt);
  EXPECT_EQ((*hits)[1].kind, qv::NodeKind::Table);
  EXPECT_EQ((*hits)[1].detail, S("S"));
  EXPECT_EQ((*hits)[2].path, (ObjectPath{{"S", "T", "C"}}));
  EXPECT_EQ((*hits)[2].detail, S("S.T"));
  EXPECT_FALSE((*hits)[2].has_children);
}

TEST_F(HanaCatalogTest, SessionsMarkTheirOwnAndSignalOnlyNumbers) {
  client->script(kOwnId, {Cells{S(" 300 ")}});
  client->script(kSessions, {Cells{S("300"), S("ALICE"), S("pc"), S("S"), S("RUNNING"), S("12"), S("select 1")},
                             Cells{S("301"), S(" "), std::nullopt, S(""), S("IDLE"), S("+7"), std::nullopt},
                             Cells{S("302"), S("BOB"), S("pc2"), S("S"), S("IDLE"), S("99999999999"), std::nullopt}});
  auto own = run(conn->own_session_ids());
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (std::vector<std::string>{"300"}));
  auto list = run(conn->server_sessions({"302"}));
  ASSERT_TRUE(list) << qv::display_app_error(list.error());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_TRUE((*list)[0].mine);
  EXPECT_FALSE((*list)[1].mine);
  EXPECT_TRUE((*list)[2].mine);
  EXPECT_EQ((*list)[1].user, std::nullopt);
  EXPECT_EQ((*list)[1].database, std::nullopt);
  EXPECT_EQ((*list)[1].seconds, std::optional<std::uint32_t>(7));
  EXPECT_EQ((*list)[2].seconds, std::nullopt);
  EXPECT_EQ((*list)[0].ending_id, S("300"));

  client->script_command("alter system cancel session '301'");
  EXPECT_TRUE(run(conn->cancel_session("+301", {})).value());
  auto mine = run(conn->end_session("300", {}));
  ASSERT_FALSE(mine);
  EXPECT_EQ(std::get<AppError::Connection>(mine.error().value).message,
            "this is one of this window's own connections, and closing it from here would drop the window rather "
            "than disconnect it");
  auto before = client->statements().size();
  auto injected = run(conn->end_session("1'; drop table t; --", {}));
  ASSERT_FALSE(injected);
  EXPECT_EQ(std::get<AppError::Connection>(injected.error().value).message,
            "\"1'; drop table t; --\" is not a connection this server would know");
  EXPECT_EQ(client->statements().size(), before);
}

TEST_F(HanaCatalogTest, UsagesOfARelationAndOfOneColumn) {
  std::string with_column =
      "select KIND, SCH, NM, TBL, COL from (\n"
      "            select d.DEPENDENT_OBJECT_TYPE as KIND, d.DEPENDENT_SCHEMA_NAME as SCH,\n"
      "                   d.DEPENDENT_OBJECT_NAME as NM, cast(null as nvarchar(256)) as TBL,\n"
      "                   cast(null as nvarchar(256)) as COL\n"
      "              from SYS.OBJECT_DEPENDENCIES d\n"
      "             where d.BASE_SCHEMA_NAME = 'S' and d.BASE_OBJECT_NAME = 'T''1'\n"
      "               and d.DEPENDENT_OBJECT_TYPE not in ('TABLE', 'TRIGGER', 'INDEX')\n"
      "               and not (d.DEPENDENT_SCHEMA_NAME = d.BASE_SCHEMA_NAME\n"
      "                        and d.DEPENDENT_OBJECT_NAME = d.BASE_OBJECT_NAME)\n"
      "            union all\n"
      "            select 'CONSTRAINT', r.SCHEMA_NAME, r.CONSTRAINT_NAME, r.TABLE_NAME,\n"
      "                   r.REFERENCED_COLUMN_NAME\n"
      "              from SYS.REFERENTIAL_CONSTRAINTS r\n"
      "             where r.REFERENCED_SCHEMA_NAME = 'S' and r.REFERENCED_TABLE_NAME = 'T''1'\n"
      "        ) found\n"
      "        where found.COL = 'ID' or found.COL is null\n"
      "        order by KIND, SCH, NM, COL";
  client->script(with_column, {Cells{S("CONSTRAINT"), S("O"), S("FK"), S("CHILD"), S("ID")},
                               Cells{S("PROCEDURE"), S("S"), S("P"), std::nullopt, std::nullopt},
                               Cells{std::nullopt, S("S"), S("F"), std::nullopt, std::nullopt},
                               Cells{S("VIEW"), S("S"), S("V"), std::nullopt, std::nullopt}});
  auto found = run(conn->usages(ObjectPath{{"S", "T'1"}}, std::string("ID")));
  ASSERT_TRUE(found) << qv::display_app_error(found.error());
  ASSERT_EQ(found->size(), 4u);
  EXPECT_EQ((*found)[0].kind, qv::NodeKind::Constraint);
  EXPECT_EQ((*found)[0].path, (ObjectPath{{"O", "CHILD"}}));
  EXPECT_EQ((*found)[0].column, S("ID"));
  EXPECT_EQ((*found)[1].kind, qv::NodeKind::Procedure);
  EXPECT_EQ((*found)[2].kind, qv::NodeKind::Function);
  EXPECT_EQ((*found)[3].path, (ObjectPath{{"S", "V"}}));
  EXPECT_EQ((*found)[3].column, std::nullopt);

  auto before = client->statements().size();
  auto schema = run(conn->usages(ObjectPath{{"S"}}, std::nullopt));
  EXPECT_EQ(std::get<AppError::Internal>(schema.error().value).message,
            "usages are asked of a relation, and this path names none");
  EXPECT_EQ(client->statements().size(), before);
}

TEST_F(HanaCatalogTest, SnapshotOfTablesColumnsAndPrimaryKeys) {
  std::string statement =
      "select c.TABLE_NAME, c.COLUMN_NAME, c.DATA_TYPE_NAME, c.LENGTH, c.SCALE, c.IS_NULLABLE, c.DEFAULT_VALUE, "
      "c.POSITION, case when k.COLUMN_NAME is null then '' else k.CONSTRAINT_NAME end from SYS.TABLE_COLUMNS c left "
      "join SYS.CONSTRAINTS k on k.SCHEMA_NAME = c.SCHEMA_NAME and k.TABLE_NAME = c.TABLE_NAME and k.COLUMN_NAME = "
      "c.COLUMN_NAME and k.IS_PRIMARY_KEY = 'TRUE' where c.SCHEMA_NAME = 'O''B' order by c.TABLE_NAME, c.POSITION";
  client->script(
      statement,
      {Cells{S("A"), S("K1"), S("DECIMAL"), S("12"), S("2"), S("FALSE"), std::nullopt, S("1"), S("A_PK")},
       Cells{S("A"), S("K2"), S("INTEGER"), S("10"), S("0"), S("FALSE"), S(""), S("+2"), S("A_PK")},
       Cells{S("A"), std::nullopt, S("NVARCHAR"), S("40"), std::nullopt, std::nullopt, S("'x'"), S("x"), S("")},
       Cells{std::nullopt, S("Z")},
       Cells{S("B"), S("ONLY"), S("INTEGER"), std::nullopt, std::nullopt, S("TRUE"), std::nullopt, S("1"), S("")}});
  auto snap = run(conn->snapshot(ObjectPath{{"O'B"}}));
  ASSERT_TRUE(snap) << qv::display_app_error(snap.error());
  EXPECT_EQ(snap->schema, "O'B");
  ASSERT_EQ(snap->tables.size(), 2u);
  const auto& a = snap->tables[0];
  ASSERT_EQ(a.columns.size(), 3u);
  EXPECT_EQ(a.columns[0], (qv::SnapshotColumn{"K1", "DECIMAL(12, 2)", false, std::nullopt, 1}));
  EXPECT_EQ(a.columns[1], (qv::SnapshotColumn{"K2", "INTEGER", false, S(""), 2}));
  EXPECT_EQ(a.columns[2], (qv::SnapshotColumn{"", "NVARCHAR(40)", true, S("'x'"), 0}));
  EXPECT_EQ(a.constraints, (std::vector<qv::SnapshotConstraint>{{"A_PK", "primaryKey", {"K1", "K2"}}}));
  EXPECT_TRUE(snap->tables[1].constraints.empty());
  EXPECT_TRUE(a.indexes.empty());

  auto before = client->statements().size();
  auto table = run(conn->snapshot(ObjectPath{{"S", "T"}}));
  EXPECT_EQ(std::get<AppError::Internal>(table.error().value).message,
            "a snapshot is taken of one schema, and this path names none");
  EXPECT_EQ(client->statements().size(), before);
}

TEST_F(HanaCatalogTest, DiagramOfTablesAndForeignKeys) {
  std::string columns =
      "select c.TABLE_NAME, c.COLUMN_NAME, c.DATA_TYPE_NAME, c.IS_NULLABLE, case when k.COLUMN_NAME is null then "
      "'FALSE' else 'TRUE' end from SYS.TABLE_COLUMNS c left join SYS.CONSTRAINTS k on k.SCHEMA_NAME = c.SCHEMA_NAME "
      "and k.TABLE_NAME = c.TABLE_NAME and k.COLUMN_NAME = c.COLUMN_NAME and k.IS_PRIMARY_KEY = 'TRUE' where "
      "c.SCHEMA_NAME = 'S' order by c.TABLE_NAME, c.POSITION";
  std::string links =
      "select CONSTRAINT_NAME, TABLE_NAME, COLUMN_NAME, REFERENCED_SCHEMA_NAME, REFERENCED_TABLE_NAME, "
      "REFERENCED_COLUMN_NAME from SYS.REFERENTIAL_CONSTRAINTS where SCHEMA_NAME = 'S' order by TABLE_NAME, "
      "CONSTRAINT_NAME, POSITION";
  client->script(columns, {Cells{S("A"), S("ID"), S("DECIMAL"), S("FALSE"), S("TRUE")},
                           Cells{S("A"), S("N"), S("NVARCHAR"), std::nullopt, S("FALSE")},
                           Cells{S("B"), S("A1"), S("INTEGER"), S("TRUE"), S("FALSE")}});
  client->script(links, {Cells{S("FK"), S("B"), S("A1"), std::nullopt, S("A"), S("ID")},
                         Cells{S("FK"), S("B"), S("A2"), S("S"), S("A"), S("N")},
                         Cells{S("FK2"), S("B"), S("A1"), S("OTHER"), S("Z"), std::nullopt}});
  auto d = run(conn->diagram(ObjectPath{{"S"}}));
  ASSERT_TRUE(d) << qv::display_app_error(d.error());
  ASSERT_EQ(d->tables.size(), 2u);
  EXPECT_EQ(d->tables[0].name, "S.A");
  EXPECT_EQ(d->tables[0].path, (std::vector<std::string>{"S", "A"}));
  EXPECT_EQ(d->tables[0].columns[0], (qv::DiagramColumn{"ID", "DECIMAL", false, true}));
  EXPECT_EQ(d->tables[0].columns[1], (qv::DiagramColumn{"N", "NVARCHAR", true, false}));
  ASSERT_EQ(d->links.size(), 2u);
  EXPECT_EQ(d->links[0], (qv::DiagramLink{"FK", "S.B", {"A1", "A2"}, "S.A", {"ID", "N"}}));
  EXPECT_EQ(d->links[1], (qv::DiagramLink{"FK2", "S.B", {"A1"}, "OTHER.Z", {""}}));
  auto none = run(conn->diagram(ObjectPath{}));
  EXPECT_EQ(std::get<AppError::Internal>(none.error().value).message,
            "a diagram is drawn of a schema, and that path names something else");
}

TEST_F(HanaCatalogTest, DumpPlanOfATableWithABinaryColumn) {
  client->script(
      "select TABLE_NAME from SYS.TABLES where SCHEMA_NAME = 'O''B' and TABLE_NAME = 't\"q' order by "
      "TABLE_NAME",
      {Cells{S("t\"q")}, Cells{std::nullopt}});
  client->script(
      "select COLUMN_NAME, DATA_TYPE_NAME from SYS.TABLE_COLUMNS where SCHEMA_NAME = 'O''B' and "
      "TABLE_NAME = 't\"q' order by POSITION",
      {Cells{S("a"), S("INTEGER")}, Cells{S("b"), S("BLOB")}, Cells{std::nullopt, S("INTEGER")},
       Cells{S("c"), S("NCLOB")}});
  client->script(
      "call SYS.GET_OBJECT_DEFINITION('O''B', 't\"q')",
      {Cells{S("O'B"), S("t\"q"), S("TABLE"), S("x"), S("CREATE COLUMN TABLE \"O'B\".\"t\"\"q\" (a INT);; \n")}});
  auto plan = run(conn->dump_plan(ObjectPath{{"O'B", "t\"q"}}));
  ASSERT_TRUE(plan) << qv::display_app_error(plan.error());
  ASSERT_EQ(plan->relations.size(), 1u);
  const auto& r = plan->relations[0];
  EXPECT_EQ(r.create_sql, "CREATE COLUMN TABLE \"O'B\".\"t\"\"q\" (a INT)");
  EXPECT_EQ(r.name, "\"O'B\".\"t\"\"q\"");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"\"a\"", "\"b\"", "\"c\""}));
  EXPECT_EQ(r.select, "select \"a\", '\\x' || BINTOHEX(\"b\"), \"c\", 'tbt' from \"O'B\".\"t\"\"q\"");
  EXPECT_EQ(r.row_form, kMarkerColumn);
  // One row to an INSERT of the dump, which is all HANA takes; a copy's
  // batches into the table, bound to one prepared insert, stay open.
  EXPECT_EQ(r.dump_row_limit, std::optional<std::uint64_t>(1));
  EXPECT_EQ(r.row_limit, std::nullopt);
  EXPECT_TRUE(plan->setup.empty());

  client->script("select TABLE_NAME from SYS.TABLES where SCHEMA_NAME = 'E' order by TABLE_NAME", {Cells{S("T")}});
  client->script(
      "select COLUMN_NAME, DATA_TYPE_NAME from SYS.TABLE_COLUMNS where SCHEMA_NAME = 'E' and "
      "TABLE_NAME = 'T' order by POSITION",
      {Cells{S("a"), S("INTEGER")}});
  client->script("call SYS.GET_OBJECT_DEFINITION('E', 'T')", {Cells{S("E"), S("T"), S("TABLE"), S("x"), std::nullopt}});
  auto missing = run(conn->dump_plan(ObjectPath{{"E"}}));
  EXPECT_EQ(std::get<AppError::Internal>(missing.error().value).message,
            "the server gave no definition for that object, so there is nothing to recreate it from");
  auto deep = run(conn->dump_plan(ObjectPath{{"a", "b", "c"}}));
  EXPECT_EQ(std::get<AppError::Internal>(deep.error().value).message,
            "a dump is of a schema or of one object in it, and that path is 3 levels deep");
}

TEST_F(HanaCatalogTest, PlansAreReadUnderTheConnectionsOwnNameAndCleared) {
  std::string name = "quorvantel_plan_4242";
  std::string clear = "delete from SYS.EXPLAIN_PLAN_TABLE where STATEMENT_NAME = '" + name + "'";
  std::string read =
      "select OPERATOR_ID, PARENT_OPERATOR_ID, OPERATOR_NAME, OPERATOR_DETAILS, SCHEMA_NAME, "
      "TABLE_NAME, OUTPUT_SIZE, SUBTREE_COST from SYS.EXPLAIN_PLAN_TABLE where STATEMENT_NAME = '" +
      name + "' order by OPERATOR_ID";
  client->script_command(clear);
  client->script_command("explain plan set statement_name = '" + name + "' for select * from t");
  // Row 4 names row 3 as its parent and row 3 names row 4: a cycle below the root.
  client->script(
      read, {Cells{S("1"), std::nullopt, S(" PROJECT "), S("PROJECT A"), std::nullopt, std::nullopt, S("10"), S("2.5")},
             Cells{S("2"), S("1"), S("SCAN"), S("filter x"), S("S"), S("T"), S("10"), S("n/a")},
             Cells{S("3"), S("1"), S("JOIN"), S(""), S(""), S("U"), std::nullopt, S("1")},
             Cells{S("4"), S("3"), S("LOOP"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
             Cells{S("3"), S("4"), S("AGAIN"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  auto plan = run(conn->explain("select * from t", false));
  ASSERT_TRUE(plan) << qv::display_app_error(plan.error());
  EXPECT_FALSE(plan->executed);
  const auto& root = plan->root;
  EXPECT_EQ(root.label, "PROJECT");
  EXPECT_EQ(root.cost, std::optional<double>(2.5));
  EXPECT_EQ(root.rows, S("10"));
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].label, "SCAN filter x");
  EXPECT_EQ(root.children[0].object, S("S.T"));
  EXPECT_EQ(root.children[0].cost, std::nullopt);
  EXPECT_EQ(root.children[1].object, S("U"));
  ASSERT_EQ(root.children[1].children.size(), 1u);
  EXPECT_EQ(root.children[1].children[0].label, "LOOP");
  // The cycle ends at a row already drawn.
  ASSERT_EQ(root.children[1].children[0].children.size(), 1u);
  EXPECT_TRUE(root.children[1].children[0].children[0].children.empty());
  auto sent = client->statements();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], clear);
  EXPECT_EQ(sent[3], clear);

  auto before = client->statements().size();
  auto analysed = run(conn->explain("select * from t", true));
  EXPECT_EQ(std::get<AppError::Internal>(analysed.error().value).message,
            "this build's SAP HANA driver does not answer an analysed query plan; it is absent from the driver's "
            "duties, and a caller that reached this asked without looking");
  EXPECT_EQ(client->statements().size(), before);

  auto refused = run(conn->explain("select nonsense", false));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<AppError::Query>(refused.error().value));
  EXPECT_EQ(client->statements().back(), clear);
}

}  // namespace
