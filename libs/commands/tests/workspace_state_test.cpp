// Bookmarks, layouts and open tree branches kept per project in the local store.
#include "qv/commands/files.h"
#include "qv/commands/recent.h"
#include "qv/commands/workspace.h"
#include "qv/commands/workspace_state.h"
#include "qv/store/ui_state.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

namespace fs = std::filesystem;

struct WorkspaceState : ThemeTest {
  void SetUp() override {
    ThemeTest::SetUp();
    register_workspace_state(d, {&runtime, store, &chosen});
  }
};

// One call on a dispatcher of its own, answered as JSON text (a refusal as its text).
std::string call_on(Dispatcher& on, const std::string& cmd, const std::string& args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  on.call(shell::CallContext{"main", cmd}, *parse_json(args), {}, [&](Answer a) { p.set_value(std::move(a)); });
  Answer a = f.get();
  return a.kind == Answer::Kind::Refusal ? a.refusal : write_json(a.value);
}

const std::string kTwo = R"([{"connectionId":"c1","path":["db","public","orders"],"label":"orders"},)"
                         R"({"connectionId":"c2","path":["db","public","orders"],"label":"orders"}])";

TEST_F(WorkspaceState, BookmarksAreWrittenWholeAndReadPerProject) {
  EXPECT_EQ(ok("read_bookmarks", R"({"projectId":"default"})"), "[]");
  EXPECT_EQ(ok("write_bookmarks", R"({"projectId":"default","bookmarks":)" + kTwo + "}"), "null");
  EXPECT_EQ(ok("read_bookmarks", R"({"projectId":"default"})"), kTwo);
  EXPECT_EQ(ok("read_bookmarks", R"({"projectId":"other"})"), "[]");
  // A later write replaces the list, it never merges.
  ok("write_bookmarks", R"({"projectId":"default","bookmarks":[]})");
  EXPECT_EQ(ok("read_bookmarks", R"({"projectId":"default"})"), "[]");
}

TEST_F(WorkspaceState, ADamagedStoredListReadsAsEmpty) {
  for (const char* damaged : {"not json", R"({"a":1})", R"([{"connectionId":"c1"}])", "[1,2]"}) {
    ASSERT_TRUE(store::write_ui_state(*store, store::ui_key::bookmarks("p"), damaged));
    EXPECT_EQ(ok("read_bookmarks", R"({"projectId":"p"})"), "[]") << damaged;
    ASSERT_TRUE(store::write_ui_state(*store, store::ui_key::tree_open("p", "c"), damaged));
    EXPECT_EQ(ok("read_open_nodes", R"({"projectId":"p","connectionId":"c"})"), "[]") << damaged;
    // The unreadable text is kept aside, and the next write does not take it.
    ok("write_bookmarks", R"({"projectId":"p","bookmarks":[]})");
    auto kept = store::read_ui_state(*store, store::ui_key::bookmarks("p") + ".damaged");
    ASSERT_TRUE(kept && *kept) << damaged;
    EXPECT_EQ(**kept, damaged);
    kept = store::read_ui_state(*store, store::ui_key::tree_open("p", "c") + ".damaged");
    ASSERT_TRUE(kept && *kept) << damaged;
    EXPECT_EQ(**kept, damaged);
  }
}

TEST_F(WorkspaceState, MalformedArgumentsAreRefused) {
  struct Case {
    const char* cmd;
    const char* args;
  };
  for (const Case& c : {Case{"read_bookmarks", "{}"}, Case{"write_bookmarks", R"({"projectId":"p"})"},
                        Case{"write_bookmarks", R"({"projectId":"p","bookmarks":[{"path":[]}]})"},
                        Case{"save_layout", R"({"projectId":"p","layout":3})"},
                        Case{"write_open_nodes", R"({"projectId":"p","connectionId":"c","paths":"x"})"}}) {
    EXPECT_EQ(call(c.cmd, c.args).kind, Answer::Kind::Refusal) << c.cmd << " " << c.args;
  }
}

TEST_F(WorkspaceState, LayoutIsPerProjectWithTheLegacyRowForDefaultOnly) {
  EXPECT_EQ(ok("get_layout", R"({"projectId":"default"})"), "null");
  ASSERT_TRUE(store::write_ui_state(*store, store::ui_key::legacy_layout, "old"));
  EXPECT_EQ(ok("get_layout", R"({"projectId":"default"})"), R"("old")");
  EXPECT_EQ(ok("get_layout", R"({"projectId":"p1"})"), "null");
  ok("save_layout", R"({"projectId":"default","layout":"new"})");
  ok("save_layout", R"({"projectId":"p1","layout":"{\"grid\":1}"})");
  EXPECT_EQ(ok("get_layout", R"({"projectId":"default"})"), R"("new")");
  EXPECT_EQ(ok("get_layout", R"({"projectId":"p1"})"), R"("{\"grid\":1}")");
}

TEST_F(WorkspaceState, OpenNodesArePerProjectAndConnection) {
  const std::string paths = R"([["db"],["db","public","tables"]])";
  ok("write_open_nodes", R"({"projectId":"p","connectionId":"c1","paths":)" + paths + "}");
  EXPECT_EQ(ok("read_open_nodes", R"({"projectId":"p","connectionId":"c1"})"), paths);
  EXPECT_EQ(ok("read_open_nodes", R"({"projectId":"p","connectionId":"c2"})"), "[]");
  EXPECT_EQ(ok("read_open_nodes", R"({"projectId":"q","connectionId":"c1"})"), "[]");
}

TEST_F(WorkspaceState, TheConsoleScriptIsAChosenPathOrNone) {
  const std::string script = (folder / "a.sql").string();
  const std::string args = R"({"projectId":"p","path":)" + write_json(Json(script)) + "}";
  EXPECT_EQ(ok("get_open_script", R"({"projectId":"p"})"), "null");
  // Never chosen, or chosen under another spelling: refused, nothing stored.
  ASSERT_TRUE(chosen.accept(script + " "));
  EXPECT_EQ(error("set_open_script", args), app_error("Refused", std::string(kNotChosen)));
  EXPECT_EQ(ok("get_open_script", R"({"projectId":"p"})"), "null");
  ASSERT_TRUE(chosen.accept(script));
  EXPECT_EQ(ok("set_open_script", args), "null");
  EXPECT_EQ(ok("get_open_script", R"({"projectId":"p"})"), write_json(Json(script)));
  EXPECT_EQ(ok("get_open_script", R"({"projectId":"other"})"), "null");
  // The empty path means no file: answered as none, but the row stays.
  EXPECT_EQ(ok("set_open_script", R"({"projectId":"p","path":""})"), "null");
  EXPECT_EQ(ok("get_open_script", R"({"projectId":"p"})"), "null");
  auto row = store::read_ui_state(*store, store::ui_key::script("p"));
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, "");
  EXPECT_EQ(call("set_open_script", R"({"projectId":"p","path":null})").kind, Answer::Kind::Refusal);
}

TEST_F(WorkspaceState, AfterARestartTheWorkspaceReadsBackAndItsScriptOpensWithoutADialog) {
  const fs::path data = folder / "restart";
  const std::string script = (folder / "console.sql").string();  // never created: still answered
  const std::string recent = (folder / "recent.sql").string();
  const std::string bookmarks = R"([{"connectionId":"c1","path":["db"],"label":"db"}])";
  const std::string branches = R"([["db"],["db","public"]])";
  {
    auto first = store::Store::open(data);
    ASSERT_TRUE(first);
    shell::ChosenFiles picked;
    ASSERT_TRUE(picked.accept(script));
    Dispatcher before(runtime);
    register_workspace_state(before, {&runtime, *first, &picked});
    EXPECT_EQ(call_on(before, "set_open_script", R"({"projectId":"p","path":)" + write_json(Json(script)) + "}"),
              "null");
    EXPECT_EQ(call_on(before, "write_bookmarks", R"({"projectId":"p","bookmarks":)" + bookmarks + "}"), "null");
    EXPECT_EQ(call_on(before, "save_layout", R"({"projectId":"p","layout":"L"})"), "null");
    EXPECT_EQ(call_on(before, "write_open_nodes", R"({"projectId":"p","connectionId":"c1","paths":)" + branches + "}"),
              "null");
    ASSERT_TRUE(remember_recent_script(**first, recent));
  }
  auto again = store::Store::open(data);
  ASSERT_TRUE(again);
  shell::ChosenFiles fresh;
  Dispatcher after(runtime);
  register_workspace_state(after, {&runtime, *again, &fresh});
  register_recent(after, {&runtime, *again, &fresh});
  // A fresh run has chosen nothing yet.
  EXPECT_FALSE(require_chosen_file(fresh, script));
  EXPECT_EQ(call_on(after, "get_open_script", R"({"projectId":"p"})"), write_json(Json(script)));
  EXPECT_EQ(call_on(after, "read_bookmarks", R"({"projectId":"p"})"), bookmarks);
  EXPECT_EQ(call_on(after, "get_layout", R"({"projectId":"p"})"), R"("L")");
  EXPECT_EQ(call_on(after, "read_open_nodes", R"({"projectId":"p","connectionId":"c1"})"), branches);
  EXPECT_EQ(call_on(after, "set_open_script", R"({"projectId":"p","path":)" + write_json(Json(script)) + "}"), "null");
  EXPECT_TRUE(require_chosen_file(fresh, script));
  // The recent list lets its paths back in the same way.
  EXPECT_FALSE(require_chosen_file(fresh, recent));
  EXPECT_EQ(call_on(after, "recent_scripts", "{}"), write_json(Json(JsonArray{Json(recent)})));
  EXPECT_TRUE(require_chosen_file(fresh, recent));
}

TEST_F(WorkspaceState, ARecentListThatDoesNotReadIsEmptyAndLetsNothingIn) {
  register_recent(d, {&runtime, store, &chosen});
  EXPECT_EQ(ok("recent_scripts", "{}"), "[]");
  for (const char* damaged : {"[1]", "not json", R"(["/a.sql",2])"}) {
    ASSERT_TRUE(store::write_ui_state(*store, store::ui_key::recent_scripts, damaged));
    EXPECT_EQ(ok("recent_scripts", "{}"), "[]") << damaged;
  }
  EXPECT_FALSE(require_chosen_file(chosen, "/a.sql"));
}

}  // namespace
