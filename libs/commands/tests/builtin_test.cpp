#include <gtest/gtest.h>

#include <future>

#include "qv/commands/builtin.h"
#include "qv/commands/dispatcher.h"
#include "qv/runtime/runtime.h"

using namespace qv;
using namespace qv::commands;

namespace {

struct BuiltinTest : ::testing::Test {
  rt::Runtime runtime{{1, 1}};
  Dispatcher d{runtime};
  void SetUp() override {
    runtime.start();
    register_builtin(d);
  }
  Answer call(std::string cmd, std::string args) {
    std::promise<Answer> p;
    d.call(shell::CallContext{"main", cmd}, *parse_json(args), {}, [&](Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
};

TEST_F(BuiltinTest, StatementParameters) {
  struct Case {
    const char* sql;
    const char* names;
  } cases[] = {
      {"a::int = :a and :b or {{a}}", R"(["a","b"])"},
      {"select ':x', -- :y\n :z /* :w */ :v", R"(["z","v"])"},
      {"select :::n", R"(["n"])"},
      {"select {{ n }} , {{ not a name }}", R"(["n"])"},
      {"select {{ unclosed :p", "[]"},
      {"", "[]"},
  };
  for (const auto& c : cases) {
    Json args = Json::object();
    args.push("sql", c.sql);
    std::promise<Answer> p;
    d.call({"main", "statement_parameters"}, args, {}, [&](Answer a) { p.set_value(std::move(a)); });
    Answer a = p.get_future().get();
    ASSERT_EQ(a.kind, Answer::Kind::Ok) << c.sql;
    EXPECT_EQ(write_json(a.value), c.names) << c.sql;
  }
}

// With a kind, the statement is read in that kind's language: a Redis or
// MongoDB command names no parameter, COPY data is data.
TEST_F(BuiltinTest, StatementParametersByKind) {
  struct Case {
    const char* args;
    const char* names;
  } cases[] = {
      {R"({"sql":"HGETALL user:1","kind":"redis"})", "[]"},
      {R"({"sql":"{\"find\": \"t\", \"filter\": {\"a\":1}}","kind":"mongo"})", "[]"},
      {R"({"sql":"HGETALL user:1"})", R"(["1"])"},
      {R"({"sql":"HGETALL user:1","kind":null})", R"(["1"])"},
      {R"({"sql":"select :id","kind":"postgres"})", R"(["id"])"},
      {R"({"sql":"copy t from stdin;\n12:30\n\\.","kind":"postgres"})", "[]"},
      {R"({"sql":"insert into t (m) values ({'a':1}) using ttl :ttl","kind":"cassandra"})", R"(["ttl"])"},
  };
  for (const auto& c : cases) {
    Answer a = call("statement_parameters", c.args);
    ASSERT_EQ(a.kind, Answer::Kind::Ok) << c.args << " " << a.refusal;
    EXPECT_EQ(write_json(a.value), c.names) << c.args;
  }
  Answer bad = call("statement_parameters", R"({"sql":"","kind":"redis2"})");
  EXPECT_EQ(bad.kind, Answer::Kind::Refusal);
  EXPECT_NE(bad.refusal.find("invalid args `kind` for command `statement_parameters`"), std::string::npos)
      << bad.refusal;
}

TEST_F(BuiltinTest, BindStatement) {
  struct Case {
    const char* kind;
    const char* sql;
    const char* values;
    const char* out;
  } cases[] = {
      {"postgres", "select :n, {{ n }}, ':n', -- :n", R"([["n","O'Brien"]])",
       "select 'O''Brien', 'O''Brien', ':n', -- :n"},
      {"postgres", "select :a, :b", R"([["a",null]])", "select NULL, :b"},
      {"postgres", "select :a", R"([["a","c:\\d"]])", "select 'c:\\d'"},
      {"mysql", "select :a", R"([["a","c:\\d"]])", "select 'c:\\\\d'"},
      {"clickhouse", "select :a", R"([["a","c:\\d"]])", "select 'c:\\\\d'"},
      {"postgres", "select * from таблица where x = :a", R"([["a","1"],["a","2"]])",
       "select * from таблица where x = '1'"},
      {"sqlite", "select :a", "[]", "select :a"},
      // No parameters where the language has none: the key stays the key.
      {"redis", "DEL user:1", R"([["1","x"]])", "DEL user:1"},
      {"mongo", R"({"delete": "t", "deletes": [{"q": {"a":1}}]})", R"([["1","x"]])",
       R"({"delete": "t", "deletes": [{"q": {"a":1}}]})"},
      {"cassandra", "update t set m = {'k':1} where id = :id", R"([["1","x"],["id","7"]])",
       "update t set m = {'k':1} where id = '7'"},
      {"postgres", "copy t from stdin where a = :a;\n12:30\n\\.", R"([["a","1"],["30","x"]])",
       "copy t from stdin where a = '1';\n12:30\n\\."},
  };
  for (const auto& c : cases) {
    std::string args = std::string(R"({"kind":")") + c.kind + R"(","sql":)" + write_json(Json(c.sql)) +
                       R"(,"values":)" + c.values + "}";
    Answer a = call("bind_statement", args);
    ASSERT_EQ(a.kind, Answer::Kind::Ok) << c.sql << " " << a.refusal;
    EXPECT_EQ(a.value.as_string(), c.out) << c.sql;
  }
}

TEST_F(BuiltinTest, BindStatementRefusals) {
  struct Case {
    const char* args;
    const char* refusal;
  } cases[] = {
      {R"({"kind":"postgresql","sql":"","values":[]})",
       "invalid args `kind` for command `bind_statement`: unknown variant `postgresql`, expected one of `postgres`, "
       "`sqlite`, `mysql`, `mssql`, `cassandra`, `redis`, `mongo`, `duckdb`, `clickhouse`, `odbc`, `flightsql`, "
       "`trino`, `elasticsearch`, `hana`, `snowflake`, `oracle`"},
      {R"({"kind":"postgres","sql":"","values":[["a"]]})",
       "invalid args `values` for command `bind_statement`: invalid length 1, expected a tuple of size 2"},
      {R"({"kind":"postgres","sql":"","values":[["a",1]]})",
       "invalid args `values` for command `bind_statement`: invalid type: integer `1`, expected a string"},
      {R"({"kind":"postgres","sql":""})",
       "invalid args `values` for command `bind_statement`: command bind_statement missing required key values"},
  };
  for (const auto& c : cases) {
    Answer a = call("bind_statement", c.args);
    EXPECT_EQ(a.kind, Answer::Kind::Refusal) << c.args;
    EXPECT_EQ(a.refusal, c.refusal);
  }
}

TEST_F(BuiltinTest, DefaultSettings) {
  Answer a = call("default_settings", "{}");
  ASSERT_EQ(a.kind, Answer::Kind::Ok);
  EXPECT_EQ(a.value.find("gridNullText")->as_string(), "NULL");
  EXPECT_EQ(a.value.find("fetchRowLimit")->as_uint(), 500u);
  EXPECT_EQ(a.value.find("fetchByteLimit")->as_uint(), 33554432u);
  EXPECT_EQ(write_json(call("default_settings", R"({"ignored":1})").value), write_json(a.value));
}

}  // namespace
