// Bookmarks, layouts and open tree branches kept per project in the local store.
#include "qv/commands/workspace_state.h"
#include "qv/store/ui_state.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

struct WorkspaceState : ThemeTest {
  void SetUp() override {
    ThemeTest::SetUp();
    register_workspace_state(d, {&runtime, store});
  }
};

const std::string kTwo =
    R"([{"connectionId":"c1","path":["db","public","orders"],"label":"orders"},)"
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
  for (const Case& c : {Case{"read_bookmarks", "{}"},
                        Case{"write_bookmarks", R"({"projectId":"p"})"},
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

}  // namespace
