// The program against a scripted Snowflake service on loopback, driven
// through qv-call as a window drives it: the login of a saved connection,
// rows as JSON and as an Arrow rowset, a refusal placed in the statement, a
// result in parts, and the tree.
#include <fstream>
#include <sstream>

#include "program_fixture.h"
#include "qv/core/base64.h"
#include "qv/testing/http_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

PeerAnswer sf_reply(int status, std::string body) {
  PeerAnswer a;
  a.status = status;
  a.pieces = {std::move(body)};
  return a;
}

std::string sf_statement(const PeerRequest& r) {
  auto v = parse_json(r.body);
  const Json* t = v.ok() ? v->find("sqlText") : nullptr;
  return t && t->is_string() ? t->as_string() : std::string();
}

// The rowset fixture of the Arrow reader's tests, as the service sends it.
std::string rowset_base64() {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/libs/arrow/tests/fixtures/rowset.arrows", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return qv::text::base64_text(s.str());
}

class ProgramOnSnowflake : public ProgramTest {
 protected:
  std::optional<qv::testing::HttpPeer> peer;
  void SetUp() override {
    const std::string rowtype =
        R"("rowtype":[{"name":"N","type":"fixed","scale":2},{"name":"T","type":"text","scale":0}])";
    const std::string b64 = rowset_base64();
    peer.emplace([rowtype, b64](const PeerRequest& r) {
      if (r.path == "/session/v1/login-request") {
        if (r.body.find(R"("PASSWORD":"right")") == std::string::npos)
          return sf_reply(
              200, R"({"success":false,"code":"390100","message":"Incorrect username or password was specified."})");
        return sf_reply(200, R"({"success":true,"data":{"token":"t-1"}})");
      }
      std::string sql = sf_statement(r);
      if (sql == "json")
        return sf_reply(
            200, R"({"success":true,"data":{)" + rowtype + R"(,"rowset":[["12345","a"],["7",""],[null,null]]}})");
      if (sql == "arrow")
        return sf_reply(200, R"({"success":true,"data":{)" + rowtype + R"(,"rowsetBase64":")" + b64 + R"("}})");
      if (sql == "big") return sf_reply(200, R"({"success":true,"data":{"rowtype":[],"chunks":[{"url":"x"}]}})");
      if (sql == "show databases")
        return sf_reply(200,
                        R"({"success":true,"data":{"rowtype":[{"name":"name","type":"text"}],"rowset":[["SALES"]]}})");
      return sf_reply(
          200,
          R"({"success":false,"message":"SQL compilation error: invalid identifier 'BAD'","data":{"sqlState":"42000","line":1,"pos":8}})");
    });
    ASSERT_NO_FATAL_FAILURE(start_program(""));
    unlock_secrets();
  }
  std::pair<int, std::string> open(const std::string& password) {
    std::string id = save_connection(connection_draft({{"name", "Warehouse"},
                                                       {"kind", "snowflake"},
                                                       {"host", "http://127.0.0.1"},
                                                       {"username", "ann"},
                                                       {"database", "SALES"},
                                                       {"port", Json(peer->port())}}),
                                     password);
    if (id.empty()) return {1, ""};
    return open_saved(id);
  }
  static Json first_chunk(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
      auto parsed = parse_json(l);
      if (!parsed.ok()) continue;
      if (const Json* msg = parsed->find("message"))
        if (const Json* d = msg->find("data")) return *d;
    }
    return Json();
  }
};

TEST_F(ProgramOnSnowflake, RowsRefusalsAndTheTree) {
  auto [os, ol] = open("right");
  Json info = answer_data(os, ol);
  ASSERT_TRUE(info.find("id")) << ol;
  const std::string session = info.find("id")->as_string();

  auto [ts, tl] = home.call("tree_children", R"({"sessionId":")" + session + R"(","path":[]})");
  Json dbs = answer_data(ts, tl);
  ASSERT_EQ(dbs.as_array().size(), 1u) << tl;
  EXPECT_EQ(dbs.as_array()[0].find("qualified")->as_string(), "\"SALES\"");

  auto [js, jl] = execute(session, "json");
  ASSERT_EQ(js, 0) << jl.back();
  auto [as, al] = execute(session, "arrow");
  ASSERT_EQ(as, 0) << al.back();
  Json json_rows = *first_chunk(jl).find("rows");
  EXPECT_EQ(write_json(json_rows), R"([["123.45","a"],["0.07",""],[null,null]])");
  EXPECT_EQ(write_json(*first_chunk(al).find("rows")), write_json(json_rows));
  EXPECT_EQ(first_chunk(jl).find("columns")->as_array()[0].find("typeName")->as_string(), "fixed(2)");

  auto [bs, bl] = execute(session, "select bad from t");
  EXPECT_NE(bs, 0);
  Json e = answer_error(bl.back());
  EXPECT_EQ(e.find("kind")->as_string(), "Query") << bl.back();
  EXPECT_EQ(e.find("data")->find("position")->as_uint(), 8u) << bl.back();
  EXPECT_EQ(e.find("data")->find("sqlstate")->as_string(), "42000") << bl.back();

  auto [ps, pl] = execute(session, "big");
  EXPECT_NE(ps, 0);
  EXPECT_TRUE(contains(pl.back(), "the service sent this result in parts")) << pl.back();

  for (const auto& r : peer->requests())
    if (r.path == "/queries/v1/query-request") EXPECT_EQ(r.header("Authorization"), "Snowflake Token=\"t-1\"");
}

TEST_F(ProgramOnSnowflake, AWrongPasswordAsksForOne) {
  auto [status, line] = open("wrong");
  EXPECT_NE(status, 0);
  EXPECT_EQ(answer_error(line).find("kind")->as_string(), "PasswordNeeded") << line;
}

}  // namespace
