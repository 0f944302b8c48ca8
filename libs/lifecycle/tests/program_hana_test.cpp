// The program against the fake HANA server, driven through qv-call as a
// window drives it: a saved HANA connection with a password and a raised row
// limit, a result of 1,001 rows streamed as chunks of 500, a wrong password
// that asks for one, and the schemas at the root of the tree.
#include <fstream>

#include "program_fixture.h"
#include "qv/driver-hana/testing/fake_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

namespace hana_fake = qv::hana::testing;
using qv::hana::TypeCode;

constexpr const char* kSchemas =
    "select SCHEMA_NAME from SYS.SCHEMAS where HAS_PRIVILEGES = 'TRUE' order by SCHEMA_NAME";

std::string row_text(std::size_t i) { return "row " + std::to_string(i); }

class ProgramOnHana : public ProgramTest {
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

    ASSERT_NO_FATAL_FAILURE(start_program());
    unlock_secrets();
  }

  // Saves a connection with this password and opens a session on it.
  std::pair<int, std::string> open(const std::string& password) {
    std::string id = save_connection(connection_draft({{"name", "Ledger"},
                                                       {"kind", "hana"},
                                                       {"port", Json(peer.port())},
                                                       {"username", "alice"},
                                                       {"database", "HXE"}}),
                                     password);
    if (id.empty()) return {1, ""};
    return open_saved(id);
  }

  hana_fake::FakePeer peer;  // logs in "alice" with the password "secret"
};

TEST_F(ProgramOnHana, RowsArriveInChunksOf500AndTheTreeListsTheSchemas) {
  auto [os, ol] = open("secret");
  Json info = answer_data(os, ol);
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
  Json roots = answer_data(ts, tl);
  ASSERT_EQ(roots.as_array().size(), 2u) << tl;
  EXPECT_EQ(roots.as_array()[0].find("name")->as_string(), "ALICE");
  EXPECT_EQ(roots.as_array()[0].find("qualified")->as_string(), "\"ALICE\"");
  EXPECT_EQ(roots.as_array()[1].find("name")->as_string(), "SALES");
}

TEST_F(ProgramOnHana, AWrongPasswordAsksForOne) {
  auto [status, line] = open("wrong");
  EXPECT_NE(status, 0);
  EXPECT_EQ(answer_error(line).find("kind")->as_string(), "PasswordNeeded") << line;
  EXPECT_EQ(peer.logins(), 0u);
}

}  // namespace
