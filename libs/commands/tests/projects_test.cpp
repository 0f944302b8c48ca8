// Projects, the open project and the announcement of changed connections.
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

using ProjectCommands = ThemeTest;

const std::string kPg =
    R"({"draft":{"name":"pg","kind":"postgres","host":"db","port":5432,"database":"app","username":"u",)"
    R"("production":false,"colour":"","access":"readWrite","shareOneConnection":false,"projectId":"%P",)"
    R"("noHistory":false},"secrets":{}})";

std::string draft_in(const std::string& project) {
  std::string s = kPg;
  s.replace(s.find("%P"), 2, project);
  return s;
}

TEST_F(ProjectCommands, NewStoreHasTheDefaultProjectAndSavesAddOrRename) {
  EXPECT_EQ(ok("list_projects", "{}"), R"([{"id":"default","name":"Default"}])");
  ok("save_project", R"({"project":{"id":"","name":"alpha"}})");
  ok("save_project", R"({"project":{"id":"","name":"alpha"}})");
  ok("save_project", R"({"project":{"id":"default","name":"Zeta"}})");
  ok("save_project", R"({"project":{"id":"mine","name":""}})");
  auto list = *parse_json(ok("list_projects", "{}"));
  ASSERT_EQ(list.as_array().size(), 4u);
  // Byte order: the empty name, then Zeta before alpha.
  EXPECT_EQ(list.as_array()[0].find("id")->as_string(), "mine");
  EXPECT_EQ(write_json(list.as_array()[1]), R"({"id":"default","name":"Zeta"})");
  const auto& a = list.as_array()[2].find("id")->as_string();
  const auto& b = list.as_array()[3].find("id")->as_string();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 36u);
  EXPECT_TRUE(sink.take().empty());
  // A project without its name is refused by the reader.
  EXPECT_EQ(call("save_project", R"({"project":{"id":"x"}})").kind, Answer::Kind::Refusal);
}

TEST_F(ProjectCommands, DeletingAProjectMovesItsConnectionsToDefault) {
  ok("save_project", R"({"project":{"id":"p1","name":"One"}})");
  ok("save_connection", draft_in("p1"));
  ok("save_connection", draft_in("p1"));
  sink.take();
  EXPECT_EQ(error("delete_project", R"({"projectId":"default"})"),
            app_error("Internal", "the default project cannot be deleted"));
  EXPECT_TRUE(sink.take().empty());
  EXPECT_EQ(ok("delete_project", R"({"projectId":"p1"})"), "null");
  auto events = sink.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "connections-changed");
  EXPECT_EQ(events[0].second, "null");
  auto conns = *parse_json(ok("list_connections", "{}"));
  ASSERT_EQ(conns.as_array().size(), 2u);
  for (const auto& c : conns.as_array()) EXPECT_EQ(c.find("projectId")->as_string(), "default");
  EXPECT_EQ(ok("list_projects", "{}"), R"([{"id":"default","name":"Default"}])");
  // Another case of "default" is just an id that names nothing.
  EXPECT_EQ(ok("delete_project", R"({"projectId":"Default"})"), "null");
  EXPECT_EQ(sink.take().size(), 1u);
}

TEST_F(ProjectCommands, BindingAnnouncesEvenWhenNothingMatched) {
  auto saved = *parse_json(ok("save_connection", draft_in("default")));
  std::string id = saved.find("id")->as_string();
  sink.take();
  ok("bind_connection", R"({"connectionId":"nobody","projectId":"x"})");
  EXPECT_EQ(sink.take().size(), 1u);
  // A failed broadcast is the answer; the row moved all the same.
  sink.fail = true;
  EXPECT_EQ(error("bind_connection", R"({"connectionId":")" + id + R"(","projectId":"ghost"})"),
            app_error("Internal", "the windows are gone"));
  sink.fail = false;
  auto conns = *parse_json(ok("list_connections", "{}"));
  EXPECT_EQ(conns.as_array()[0].find("projectId")->as_string(), "ghost");
}

TEST_F(ProjectCommands, OpenProjectIsStoredThenAnnounced) {
  EXPECT_EQ(ok("get_open_project", "{}"), "null");
  ok("set_open_project", R"({"projectId":"default"})");
  EXPECT_EQ(ok("get_open_project", "{}"), R"("default")");
  auto events = sink.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"open-project-changed", R"("default")"}));
  ok("set_open_project", R"({"projectId":""})");
  EXPECT_EQ(ok("get_open_project", "{}"), R"("")");
  sink.fail = true;
  EXPECT_EQ(error("set_open_project", R"({"projectId":"gone"})"), app_error("Internal", "the windows are gone"));
  sink.fail = false;
  EXPECT_EQ(ok("get_open_project", "{}"), R"("gone")");
}

}  // namespace
