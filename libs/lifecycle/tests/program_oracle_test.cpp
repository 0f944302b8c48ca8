// The program with an Oracle connection on a machine without ODPI-C: the
// real loader answers, and open_session reports it as the client library
// words it, not retriable.
#include "program_support.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

TEST(ProgramOnOracle, OpeningWithoutTheClientLibraryAnswersDpi1047) {
  Home home;
  Proc program(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(program.line().empty()) << program.stderr_text();
  home.call("unlock_secrets",
            R"({"master":"a master password for the test","again":"a master password for the test"})");
  auto [ss, sl] =
      home.call("save_connection",
                R"({"draft":{"id":null,"name":"Ledger","kind":"oracle","host":"127.0.0.1","port":1521,)"
                R"("database":"ORCLPDB1","username":"scott","production":false,"access":"readWrite","colour":"",)"
                R"("shareOneConnection":false,"projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,)"
                R"("tls":{"mode":"off"}},"secrets":{"password":"tiger","keyPassphrase":null,"tunnelPassword":null}})");
  ASSERT_EQ(ss, 0) << sl;
  auto saved = parse_json(sl);
  ASSERT_TRUE(saved.ok()) << sl;
  const Json* id = saved->find("data") ? saved->find("data")->find("id") : nullptr;
  ASSERT_TRUE(id) << sl;
  auto [os, ol] = home.call("open_session", R"({"connectionId":")" + id->as_string() + R"(","given":null})");
  auto answer = parse_json(ol);
  ASSERT_TRUE(answer.ok()) << ol;
  const Json* e = answer->find("error");
  ASSERT_TRUE(e) << ol;
  EXPECT_EQ(e->find("kind")->as_string(), "Connection") << ol;
  const Json* data = e->find("data");
  ASSERT_TRUE(data) << ol;
  EXPECT_EQ(data->find("message")->as_string().rfind(
                "DPI Error: DPI-1047: the Oracle client library could not be loaded: ", 0),
            0u)
      << ol;
  EXPECT_NE(data->find("message")->as_string().find("libodpic"), std::string::npos) << ol;
  EXPECT_FALSE(data->find("retriable")->as_bool()) << ol;
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
}

}  // namespace
