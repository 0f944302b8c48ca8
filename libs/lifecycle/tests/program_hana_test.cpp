// The program against the fake HANA server, driven through qv-call as a
// window drives it: a saved HANA connection with a password and a raised row
// limit, a result of 1,001 rows streamed as chunks of 500, a wrong password
// that asks for one, and the schemas at the root of the tree.
#include <fstream>

#include "program_support.h"
#include "qv/driver-hana/testing/fake_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

namespace hana_fake = qv::hana::testing;
using qv::hana::TypeCode;

constexpr const char* kSchemas = "select SCHEMA_NAME from SYS.SCHEMAS where HAS_PRIVILEGES = 'TRUE' order by SCHEMA_NAME";

Json hana_data_of(int status, const std::string& line) {
  auto parsed = parse_json(line);
  const Json* data = parsed.ok() ? parsed->find("data") : nullptr;
  if (status != 0 || !data) {
    ADD_FAILURE() << "qv-call answered " << status << ": " << line;
    return Json();
  }
  return *data;
}

Json hana_error_of(const std::string& line) {
  auto parsed = parse_json(line);
  const Json* e = parsed.ok() ? parsed->find("error") : nullptr;
  return e ? *e : Json();
}

std::string row_text(std::size_t i) { return "row " + std::to_string(i); }

class ProgramOnHana : public ::testing::Test {
 protected:
  void SetUp() override {
    hana_fake::FakeRows numbered;
    numbered.columns = {{TypeCode::Int, "ID", 0, "S", "T"}, {TypeCode::NVarChar, "NAME", 0, "S", "T"}};
    numbered.count = 1001;
    numbered.row = [](std::size_t i) {
      return hana_fake::FakeRow{hana::Value(static_cast<std::int32_t>(i)), hana::Value(hana::Text{row_text(i)})};
    };
    // The program reads one page of the row limit and one row more.
    peer.script("select * from t\nlimit 10001 offset 0", hana_fake::FakeReply{.result_sets = {numbered}});
    hana_fake::FakeRows schemas;
    schemas.columns = {{TypeCode::NVarChar, "SCHEMA_NAME", 0, "SYS", "SCHEMAS"}};
    schemas.count = 2;
    schemas.row = [](std::size_t i) { return hana_fake::FakeRow{hana::Value(hana::Text{i == 0 ? "ALICE" : "SALES"})}; };
    peer.script(kSchemas, hana_fake::FakeReply{.result_sets = {schemas}});

    fs::create_directories(home.dir.path / "config" / "quorvantel");
    std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << R"({"fetchRowLimit":10000})";
    program.emplace(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(program->line().empty()) << program->stderr_text();
    auto [us, ul] = home.call("unlock_secrets",
                              R"({"master":"a master password for the test","again":"a master password for the test"})");
    hana_data_of(us, ul);
  }
  void TearDown() override {
    if (!program) return;
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  }

  // Saves a connection with this password and opens a session on it.
  std::pair<int, std::string> open(const std::string& password) {
    Json draft = parse_json(R"({"id":null,"name":"Ledger","kind":"hana","host":"127.0.0.1","username":"alice",)"
                            R"("database":"HXE","production":false,"access":"readWrite","colour":"","shareOneConnection":false,)"
                            R"("projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})")
                     .value();
    draft.set("port", Json(peer.port()));
    Json args = Json::object();
    args.push("draft", std::move(draft));
    Json secrets = parse_json(R"({"keyPassphrase":null,"tunnelPassword":null})").value();
    secrets.set("password", Json(password));
    args.push("secrets", std::move(secrets));
    auto [ss, sl] = home.call("save_connection", write_json(args));
    Json saved = hana_data_of(ss, sl);
    const Json* id = saved.find("id");
    if (!id) return {1, sl};
    return home.call("open_session", R"({"connectionId":")" + id->as_string() + R"(","given":null})");
  }
  std::pair<int, std::vector<std::string>> execute(const std::string& session, const std::string& sql) {
    auto [bs, bl] = home.call("begin_query", R"({"sessionId":")" + session + "\"}");
    Json request = hana_data_of(bs, bl);
    Json args = Json::object();
    args.push("sessionId", session);
    args.push("requestId", request.is_string() ? request.as_string() : std::string());
    args.push("sql", sql);
    args.push("wanted", parse_json(R"({"offset":0,"filter":null,"sort":null})").value());
    args.push("onChunk", "channel");
    return home.call_lines("execute_query", write_json(args));
  }
  static std::vector<Json> chunks_of(const std::vector<std::string>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines) {
      auto parsed = parse_json(l);
      if (!parsed.ok()) continue;
      if (const Json* msg = parsed->find("message"))
        if (const Json* d = msg->find("data")) out.push_back(*d);
    }
    return out;
  }

  hana_fake::FakePeer peer;  // logs in "alice" with the password "secret"
  Home home;
  std::optional<Proc> program;
};

TEST_F(ProgramOnHana, RowsArriveInChunksOf500AndTheTreeListsTheSchemas) {
  auto [os, ol] = open("secret");
  Json info = hana_data_of(os, ol);
  ASSERT_TRUE(info.find("id")) << ol;
  const std::string session = info.find("id")->as_string();

  auto [status, lines] = execute(session, "select * from t");
  ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
  auto chunks = chunks_of(lines);
  ASSERT_EQ(chunks.size(), 3u) << (lines.empty() ? "" : lines.back());
  const std::size_t sizes[] = {500, 500, 1};
  std::size_t next = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].find("seq")->as_uint(), i);
    const auto& rows = chunks[i].find("rows")->as_array();
    ASSERT_EQ(rows.size(), sizes[i]) << "chunk " << i;
    for (const auto& row : rows) {
      EXPECT_EQ(write_json(row), "[\"" + std::to_string(next) + "\",\"" + row_text(next) + "\"]");
      ++next;
    }
  }
  const Json* columns = chunks[0].find("columns");
  ASSERT_TRUE(columns && columns->is_array()) << write_json(chunks[0]);
  ASSERT_EQ(columns->as_array().size(), 2u);
  EXPECT_EQ(columns->as_array()[0].find("name")->as_string(), "ID");
  EXPECT_EQ(columns->as_array()[1].find("name")->as_string(), "NAME");

  auto [ts, tl] = home.call("tree_children", R"({"sessionId":")" + session + R"(","path":[]})");
  Json roots = hana_data_of(ts, tl);
  ASSERT_EQ(roots.as_array().size(), 2u) << tl;
  EXPECT_EQ(roots.as_array()[0].find("name")->as_string(), "ALICE");
  EXPECT_EQ(roots.as_array()[0].find("qualified")->as_string(), "\"ALICE\"");
  EXPECT_EQ(roots.as_array()[1].find("name")->as_string(), "SALES");
}

TEST_F(ProgramOnHana, AWrongPasswordAsksForOne) {
  auto [status, line] = open("wrong");
  EXPECT_NE(status, 0);
  EXPECT_EQ(hana_error_of(line).find("kind")->as_string(), "PasswordNeeded") << line;
  EXPECT_EQ(peer.logins(), 0u);
}

}  // namespace
