// The program against the scripted Flight SQL server of the driver's tests,
// driven through qv-call as a window drives it.
#include "flight_server.h"
#include "program_fixture.h"

using namespace qv;
using namespace qv::lifecycle::testing;
namespace fl = qvtest::flight;

namespace {

TEST(ProgramOnFlightSql, RowsStreamInWholeBatches) {
  fl::Script script;
  script.infos["query:select n"] = fl::Info{{std::string("rows")}, std::nullopt};
  script.streams["rows"] = fl::Stream{fl::fixture("rows-3x400.arrows"), fl::Stream::End::Finish, {}};
  fl::Server server(std::move(script));

  Home home;
  fs::create_directories(home.dir.path / "config" / "quorvantel");
  std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << R"({"fetchRowLimit":10000})";
  Proc program(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(program.line().empty()) << program.stderr_text();
  call_data(home.call("unlock_secrets",
                      R"({"master":"a master password for the test","again":"a master password for the test"})"));
  Json args = Json::object();
  args.push("draft", connection_draft({{"name", "Lake"},
                                       {"kind", "flightsql"},
                                       {"username", "ann"},
                                       {"database", "main"},
                                       {"port", Json(server.port())}}));
  args.push("secrets", parse_json(R"({"password":"pw","keyPassphrase":null,"tunnelPassword":null})").value());
  Json saved = call_data(home.call("save_connection", write_json(args)));
  Json info =
      call_data(home.call("open_session", R"({"connectionId":")" + text_at(saved, "id") + R"(","given":null})"));
  const std::string session = text_at(info, "id");
  ASSERT_FALSE(session.empty());

  Json begun = call_data(home.call("begin_query", R"({"sessionId":")" + session + "\"}"));
  Json q = Json::object();
  q.push("sessionId", session);
  q.push("requestId", begun.is_string() ? begun.as_string() : std::string());
  q.push("sql", "select n");
  q.push("wanted", parse_json(R"({"offset":0,"filter":null,"sort":null})").value());
  q.push("onChunk", "channel");
  auto [status, lines] = home.call_lines("execute_query", write_json(q));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::pair<std::uint64_t, std::size_t>> shapes = {{0, 800}, {1, 400}};
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    auto m = parse_json(lines[i]);
    ASSERT_TRUE(m.ok()) << lines[i];
    const Json* data = m->find("message") ? m->find("message")->find("data") : nullptr;
    ASSERT_TRUE(data && data->find("seq") && data->find("rows")) << lines[i];
    EXPECT_EQ(data->find("seq")->as_uint(), shapes[i].first);
    EXPECT_EQ(data->find("rows")->as_array().size(), shapes[i].second);
  }
  EXPECT_TRUE(contains(lines[0], R"("typeName":"Int64")")) << lines[0].substr(0, 400);
  EXPECT_EQ(call_data({status, lines[3]}).find("rows")->as_uint(), 1200u);
  // The password went in the Handshake, to this machine only.
  auto calls = server.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].method, "Handshake");
  EXPECT_EQ(calls[0].authorization, "Basic YW5uOnB3");

  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
}

}  // namespace
