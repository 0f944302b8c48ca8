#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv/commands/workspace.h"
#include "qv/store/store.h"
#include "qv/store/ui_state.h"

using namespace qv;
using namespace qv::commands;
namespace fs = std::filesystem;

namespace {

struct WorkspaceTest : ::testing::Test {
  fs::path dir;
  store::StoreHandle store;
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qv-ws-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto s = store::Store::open(dir / "data");
    ASSERT_TRUE(s);
    store = std::move(*s);
  }
  void TearDown() override { fs::remove_all(dir); }
  void file(const fs::path& p, std::string_view text = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

}  // namespace

TEST_F(WorkspaceTest, RecentScriptsKeepTheLastFiveNewestFirst) {
  for (const char* p : {"/a.sql", "/b.sql", "/c.sql", "/d.sql", "/e.sql", "/f.sql"})
    ASSERT_TRUE(remember_recent_script(*store, p));
  EXPECT_EQ(*load_recent_scripts(*store), (std::vector<std::string>{"/f.sql", "/e.sql", "/d.sql", "/c.sql", "/b.sql"}));
  ASSERT_TRUE(remember_recent_script(*store, "/c.sql"));
  ASSERT_TRUE(remember_recent_script(*store, "/C.sql"));
  EXPECT_EQ(*load_recent_scripts(*store), (std::vector<std::string>{"/C.sql", "/c.sql", "/f.sql", "/e.sql", "/d.sql"}));
  for (const char* damaged : {"{}", "[1,2]", "not json"}) {
    ASSERT_TRUE(store::write_ui_state(*store, store::ui_key::recent_connections, damaged));
    EXPECT_TRUE(load_recent_connections(*store)->empty()) << damaged;
  }
}

TEST_F(WorkspaceTest, GitRunsOnlyInTrustedRepositories) {
  const fs::path repo = dir / "work" / "repo";
  fs::create_directories(repo / ".git");
  file(repo / "sql" / "q.sql");
  file(dir / "loose" / "x.sql");

  EXPECT_EQ(find_repository_root((repo / "sql" / "q.sql").string()), repo.string());
  EXPECT_EQ(trusted_repository_of(*store, (dir / "loose" / "x.sql").string()).error(), NoState::NotARepository);
  EXPECT_EQ(trusted_repository_of(*store, (repo / "sql" / "q.sql").string()).error(), NoState::Untrusted);

  ASSERT_TRUE(trust_repository_of(*store, (repo / "sql" / "q.sql").string()));
  ASSERT_TRUE(trust_repository_of(*store, (repo / "other.sql").string()));
  EXPECT_EQ(load_trusted_repositories(*store), (std::vector<std::string>{repo.string()}));
  EXPECT_EQ(*trusted_repository_of(*store, (repo / "sql" / "q.sql").string()), repo.string());

  auto none = trust_repository_of(*store, (dir / "loose" / "x.sql").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), AppError::refused("that file is not inside a git repository"));
  EXPECT_EQ(git_refusal(NoState::NoGit), AppError::refused("there is no git on this machine's PATH"));
  EXPECT_EQ(git_refusal(NoState::Untrusted),
            AppError::refused("git does not run in this repository until a person lets it, and nobody has"));

  ASSERT_TRUE(store::write_ui_state(*store, store::ui_key::vcs_trusted, "[\"x\"] trailing"));
  EXPECT_TRUE(load_trusted_repositories(*store).empty());
}

TEST_F(WorkspaceTest, SettingsDocumentIsWrittenOnlyWhenMissing) {
  const fs::path config = dir / "config";
  fs::create_directories(config);
  auto p = document_of(*store, config);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, config / "settings.json");
  ASSERT_TRUE(fs::exists(*p));
  const std::string kept = "{\"fontScale\": 110, \"fromANewerBuild\": true}\n";
  std::ofstream(*p) << kept;
  ASSERT_TRUE(document_of(*store, config));
  std::stringstream ss;
  ss << std::ifstream(*p).rdbuf();
  EXPECT_EQ(ss.str(), kept);
}
