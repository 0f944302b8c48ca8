// The driver's pure pieces: error wording, the connect string, the
// transaction word rule, type names, value texts and statement texts.
#include <gtest/gtest.h>

#include "qv/driver-oracle/oracle.h"

namespace qv::driver::oracle {
namespace {

std::string message_of(const AppError& e) {
  if (auto* q = std::get_if<AppError::Query>(&e.value)) return q->message;
  if (auto* c = std::get_if<AppError::Connection>(&e.value)) return c->message;
  if (auto* p = std::get_if<AppError::PasswordNeeded>(&e.value)) return p->message;
  if (auto* i = std::get_if<AppError::Internal>(&e.value)) return i->message;
  return {};
}

TEST(OracleErrors, MappingKeepsTextsAndOnlyCancelsForTheCancelCodes) {
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(
      client_error_to_app_error(ClientError::oracle(1013, "ORA-01013: user requested cancel")).value));
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(
      client_error_to_app_error(ClientError::oracle(604, "ORA-00604: error at level 1\nORA-01013: cancel")).value));
  AppError other604 = client_error_to_app_error(ClientError::oracle(604, "ORA-00604: error ora-01013"));
  ASSERT_TRUE(std::holds_alternative<AppError::Query>(other604.value));
  // A DPI error is never a cancel, whatever its number.
  EXPECT_TRUE(
      std::holds_alternative<AppError::Query>(client_error_to_app_error(ClientError::dpi(1013, "DPI-1013")).value));

  AppError syntax = client_error_to_app_error(ClientError::oracle(923, "ORA-00923: FROM keyword not found", 9));
  const auto& q = std::get<AppError::Query>(syntax.value);
  EXPECT_EQ(q.message, "ORA-00923: FROM keyword not found");
  EXPECT_EQ(q.position, std::optional<std::uint32_t>(9));
  EXPECT_FALSE(q.sqlstate);
  AppError at0 = client_error_to_app_error(ClientError::oracle(942, "ORA-00942: table or view does not exist", 0));
  EXPECT_FALSE(std::get<AppError::Query>(at0.value).position);

  AppError binding = client_error_to_app_error(ClientError::binding("failed at //scott:tiger@db/x"));
  EXPECT_EQ(std::get<AppError::Query>(binding.value).message, "failed at //db/x");

  // A connection the server closed, that was lost or that is no longer
  // there is the connection's failure, retriable; the same numbers of the
  // other kind are not.
  for (const ClientError& lost : {
           ClientError::oracle(3113, "ORA-03113: end-of-file on communication channel"),
           ClientError::oracle(3114, "ORA-03114: not connected to ORACLE"),
           ClientError::oracle(3135, "ORA-03135: connection lost contact"),
           ClientError::dpi(1010, "DPI-1010: not connected"),
           ClientError::dpi(1080, "DPI-1080: connection was closed by ORA-3113"),
       })
    EXPECT_EQ(client_error_to_app_error(lost), AppError::connection(lost.message, true)) << lost.message;
  EXPECT_TRUE(
      std::holds_alternative<AppError::Query>(client_error_to_app_error(ClientError::dpi(3113, "DPI-3113")).value));
}

TEST(OracleErrors, ConnectFailuresAreWordedByKind) {
  AppError pw = connect_failure_to_app_error(ClientError::oracle(1017, "ORA-01017: invalid username/password"));
  EXPECT_EQ(std::get<AppError::PasswordNeeded>(pw.value).message, "OCI Error: ORA-01017: invalid username/password");
  AppError missing = connect_failure_to_app_error(ClientError::dpi(1047, "DPI-1047: no library"));
  EXPECT_EQ(std::get<AppError::Connection>(missing.value).message, "DPI Error: DPI-1047: no library");
  EXPECT_FALSE(std::get<AppError::Connection>(missing.value).retriable);
  AppError service = connect_failure_to_app_error(
      ClientError::oracle(12514, "ORA-12514: listener does not know of service (//scott:tiger@db:1521/X)"));
  EXPECT_EQ(std::get<AppError::Connection>(service.value).message,
            "OCI Error: ORA-12514: listener does not know of service (//db:1521/X)");
  EXPECT_TRUE(std::get<AppError::Connection>(service.value).retriable);
  EXPECT_EQ(message_of(task_failure("query", "a background task panicked")),
            "the query task did not finish: a background task panicked");
}

TEST(OracleConnect, EasyConnectKeepsHostAndEndsInTheSlash) {
  EXPECT_EQ(easy_connect("db.example", 1521, "ORCLPDB1"), "//db.example:1521/ORCLPDB1");
  EXPECT_EQ(easy_connect("db", 1521, ""), "//db:1521/");
  EXPECT_EQ(easy_connect("[::1]", 1522, "X"), "//[::1]:1522/X");
}

TEST(OracleWordRule, TransactionWords) {
  using F = WordEffect::Flag;
  struct Case {
    const char* sql;
    F flag;
    bool commit;
  };
  const Case cases[] = {
      {"COMMIT WORK", F::Cleared, false},
      {"commit", F::Cleared, false},
      {"commit;", F::Unchanged, true},
      {"  Rollback", F::Cleared, false},
      {"rollback work", F::Cleared, false},
      {"rollback to sp", F::Unchanged, true},
      {"ROLLBACK\tTO sp", F::Unchanged, true},
      {"set transaction read only", F::Set, false},
      {"set\u00a0transaction read only", F::Set, false},
      {"settransaction", F::Unchanged, true},
      {"insert into t values (1)", F::Unchanged, true},
      {"", F::Unchanged, true},
      {"   \n ", F::Unchanged, true},
  };
  for (const auto& c : cases) {
    WordEffect w = transaction_words(c.sql);
    EXPECT_EQ(w.flag, c.flag) << c.sql;
    EXPECT_EQ(w.commit_when_clear, c.commit) << c.sql;
  }
}

ColumnInfo column(OracleType t, std::uint32_t length = 0, std::int16_t p = 0, std::int8_t s = 0, std::uint8_t f = 0) {
  ColumnInfo c;
  c.name = "X";
  c.type = t;
  c.length = length;
  c.precision = p;
  c.scale = s;
  c.fs_precision = f;
  return c;
}

TEST(OracleValues, TypeNamesAndClasses) {
  struct Case {
    ColumnInfo c;
    const char* name;
    ValueClass cls;
  };
  const Case cases[] = {
      {column(OracleType::Varchar2, 20), "VARCHAR2(20)", ValueClass::Text},
      {column(OracleType::Number, 0, 10, 2), "NUMBER(10,2)", ValueClass::Number},
      {column(OracleType::Number, 0, 0, 0), "NUMBER", ValueClass::Number},
      {column(OracleType::Number, 0, 5, 0), "NUMBER(5)", ValueClass::Number},
      {column(OracleType::Float, 0, 126), "FLOAT", ValueClass::Number},
      {column(OracleType::Float, 0, 63), "FLOAT(63)", ValueClass::Number},
      {column(OracleType::TimestampTz, 0, 0, 0, 3), "TIMESTAMP(3) WITH TIME ZONE", ValueClass::Temporal},
      {column(OracleType::Timestamp, 0, 0, 0, 6), "TIMESTAMP", ValueClass::Temporal},
      {column(OracleType::IntervalDs, 0, 2, 0, 6), "INTERVAL DAY TO SECOND", ValueClass::Temporal},
      {column(OracleType::IntervalDs, 0, 3, 0, 2), "INTERVAL DAY(3) TO SECOND(2)", ValueClass::Temporal},
      {column(OracleType::IntervalYm, 0, 4), "INTERVAL YEAR(4) TO MONTH", ValueClass::Temporal},
      {column(OracleType::Raw, 16), "RAW(16)", ValueClass::Binary},
      {column(OracleType::Json), "JSON", ValueClass::Json},
      {column(OracleType::Boolean), "BOOLEAN", ValueClass::Boolean},
      {column(OracleType::RefCursor), "REF CURSOR", ValueClass::Other},
      {column(OracleType::Int64), "INT64 used internally", ValueClass::Number},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(type_name_of(c.c), c.name);
    EXPECT_EQ(class_of(c.c.type), c.cls) << c.name;
  }
  ColumnInfo object = column(OracleType::Object);
  object.object_schema = "HR";
  object.object_name = "ADDRESS_T";
  EXPECT_EQ(type_name_of(object), "HR.ADDRESS_T");
}

TEST(OracleValues, Texts) {
  Timestamp ts{2024, 3, 5, 7, 8, 9, 5'000'000, 0, -30};
  struct Case {
    ColumnInfo c;
    Value v;
    const char* text;
  };
  const Case cases[] = {
      {column(OracleType::IntervalDs, 0, 2, 0, 6), Value{IntervalDs{-1, -1, -30, 0, 0}}, "-01 01:30:00.000000"},
      {column(OracleType::IntervalDs, 0, 0, 0, 0), Value{IntervalDs{3, 4, 5, 6, 0}}, "+3 04:05:06"},
      {column(OracleType::IntervalDs, 0, 2, 0, 3), Value{IntervalDs{0, 0, 0, 1, 123'456'789}}, "+00 00:00:01.123"},
      {column(OracleType::IntervalYm, 0, 2), Value{IntervalYm{1, 2}}, "+01-02"},
      {column(OracleType::IntervalYm, 0, 4), Value{IntervalYm{-10, -11}}, "-0010-11"},
      {column(OracleType::Timestamp, 0, 0, 0, 3), Value{ts}, "2024-03-05 07:08:09.005"},
      {column(OracleType::Timestamp, 0, 0, 0, 0), Value{ts}, "2024-03-05 07:08:09"},
      {column(OracleType::Date), Value{ts}, "2024-03-05 07:08:09"},
      {column(OracleType::TimestampTz, 0, 0, 0, 3), Value{ts}, "2024-03-05 07:08:09.005 -00:30"},
      {column(OracleType::Raw, 2), Value{Value::Bytes{std::string("\x0a\xff", 2)}}, "0AFF"},
      {column(OracleType::Blob), Value{Value::Bytes{std::string("\x01\xab", 2)}}, "01AB"},
      {column(OracleType::Number), Value{Value::Bytes{"-12.50"}}, "-12.50"},
      {column(OracleType::BinaryDouble), Value{0.1}, "0.1"},
      {column(OracleType::BinaryDouble), Value{1e21}, "1000000000000000000000"},
      {column(OracleType::BinaryFloat), Value{0.1f}, "0.1"},
      {column(OracleType::BinaryDouble), Value{-std::numeric_limits<double>::infinity()}, "-inf"},
      {column(OracleType::Varchar2, 10),
       Value{Value::Bytes{"a\xff"
                          "b"}},
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    auto text = value_text(c.c, c.v);
    ASSERT_TRUE(text) << c.text << ": " << text.error().message;
    EXPECT_EQ(*text, c.text);
  }
  // Mixed signs, fields out of range and precisions of 10 fail the conversion.
  EXPECT_FALSE(value_text(column(OracleType::IntervalDs, 0, 2, 0, 6), Value{IntervalDs{1, -1, 0, 0, 0}}));
  EXPECT_FALSE(value_text(column(OracleType::IntervalDs, 0, 2, 0, 6), Value{IntervalDs{0, 24, 0, 0, 0}}));
  EXPECT_FALSE(value_text(column(OracleType::IntervalDs, 0, 10, 0, 6), Value{IntervalDs{1, 0, 0, 0, 0}}));
  EXPECT_FALSE(value_text(column(OracleType::IntervalYm, 0, 2), Value{IntervalYm{1, 12}}));
}

TEST(OracleCatalogue, StatementTextsAndQuoting) {
  EXPECT_EQ(text_literal("O'Brien"), "'O''Brien'");
  EXPECT_EQ(qualified_pair("hr", "a\"b"), "\"hr\".\"a\"\"b\"");
  EXPECT_EQ(children_sql(ObjectPath{}, false),
            "select username, case when username = sys_context('USERENV', 'CURRENT_SCHEMA') then 'current' end from "
            "all_users where oracle_maintained = 'N' or username = sys_context('USERENV', 'CURRENT_SCHEMA') order by "
            "username");
  EXPECT_EQ(children_sql(ObjectPath{}, true),
            "select username, case when username = sys_context('USERENV', 'CURRENT_SCHEMA') then 'current' end from "
            "all_users order by username");
  EXPECT_EQ(children_sql(ObjectPath{{"O'X"}}, false),
            "select o.object_name, o.object_type, t.num_rows from all_objects o left join all_tables t on t.owner = "
            "o.owner and t.table_name = o.object_name where o.owner = 'O''X' and o.object_type in ('TABLE','VIEW') "
            "order by o.object_name");
  EXPECT_EQ(children_sql(ObjectPath{{"a", "b", "c"}}, false), "");
  EXPECT_EQ(search_sql("a_b%", 50),
            "select owner, object_name, object_type from all_objects where object_type in ('TABLE','VIEW') and "
            "upper(object_name) like '%A\\_B\\%%' escape '\\' order by owner, object_name fetch first 50 rows only");
  EXPECT_EQ(search_sql("stra\xc3\x9f"
                       "e\\",
                       0)
                    .find("'%STRASSE\\\\%'") != std::string::npos,
            true);
  EXPECT_EQ(column_type_sql("c.").rfind(
                "case when c.data_type = 'NUMBER' and c.data_precision is not null and nvl(c.data_scale, 0) = 0", 0),
            0u);
}

TEST(OracleCatalogue, NodesFromRows) {
  auto user = user_schema_node({std::string("HR"), std::string("current")});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->qualified, "\"HR\"");
  EXPECT_EQ(user->badges, std::vector<NodeBadge>{NodeBadge::DefaultSchema});
  EXPECT_FALSE(user_schema_node({std::nullopt}));

  auto view = relation_node("HR", {std::string("V"), std::string("VIEW"), std::nullopt});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->kind, NodeKind::View);
  EXPECT_FALSE(view->approx_rows);
  auto table = relation_node("HR", {std::string("T"), std::nullopt, std::string("0")});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->kind, NodeKind::Table);
  EXPECT_EQ(table->approx_rows, std::optional<std::uint64_t>(0));
  EXPECT_EQ(table->path, (ObjectPath{{"HR", "T"}}));
  EXPECT_FALSE(relation_node("HR", {std::string("T")}));

  auto col = table_column_node("HR", "T",
                               {std::string("ID"), std::string("NUMBER(10)"), std::string("N"), std::string("key")});
  ASSERT_TRUE(col);
  EXPECT_EQ(col->badges, (std::vector<NodeBadge>{NodeBadge::PrimaryKey, NodeBadge::NotNull}));
  EXPECT_EQ(col->detail, "NUMBER(10)");
  EXPECT_EQ(two_part_path("", "X"), (ObjectPath{{"", "X"}}));
}

TEST(OracleSessions, ListTextEndingIdsAndRows) {
  EXPECT_EQ(kSessionListSql.size(), 267u);
  EXPECT_EQ(parse_ending_id(" 57 , 1234 ")->first, 57u);
  EXPECT_EQ(parse_ending_id(" 57 , 1234 ")->second, 1234u);
  for (const char* bad : {"57", "57,", ",57", "57,12,3", "57,x", "57,4294967296", "-1,2"}) {
    auto r = parse_ending_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(message_of(r.error()), std::string(bad) + " is not a session this server would know");
  }
  EXPECT_FALSE(refuse_own_session(57, " 57 ", {}));
  EXPECT_FALSE(refuse_own_session(57, "1", {" 57 "}));
  EXPECT_TRUE(refuse_own_session(58, "57", {"59"}));

  ServerSession s = session_of_row({std::string(" 57"), std::string("HR"), std::string(""), std::string("ACTIVE"),
                                    std::string("+12"), std::nullopt, std::string("99")},
                                   "57", {});
  EXPECT_TRUE(s.mine);
  EXPECT_EQ(s.ending_id, " 57,99");
  EXPECT_EQ(s.seconds, std::optional<std::uint32_t>(12));
  EXPECT_FALSE(s.application);
  ServerSession short_row = session_of_row({std::string("3")}, "1", {});
  EXPECT_FALSE(short_row.ending_id);
  EXPECT_FALSE(short_row.mine);
  for (const char* bad : {"-1", "1.5", "", "4294967296", "+"}) EXPECT_FALSE(parse_u32(bad)) << bad;
}

TEST(OracleUsages, StatementAndRows) {
  std::string sql = usages_sql("HR", "EMP", std::nullopt);
  EXPECT_EQ(sql.substr(0, 40), "select kind, owner, nm, tbl, col from (\n");
  EXPECT_NE(sql.find("\n        \n        order by kind, owner, nm, col"), std::string::npos);
  EXPECT_EQ(sql.back(), 'l');
  EXPECT_NE(usages_sql("HR", "EMP", std::string("O'K")).find("        where found.col = 'O''K' or found.col is null\n"),
            std::string::npos);
  Usage fk = usage_of_row(
      {std::string("CONSTRAINT"), std::string("SALES"), std::string("FK1"), std::string("ORDERS"), std::string("ID")});
  EXPECT_EQ(fk.kind, NodeKind::Constraint);
  EXPECT_EQ(fk.path, (ObjectPath{{"SALES", "ORDERS"}}));
  EXPECT_EQ(fk.column, "ID");
  EXPECT_EQ(usage_of_row({std::string("TRIGGER"), std::string("HR"), std::string("TRG")}).kind, NodeKind::Function);
}

TEST(OraclePlans, TreesLabelsAndEstimates) {
  using R = CatalogueRow;
  auto s = [](const char* v) { return std::optional<std::string>(v); };
  std::vector<R> chain = {
      R{s("0"), std::nullopt, s("SELECT STATEMENT"), std::nullopt, std::nullopt, s("14"), s("532"), s("4")},
      R{s("1"), s("0"), s("TABLE ACCESS"), s("FULL"), s("EMP"), s("14"), s("532"), std::nullopt},
      R{s("2"), s("1"), std::nullopt, s("FULL")}};
  auto plan = plan_of_rows(chain);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->root.label, "SELECT STATEMENT");
  EXPECT_EQ(plan->root.cost, std::optional<double>(4.0));
  EXPECT_EQ(plan->root.rows, "14");
  ASSERT_EQ(plan->root.children.size(), 1u);
  EXPECT_EQ(plan->root.children[0].label, "TABLE ACCESS FULL");
  EXPECT_FALSE(plan->root.children[0].cost);
  ASSERT_EQ(plan->root.children[0].children.size(), 1u);
  EXPECT_EQ(plan->root.children[0].children[0].label, "UNKNOWN FULL");
  EXPECT_FALSE(plan->executed);

  std::vector<R> fan = {R{s("0"), std::nullopt}, R{s("1"), s("0")}, R{s("2"), s("0")}};
  EXPECT_EQ(plan_of_rows(fan)->root.children.size(), 2u);
  // Rows that name each other as parents end the reading instead of looping.
  std::vector<R> loop = {R{s("0"), std::nullopt}, R{s("1"), s("0")}, R{s("0"), s("1")}};
  EXPECT_TRUE(plan_of_rows(loop));
  auto none = plan_of_rows({R{s("1"), s("0")}});
  ASSERT_FALSE(none);
  EXPECT_EQ(message_of(none.error()), "the server planned this statement and returned no root");

  EXPECT_EQ(estimate_of_rows(chain), (PlanEstimate{14, 38}));
  chain[0][6] = "533";
  EXPECT_EQ(estimate_of_rows(chain), (PlanEstimate{14, 38}));
  chain[0][6] = std::nullopt;
  EXPECT_FALSE(estimate_of_rows(chain));
  chain[0][5] = "0";
  chain[0][6] = "10";
  EXPECT_FALSE(estimate_of_rows(chain));
}

TEST(OracleLoadTexts, InsertTextAndWidths) {
  EXPECT_EQ(insert_sql("HR", "emp", {"ID", "NA\"ME"}),
            "insert into \"HR\".\"emp\" (\"ID\", \"NA\"\"ME\") values (:1, :2)");
  std::vector<Row> rows = {{std::string("abc"), std::nullopt, std::string("")},
                           {std::string("é"), std::nullopt},
                           {std::string("x"), std::nullopt, std::string("12345")}};
  EXPECT_EQ(bind_widths(rows, 3), (std::vector<std::uint32_t>{3, 1, 5}));
}

TEST(OracleDump, DdlIsTrimmedOfTerminators) {
  EXPECT_EQ(normalise_ddl("\n\n  CREATE TABLE x (a int);\n  "), "CREATE TABLE x (a int)");
  EXPECT_EQ(normalise_ddl("CREATE TABLE x;\n;"), "CREATE TABLE x;");
  EXPECT_EQ(kDumpTransform.size(), 369u);
}

}  // namespace
}  // namespace qv::driver::oracle
