#include <gtest/gtest.h>

#include <future>

#include "qv/commands/builtin.h"
#include "qv/commands/dispatcher.h"
#include "qv/commands/filter.h"
#include "qv/runtime/runtime.h"

using namespace qv;
using namespace qv::commands;

namespace {

FilterRule rule(std::string column, ValueClass cls, FilterOp op, FilterJoin join = FilterJoin::And) {
  FilterRule r;
  r.column = std::move(column);
  r.class_ = cls;
  r.op = std::move(op);
  r.join = join;
  return r;
}

FilterOp eq(std::string v) { return FilterOp{FilterOp::Equals{std::move(v)}}; }

}  // namespace

TEST(ComposeFilter, GroupsAndBindsAndTighterThanOr) {
  const auto N = ValueClass::Number;
  std::vector<FilterRule> three = {rule("a", N, eq("1")), rule("b", N, eq("2"), FilterJoin::And),
                                   rule("c", N, eq("3"), FilterJoin::Or)};
  EXPECT_EQ(compose_filter_condition(DbKind::Postgres, three), R"(("a" = 1 AND "b" = 2) OR "c" = 3)");
  three.pop_back();
  EXPECT_EQ(compose_filter_condition(DbKind::Postgres, three), R"("a" = 1 AND "b" = 2)");
  // The first rule's join is ignored.
  std::vector<FilterRule> first_or = {rule("a", N, eq("1"), FilterJoin::Or), rule("b", N, eq("2"))};
  EXPECT_EQ(compose_filter_condition(DbKind::Postgres, first_or), R"("a" = 1 AND "b" = 2)");
  std::vector<FilterRule> alternatives = {rule("a", N, eq("1")), rule("b", N, eq("2"), FilterJoin::Or),
                                          rule("c", N, eq("3")), rule("d", N, eq("4"), FilterJoin::Or)};
  EXPECT_EQ(compose_filter_condition(DbKind::Sqlite, alternatives), "`a` = 1 OR (`b` = 2 AND `c` = 3) OR `d` = 4");
}

TEST(ComposeFilter, NoConditionWithoutRulesOrWithoutSql) {
  for (int k = 0; k < 16; ++k) EXPECT_EQ(compose_filter_condition(static_cast<DbKind>(k), {}), "") << k;
  std::vector<FilterRule> one = {rule("a", ValueClass::Text, eq("x"))};
  EXPECT_EQ(compose_filter_condition(DbKind::Redis, one), "");
  EXPECT_EQ(compose_filter_condition(DbKind::Mongo, one), "");
}

TEST(ComposeFilter, QuotingOfNamesAndValues) {
  struct Case {
    DbKind kind;
    FilterRule rule;
    const char* want;
  } cases[] = {
      {DbKind::Postgres, rule("name", ValueClass::Text, eq("O'Brien")), R"("name" = 'O''Brien')"},
      {DbKind::Postgres, rule("n", ValueClass::Number, eq("1e3")), R"("n" = 1e3)"},
      {DbKind::Postgres, rule("flag", ValueClass::Boolean, eq("true")), R"("flag" = true)"},
      {DbKind::Postgres, rule("we\"ird", ValueClass::Text, FilterOp{FilterOp::IsNull{}}), R"("we""ird" IS NULL)"},
      {DbKind::Mysql, rule("a`b", ValueClass::Text, FilterOp{FilterOp::IsNotNull{}}), "`a``b` IS NOT NULL"},
      {DbKind::Mssql, rule("x]y", ValueClass::Temporal, FilterOp{FilterOp::Less{"2024-01-01"}}),
       "[x]]y] < '2024-01-01'"},
      {DbKind::Postgres, rule("p", ValueClass::Number, FilterOp{FilterOp::Like{"50%"}}), R"("p" LIKE '50%')"},
      {DbKind::Postgres, rule("p", ValueClass::Text, FilterOp{FilterOp::NotLike{"it's"}}), R"("p" NOT LIKE 'it''s')"},
      {DbKind::Postgres, rule("p", ValueClass::Number, FilterOp{FilterOp::GreaterOrEqual{"2"}}), R"("p" >= 2)"},
      {DbKind::Postgres, rule("p", ValueClass::Json, FilterOp{FilterOp::NotEquals{"{}"}}), R"("p" <> '{}')"},
      // A name from a result is never written bare, on any kind with SQL.
      {DbKind::Trino, rule("a`b c", ValueClass::Number, eq("1")), R"("a`b c" = 1)"},
      {DbKind::Snowflake, rule("x;drop", ValueClass::Number, eq("1")), R"("x;drop" = 1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_filter_condition(c.kind, {c.rule}), c.want) << c.want;
}

TEST(FilterReaders, RulesAndTheirRefusals) {
  struct Case {
    const char* json;
    const char* refusal;  // null: reads
  } cases[] = {
      {"[]", nullptr},
      {R"([{"column":"a","class":"text","op":{"op":"isNull","value":5},"join":"and"}])", nullptr},
      {R"([{"column":"a","class":"text","op":{"op":"equals","value":"x"},"join":"or","extra":[1]}])", nullptr},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([5])", "invalid type: integer `5`, expected struct FilterRule"},
      {R"([{"column":"a","class":"text","op":{"op":"equals"},"join":"and"}])", "missing field `value`"},
      {R"([{"column":"a","class":"text","op":{"op":"equals","value":5},"join":"and"}])",
       "invalid type: integer `5`, expected a string"},
      {R"([{"column":"a","class":"text","op":{"value":"x"},"join":"and"}])", "missing field `op`"},
      {R"([{"column":"a","class":"text","op":{"op":"equals","op":"like","value":"x"},"join":"and"}])",
       "duplicate field `op`"},
      {R"([{"column":"a","class":"text","op":{"op":"Equals","value":"x"},"join":"and"}])",
       "unknown variant `Equals`, expected one of `equals`, `notEquals`, `less`, `lessOrEqual`, `greater`, "
       "`greaterOrEqual`, `like`, `notLike`, `isNull`, `isNotNull`"},
      {R"([{"column":"a","class":"text","op":{"op":1},"join":"and"}])",
       "invalid type: integer `1`, expected variant identifier"},
      {R"([{"column":"a","class":"text","op":"equals","join":"and"}])",
       "invalid type: string \"equals\", expected internally tagged enum FilterOp"},
      {R"([{"column":"a","class":"text","op":{"op":"isNull"}}])", "missing field `join`"},
      {R"([{"column":"a","op":{"op":"isNull"}}])", "missing field `class`"},
      {R"([{"column":"a","column":"b","class":"text","op":{"op":"isNull"},"join":"and"}])", "duplicate field `column`"},
      {R"([{"column":"a","class":5,"op":{"op":"isNull"},"join":"and"}])",
       "invalid type: integer `5`, expected string or map"},
      {R"([{"column":"a","class":"date","op":{"op":"isNull"},"join":"and"}])",
       "unknown variant `date`, expected one of `number`, `boolean`, `temporal`, `binary`, `json`, `text`, `other`"},
      {R"([{"column":"a","class":"text","op":{"op":"isNull"},"join":"AND"}])",
       "unknown variant `AND`, expected `and` or `or`"},
      {R"([{"column":"a","class":"text","op":{"op":"isNull"},"join":{"and":null}}])", nullptr},
      {R"([{"column":"a","class":"text","op":{"op":"isNull"},"join":{"and":{}}}])", "invalid type: map, expected unit"},
      {R"([{"column":"a","class":"text","op":{"op":"isNull"},"join":{"and":1}}])",
       "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) {
    auto r = read_filter_rules(*parse_json(c.json));
    if (!c.refusal) {
      EXPECT_TRUE(r) << c.json << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.refusal) << c.json;
    }
  }
  auto null_test = read_filter_rules(
      *parse_json(R"([{"column":"a","class":"text","op":{"op":"isNull","value":"x"},"join":"and"}])"));
  ASSERT_TRUE(null_test);
  EXPECT_TRUE(std::holds_alternative<FilterOp::IsNull>((*null_test)[0].op.value));
}

TEST(FilterReaders, NamedEnumerations) {
  EXPECT_EQ(*read_keyword_case(Json("asIs")), KeywordCase::AsIs);
  EXPECT_FALSE(read_keyword_case(Json("asis")));
  EXPECT_FALSE(read_keyword_case(Json("AsIs")));
  EXPECT_EQ(*read_db_kind(Json("oracle")), DbKind::Oracle);
  EXPECT_EQ(read_db_kind(Json("postgresql")).error(),
            "unknown variant `postgresql`, expected one of `postgres`, `sqlite`, `mysql`, `mssql`, `cassandra`, "
            "`redis`, `mongo`, `duckdb`, `clickhouse`, `odbc`, `flightsql`, `trino`, `elasticsearch`, `hana`, "
            "`snowflake`, `oracle`");
  EXPECT_EQ(*read_filter_join(*parse_json(R"({"or":null})")), FilterJoin::Or);
  EXPECT_EQ(*read_value_class(Json("other")), ValueClass::Other);
}

TEST(EditExpressions, OnlyMarkedCellsAreChecked) {
  auto rows_with = [](std::optional<std::string> v, bool expression) {
    RowEdit r;
    CellEdit c;
    c.column = 3;
    c.value = std::move(v);
    c.expression = expression;
    r.cells.push_back(c);
    return std::vector<RowEdit>{r};
  };
  EXPECT_TRUE(check_edit_expressions(rows_with("now()", true)));
  EXPECT_TRUE(check_edit_expressions(rows_with("a; b", false)));
  for (std::optional<std::string> bad :
       {std::optional<std::string>("now(); drop"), std::optional<std::string>("1 -- x"),
        std::optional<std::string>("/* note */ 1"), std::optional<std::string>("  "), std::optional<std::string>()}) {
    auto r = check_edit_expressions(rows_with(bad, true));
    ASSERT_FALSE(r) << bad.value_or("(null)");
    auto* i = std::get_if<AppError::Internal>(&r.error().value);
    ASSERT_TRUE(i);
    EXPECT_TRUE(i->message.starts_with("column 3 is not one SQL expression")) << i->message;
  }
}

namespace {

struct SyncCommands : ::testing::Test {
  rt::Runtime runtime{{1, 1}};
  Dispatcher d{runtime};
  void SetUp() override {
    runtime.start();
    register_builtin(d);
    AppInfo info;
    info.version = "9.9.9";
    register_app_info(d, info);
  }
  Answer call(std::string cmd, std::string args) {
    std::promise<Answer> p;
    d.call(shell::CallContext{"main", cmd}, *parse_json(args), {}, [&](Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
};

}  // namespace

TEST_F(SyncCommands, ComposeFilterAnswersTextAndRefusesArguments) {
  Answer a = call(
      "compose_filter",
      R"({"kind":"postgres","rules":[{"column":"a","class":"number","op":{"op":"equals","value":"1"},"join":"and"}]})");
  ASSERT_EQ(a.kind, Answer::Kind::Ok);
  EXPECT_EQ(a.value.as_string(), R"("a" = 1)");
  a = call("compose_filter", R"({"kind":"redis","rules":[]})");
  EXPECT_EQ(a.value.as_string(), "");
  a = call("compose_filter", R"({"kind":"postgres"})");
  ASSERT_EQ(a.kind, Answer::Kind::Refusal);
  EXPECT_EQ(a.refusal,
            "invalid args `rules` for command `compose_filter`: command compose_filter missing required key rules");
  a = call("compose_filter", R"({"kind":"Postgres","rules":[]})");
  ASSERT_EQ(a.kind, Answer::Kind::Refusal);
  EXPECT_TRUE(a.refusal.starts_with("invalid args `kind` for command `compose_filter`: unknown variant `Postgres`"))
      << a.refusal;
}

TEST_F(SyncCommands, AppInfoIsTheInstalledRecord) {
  for (int i = 0; i < 2; ++i) {
    Answer a = call("app_info", "{}");
    ASSERT_EQ(a.kind, Answer::Kind::Ok);
    EXPECT_EQ(write_json(a.value),
              R"({"version":"9.9.9","os":"","arch":"","reports":false,"counts":false,"updates":false})");
  }
}
