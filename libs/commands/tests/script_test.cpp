// The editor's statement tools through the dispatcher, and the catalogue
// questions about one node (usages, type members) against a scripted
// connection.
#include <gtest/gtest.h>

#include <future>

#include "qv/commands/dispatcher.h"
#include "qv/commands/script.h"
#include "qv/commands/tree.h"
#include "qv/runtime/runtime.h"
#include "test_connection.h"

using namespace qv;
using namespace qv::commands;

namespace {

struct ScriptCommands : ::testing::Test {
  rt::Runtime runtime{{2, 2}};
  Dispatcher d{runtime};
  session::Registry sessions;
  void SetUp() override {
    runtime.start();
    sessions = std::make_shared<session::SessionRegistry>(
        runtime, session::RegistryOptions{nullptr, std::make_shared<driver::DriverRegistry>(), nullptr});
    register_script(d, runtime);
    register_tree(d, TreeServices{&runtime, nullptr, sessions});
  }
  void TearDown() override { runtime.stop(); }

  Answer call(const std::string& cmd, Json args) {
    std::promise<Answer> p;
    d.call(shell::CallContext{"main", cmd}, std::move(args), {}, [&](Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
  Answer call_text(const std::string& cmd, const std::string& args) { return call(cmd, *parse_json(args)); }
  static Json text_args(const char* kind, const std::string& sql) {
    Json a = Json::object();
    a.push("kind", kind);
    a.push("sql", sql);
    return a;
  }
  Answer statement_at(const char* kind, const std::string& sql, unsigned caret) {
    Json a = text_args(kind, sql);
    a.push("caret", caret);
    return call("statement_at", std::move(a));
  }
  // "start..end class[ schema]: text", as the wire has it.
  static std::string brief(const Json& s) {
    const Json& span = *s.find("span");
    std::string out = std::to_string(span.find("start")->as_uint()) + ".." +
                      std::to_string(span.find("end")->as_uint()) + " " + s.find("class")->as_string();
    if (s.find("changesSchema")->as_bool()) out += " schema";
    return out + ": " + s.find("text")->as_string();
  }
  static std::string message_of(const Answer& a) {
    const Json* data = a.value.find("data");
    const Json* m = data ? data->find("message") : nullptr;
    return m && m->is_string() ? m->as_string() : write_json(a.value);
  }
};

constexpr const char* kUnterminated = "select 1; select 2; select 'abc";
constexpr const char* kWide = "-- \xF0\x9F\x98\x80\nselect 1; select 2";  // a comment holding U+1F600

TEST_F(ScriptCommands, SplitScriptAnswersEveryStatementWithItsClass) {
  struct Case {
    const char* kind;
    std::string sql;
    std::vector<std::string> expected;
  } cases[] = {
      {"oracle",
       "BEGIN\n  x := 1;\nEND;\n/\nSELECT 1 FROM dual",
       {"0..20 unknown: BEGIN\n  x := 1;\nEND;", "23..41 read: SELECT 1 FROM dual"}},
      {"postgres",
       "EXPLAIN (ANALYZE FALSE) DELETE FROM t WHERE a = 1",
       {"0..49 write: EXPLAIN (ANALYZE FALSE) DELETE FROM t WHERE a = 1"}},
      {"postgres",
       "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
       {"0..53 unguardedWrite: WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"}},
      {"postgres",
       "CREATE TABLE t (a int); drOp TABLE t; DROPPED",
       {"0..22 unknown schema: CREATE TABLE t (a int)", "24..36 destructive schema: drOp TABLE t",
        "38..45 unknown: DROPPED"}},
      // The rest after an unterminated quote is left out.
      {"postgres", kUnterminated, {"0..8 read: select 1", "10..18 read: select 2"}},
      // The emoji counts two units; the texts are unchanged.
      {"postgres", kWide, {"6..14 read: select 1", "16..24 read: select 2"}},
      // Redis: one command a line; the second starts at byte 9 but unit 8.
      {"redis", "SET \xC3\xA9 1\nGET \xC3\xA9", {"0..7 write: SET \xC3\xA9 1", "8..13 read: GET \xC3\xA9"}},
      {"postgres", "", {}},
      {"postgres", "  -- nothing\n/* here */\n", {}},
  };
  for (const auto& c : cases) {
    Answer a = call("split_script", text_args(c.kind, c.sql));
    ASSERT_EQ(a.kind, Answer::Kind::Ok) << c.sql << ": " << a.refusal << write_json(a.value);
    ASSERT_TRUE(a.value.is_array()) << c.sql;
    std::vector<std::string> got;
    for (const Json& s : a.value.as_array()) got.push_back(brief(s));
    EXPECT_EQ(got, c.expected) << c.kind << ": " << c.sql;
  }
}

TEST_F(ScriptCommands, StatementAtAnswersTheStatementUnderTheCaret) {
  struct Case {
    const char* kind;
    std::string sql;
    unsigned caret;
    const char* expected;  // null: nothing to run there
  } cases[] = {
      {"postgres", "select 1; select 2", 3, "0..8 read: select 1"},
      {"postgres", "select 1; select 2", 9, "0..8 read: select 1"},     // just after the ";"
      {"postgres", "select 1; select 2", 10, "10..18 read: select 2"},  // on the blank
      {"postgres", "select 1; select 2", 12, "10..18 read: select 2"},
      {"postgres", "select 1; select 2", 400, "10..18 read: select 2"},  // past the end
      {"postgres", "select 1;\n\n-- trailing\n", 20, "0..8 read: select 1"},
      {"postgres", kUnterminated, 19, "10..18 read: select 2"},  // just after the second ";"
      {"postgres", kUnterminated, 20, nullptr},                  // in the unreadable third
      {"postgres", kUnterminated, 30, nullptr},
      {"postgres", kWide, 4, "6..14 read: select 1"},  // between the two halves of the emoji
      {"postgres", kWide, 15, "6..14 read: select 1"},
      {"postgres", kWide, 16, "16..24 read: select 2"},
      {"postgres", "EXPLAIN (ANALYZE FALSE) DELETE FROM t WHERE a = 1", 0,
       "0..49 write: EXPLAIN (ANALYZE FALSE) DELETE FROM t WHERE a = 1"},
      {"postgres", "", 0, nullptr},
      {"mongo", "{\"drop\":\"a\"}", 2, "0..12 destructive: {\"drop\":\"a\"}"},
  };
  for (const auto& c : cases) {
    Answer a = statement_at(c.kind, c.sql, c.caret);
    ASSERT_EQ(a.kind, Answer::Kind::Ok) << c.sql << ": " << a.refusal << write_json(a.value);
    if (!c.expected) {
      EXPECT_TRUE(a.value.is_null()) << c.sql << " @" << c.caret << ": " << write_json(a.value);
      continue;
    }
    ASSERT_TRUE(a.value.is_object()) << c.sql << " @" << c.caret;
    EXPECT_EQ(brief(a.value), c.expected) << c.sql << " @" << c.caret;
  }
}

TEST_F(ScriptCommands, FormatSqlLaysOutOrAnswersAbsent) {
  struct Case {
    const char* kind;
    const char* keyword_case;
    const char* sql;
    const char* expected;  // null: absent
  } cases[] = {
      {"postgres", "upper", "select a,b from t where b=1", "SELECT a, b\nFROM t\nWHERE b = 1"},
      {"postgres", "lower", "SELECT a FROM t", "select a\nfrom t"},
      {"postgres", "asIs", "select 'abc", "select 'abc"},  // does not tokenize: unchanged
      {"redis", "upper", "get x", nullptr},
      {"mongo", "upper", "{\"find\":\"a\"}", nullptr},
  };
  for (const auto& c : cases) {
    Json args = text_args(c.kind, c.sql);
    args.push("keywordCase", c.keyword_case);
    Answer a = call("format_sql", std::move(args));
    ASSERT_EQ(a.kind, Answer::Kind::Ok) << c.sql << ": " << a.refusal;
    if (!c.expected) {
      EXPECT_TRUE(a.value.is_null()) << c.kind << ": " << write_json(a.value);
      continue;
    }
    ASSERT_TRUE(a.value.is_string()) << c.sql << ": " << write_json(a.value);
    EXPECT_EQ(a.value.as_string(), c.expected) << c.sql;
  }
}

TEST_F(ScriptCommands, WrongArgumentsAreRefusedInTheReadersWords) {
  struct Case {
    const char* command;
    const char* args;
    std::string refusal;
  } cases[] = {
      {"statement_at", R"({"kind":"postgres","sql":"select 1"})", missing_key("caret", "statement_at")},
      {"statement_at", R"({"kind":"postgres","sql":"select 1","caret":-1})",
       invalid_args("caret", "statement_at", "invalid value: integer `-1`, expected u32")},
      {"statement_at", R"({"kind":"postgres","sql":"select 1","caret":"3"})",
       invalid_args("caret", "statement_at", "invalid type: string \"3\", expected u32")},
      {"split_script", R"({"kind":"postgres"})", missing_key("sql", "split_script")},
      {"split_script", R"({"sql":"select 1"})", missing_key("kind", "split_script")},
      {"split_script", R"({"kind":"postgres","sql":7})",
       invalid_args("sql", "split_script", "invalid type: integer `7`, expected a string")},
      {"format_sql", R"({"kind":"postgres","sql":"select 1"})", missing_key("keywordCase", "format_sql")},
      {"broker_command_at", R"({"script":"get x"})", missing_key("caret", "broker_command_at")},
  };
  for (const auto& c : cases) {
    Answer a = call_text(c.command, c.args);
    ASSERT_EQ(a.kind, Answer::Kind::Refusal) << c.args << ": " << write_json(a.value);
    EXPECT_EQ(a.refusal, c.refusal) << c.args;
  }
  // Unknown names for the enumerations list what is accepted.
  Answer kind = call_text("split_script", R"({"kind":"Postgres","sql":""})");
  ASSERT_EQ(kind.kind, Answer::Kind::Refusal);
  EXPECT_TRUE(kind.refusal.starts_with("invalid args `kind` for command `split_script`: unknown variant `Postgres`"))
      << kind.refusal;
  Answer keyword = call_text("format_sql", R"({"kind":"postgres","sql":"","keywordCase":"title"})");
  ASSERT_EQ(keyword.kind, Answer::Kind::Refusal);
  EXPECT_TRUE(
      keyword.refusal.starts_with("invalid args `keywordCase` for command `format_sql`: unknown variant `title`"))
      << keyword.refusal;
}

TEST_F(ScriptCommands, BrokerCommandAtClassesTheLineUnderTheCaret) {
  struct Case {
    const char* script;
    unsigned caret;
    const char* cls;  // null: no command
  } cases[] = {
      {"", 0, nullptr},
      {"  \n\n \t\n", 2, nullptr},
      {"get orders --peek", 3, "read"},
      {"get orders", 3, "destructive"},
      {"tail orders", 0, "read"},
      {"GET orders", 0, "unknown"},
      {"tail a\nget b", 1000, "destructive"},
  };
  for (const auto& c : cases) {
    Json args = Json::object();
    args.push("script", c.script);
    args.push("caret", c.caret);
    Answer a = call("broker_command_at", std::move(args));
    ASSERT_EQ(a.kind, Answer::Kind::Ok) << c.script;
    if (!c.cls) {
      EXPECT_TRUE(a.value.is_null()) << c.script;
      continue;
    }
    ASSERT_TRUE(a.value.is_object()) << c.script;
    EXPECT_EQ(a.value.find("class")->as_string(), c.cls) << c.script;
    EXPECT_FALSE(a.value.find("changesSchema")->as_bool()) << c.script;
  }
}

// ---- usages and type members through a session ------------------------------------------------

std::vector<driver::Usage> views(std::size_t n) {
  std::vector<driver::Usage> out;
  for (std::size_t i = 0; i < n; ++i) {
    driver::Usage u;
    u.kind = NodeKind::View;
    u.name = "v" + std::to_string(i);
    u.path = ObjectPath{{"db", "public", "views", u.name}};
    out.push_back(std::move(u));
  }
  return out;
}

TEST_F(ScriptCommands, UsagesAreCappedAndNeedTheDuty) {
  auto script = std::make_shared<commands::testing::FakeConnScript>();
  commands::testing::insert_fake_session(*sessions, "s1", "c1", script);
  const std::string args = R"({"sessionId":"s1","path":["db","public","tables","t"],"column":null})";

  // Without the duty the driver is not asked.
  Answer refused = call_text("read_usages", args);
  ASSERT_EQ(refused.kind, Answer::Kind::Error);
  EXPECT_EQ(write_json(refused.value),
            R"({"kind":"Refused","data":{"message":"this driver records nothing about what depends on an object"}})");
  EXPECT_EQ(script->count("usages"), 0);

  {
    auto g = sessions->lock_sessions();
    ASSERT_TRUE(g);
    (*g)->at("s1").info.capabilities.duties.push_back(Duty::Usages);
  }
  script->usages = views(500);
  Answer all = call_text("read_usages", args);
  ASSERT_EQ(all.kind, Answer::Kind::Ok) << write_json(all.value);
  ASSERT_EQ(all.value.as_array().size(), 500u);
  EXPECT_EQ(write_json(all.value.as_array()[0]),
            R"({"kind":"view","path":["db","public","views","v0"],"name":"v0","column":null})");

  script->usages = views(501);
  Answer over = call_text("read_usages", args);
  ASSERT_EQ(over.kind, Answer::Kind::Error);
  EXPECT_EQ(message_of(over), "501 things depend on this object and a list carries 500");

  // The driver's own failure comes back unchanged.
  script->usages.reset();
  EXPECT_EQ(message_of(call_text("read_usages", args)), "not in this test");
  Answer members = call_text("read_type_members", R"({"sessionId":"s1","path":["db","public","types","e"]})");
  ASSERT_EQ(members.kind, Answer::Kind::Error);
  EXPECT_EQ(message_of(members), "not in this test");
}

TEST_F(ScriptCommands, CatalogueQuestionsOfAnUnknownSession) {
  for (const char* cmd : {"read_usages", "read_type_members"}) {
    Answer a = call_text(cmd, R"({"sessionId":"gone","path":["db"],"column":"a"})");
    ASSERT_EQ(a.kind, Answer::Kind::Error) << cmd;
    EXPECT_EQ(message_of(a), "no session with id gone") << cmd;
  }
  Answer a = call_text("read_usages", R"({"sessionId":"gone"})");
  ASSERT_EQ(a.kind, Answer::Kind::Refusal);
  EXPECT_EQ(a.refusal, missing_key("path", "read_usages"));
}

}  // namespace
