// The git runner against Debian's git in throw-away repositories, and against
// fake `git` programs where the exact error stream or exit code matters.
#include "qv/vcs/git.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "qv/testing/git_sandbox.h"

namespace fs = std::filesystem;
using qv::FileState;
using qv::NoState;

namespace {

// ---- Finding the repository ------------------------------------------------------

TEST(RepositoryOf, TheNearestFolderWithAGitEntryWins) {
  auto root = qvtest::temp_dir("vcs-root");
  fs::create_directories(root / "r" / "sub");
  const std::string file = (root / "r" / "sub" / "a.sql").string();
  EXPECT_EQ(qv::vcs::repository_of(file), std::nullopt);

  // A plain file named .git counts (a worktree or submodule writes one).
  qvtest::write_file(root / "r" / ".git", "gitdir: elsewhere\n");
  EXPECT_EQ(qv::vcs::repository_of(file), (root / "r").string());

  fs::create_directories(root / "r" / "sub" / ".git");
  EXPECT_EQ(qv::vcs::repository_of(file), (root / "r" / "sub").string());

  // A link that points nowhere is no repository; the walk goes on above it.
  fs::remove_all(root / "r" / "sub" / ".git");
  fs::create_symlink(root / "missing", root / "r" / "sub" / ".git");
  EXPECT_EQ(qv::vcs::repository_of(file), (root / "r").string());

  // The folder is answered as written, not resolved.
  EXPECT_EQ(qv::vcs::repository_of(root.string() + "/r/./sub/a.sql"), root.string() + "/r/.");
  fs::remove_all(root);
}

// ---- Reading git's answers -----------------------------------------------------------

TEST(StateInStatus, EachLineKindIsReadByItsOwnFields) {
  struct Case {
    const char* output;
    const char* name;
    std::optional<FileState> want;
  };
  const Case cases[] = {
      {"1 .M N... 100644 100644 100644 abc abc my file.sql\n", "my file.sql", FileState::Changed},
      {"1 .M N... 100644 100644 100644 abc abc my file.sql\n", "file.sql", std::nullopt},
      {"2 R. N... 100644 100644 100644 abc abc R100 new.sql\told.sql\n", "new.sql", FileState::Changed},
      {"2 R. N... 100644 100644 100644 abc abc R100 new.sql\told.sql\n", "old.sql", std::nullopt},
      {"1 D. N... 100644 000000 000000 abc 000 a.sql\n", "a.sql", FileState::Deleted},
      {"1 .D N... 100644 100644 000000 abc abc a.sql\n", "a.sql", FileState::Deleted},
      {"1 A. N... 000000 100644 100644 000 abc a.sql\n", "a.sql", FileState::Changed},
      {"1 MM N... 100644 100644 100644 abc abc a.sql\r\n", "a.sql", FileState::Changed},
      {"? a.sql\n", "a.sql", FileState::Untracked},
      {"u UU N... 100644 100644 100644 100644 a b c a.sql\n", "a.sql", std::nullopt},
      {"! a.sql\n", "a.sql", std::nullopt},
      {"# branch.head a.sql\n", "a.sql", std::nullopt},
      {"12 .M N... 100644 100644 100644 abc abc a.sql\n", "a.sql", std::nullopt},
      {"1 .M N...\n", "a.sql", std::nullopt},
      {"", "a.sql", std::nullopt},
      {"? b.sql\n? a.sql\n1 .D N... 100644 100644 000000 abc abc a.sql\n", "a.sql", FileState::Untracked},
      {"? \"a\\\"b.sql\"\n", "a\"b.sql", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::vcs::state_in_status(c.output, c.name), c.want) << c.output << " / " << c.name;
}

TEST(ReasonOf, PicksTheFatalOrErrorLineElseTheLast) {
  const std::pair<const char*, const char*> cases[] = {
      {"hint: do this\nhint: or that\nfatal: x\n", "fatal: x"},
      {"warning: w\n\nplain words\n", "plain words"},
      {"  error: first  \r\nfatal: second\n", "error: first"},
      {"Fatal: not the prefix\nlast\n", "last"},
      {"", "git did not say why"},
      {" \n\t\n\r\n\xC2\xA0\n", "git did not say why"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [stream, want] : cases) EXPECT_EQ(qv::vcs::reason_of(stream), want) << stream;
}

TEST(FailureReason, NotStartedIsNoGitAndOnlyThatPhraseIsNoRepository) {
  EXPECT_EQ(qv::vcs::failure_reason({false, ""}), qv::vcs::GitRefusal(NoState::NoGit));
  EXPECT_EQ(qv::vcs::failure_reason({true, "fatal: not a git repository (or any parent)"}),
            qv::vcs::GitRefusal(NoState::NotARepository));
  EXPECT_EQ(qv::vcs::failure_reason({true, "fatal: Not A Git Repository"}),
            qv::vcs::GitRefusal(std::string("fatal: Not A Git Repository")));
}

TEST(SplitScriptPath, NeedsAFolderAndAName) {
  EXPECT_FALSE(qv::vcs::split_script_path("a.sql"));
  EXPECT_FALSE(qv::vcs::split_script_path("/r/sub/"));
  auto s = qv::vcs::split_script_path("/r/a b.sql");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->folder, "/r");
  EXPECT_EQ(s->name, "a b.sql");
}

TEST(GitEnvironment, DropsRedirectionsAndFixesTheLocale) {
  auto env = qv::vcs::git_environment(
      {"HOME=/h", "GIT_DIR=/elsewhere", "GIT_WORK_TREE=/w", "GIT_INDEX_FILE=/i", "GIT_OBJECT_DIRECTORY=/o",
       "GIT_ALTERNATE_OBJECT_DIRECTORIES=/a", "GIT_COMMON_DIR=/c", "GIT_NAMESPACE=n", "GIT_CONFIG_PARAMETERS='x.y=z'",
       "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=core.pager", "GIT_CONFIG_VALUE_0=evil", "GIT_EXTERNAL_DIFF=/evil",
       "LANGUAGE=ru", "LC_ALL=ru_RU.UTF-8", "LANG=ru_RU.UTF-8", "GIT_TERMINAL_PROMPT=1", "PATH=.::bin:/usr/bin:/bin",
       "GIT_CONFIG_NOSYSTEM=1"});
  std::sort(env.begin(), env.end());
  const std::vector<std::string> want = {"GIT_CONFIG_NOSYSTEM=1", "GIT_OPTIONAL_LOCKS=0",
                                         "GIT_TERMINAL_PROMPT=0", "HOME=/h",
                                         "LANG=ru_RU.UTF-8",      "LC_ALL=C",
                                         "PATH=/usr/bin:/bin"};
  EXPECT_EQ(env, want);
}

// ---- Debian's git ----------------------------------------------------------------------

struct RealGit : ::testing::Test {
  qvtest::GitSandbox box;
  fs::path repo;
  void SetUp() override {
    repo = box.repository("repo", {{"a.sql", "select 1;\n"}, {"b.sql", "select 2;\n"}, {".gitignore", "*.tmp\n"}});
  }
  std::string at(const std::string& name) const { return (repo / name).string(); }
};

TEST_F(RealGit, EachStateOfAFile) {
  EXPECT_EQ(qv::vcs::file_state(at("a.sql")).value(), std::nullopt);  // clean
  qvtest::write_file(repo / "a.sql", "select 10;\n");
  EXPECT_EQ(qv::vcs::file_state(at("a.sql")).value(), FileState::Changed);
  box.git(repo, {"add", "a.sql"});
  EXPECT_EQ(qv::vcs::file_state(at("a.sql")).value(), FileState::Changed);  // staged only
  fs::remove(repo / "b.sql");
  EXPECT_EQ(qv::vcs::file_state(at("b.sql")).value(), FileState::Deleted);
  qvtest::write_file(repo / "new.sql", "x");
  EXPECT_EQ(qv::vcs::file_state(at("new.sql")).value(), FileState::Untracked);
  qvtest::write_file(repo / "x.tmp", "x");
  EXPECT_EQ(qv::vcs::file_state(at("x.tmp")).value(), std::nullopt);  // ignored
  // Names beyond ASCII are printed as they are and match.
  qvtest::write_file(repo / "отчёт.sql", "x");
  EXPECT_EQ(qv::vcs::file_state(at("отчёт.sql")).value(), FileState::Untracked);
  // In a subfolder the status is read relative to the file's own folder.
  fs::create_directories(repo / "sub dir");
  qvtest::write_file(repo / "sub dir" / "c d.sql", "x");
  EXPECT_EQ(qv::vcs::file_state(at("sub dir/c d.sql")).value(), FileState::Untracked);
}

TEST_F(RealGit, ANameIsAPathAndNeverAPattern) {
  qvtest::write_file(repo / "ab.sql", "x");
  qvtest::write_file(repo / "a*.sql", "x");
  box.git(repo, {"add", "ab.sql", "a*.sql"});
  box.git(repo, {"commit", "-q", "-m", "two"});
  qvtest::write_file(repo / "ab.sql", "changed");
  qvtest::write_file(repo / "a*.sql", "changed");
  ASSERT_TRUE(qv::vcs::commit_file(at("a*.sql"), "only the star"));
  EXPECT_EQ(qv::vcs::file_state(at("a*.sql")).value(), std::nullopt);
  EXPECT_EQ(qv::vcs::file_state(at("ab.sql")).value(), FileState::Changed);
  EXPECT_EQ(box.git(repo, {"show", "--name-only", "--format=", "HEAD"}), "a*.sql\n");
  // A pathspec magic prefix is part of the name too.
  qvtest::write_file(repo / ":(glob)*.sql", "x");
  EXPECT_EQ(qv::vcs::file_state(at(":(glob)*.sql")).value(), FileState::Untracked);
}

TEST_F(RealGit, TheDiffIsGitsOwnText) {
  EXPECT_EQ(qv::vcs::file_diff(at("a.sql")).value(), "");
  qvtest::write_file(repo / "a.sql", "select 10;\n");
  auto diff = qv::vcs::file_diff(at("a.sql"));
  ASSERT_TRUE(diff);
  EXPECT_NE(diff->find("-select 1;\n+select 10;\n"), std::string::npos) << *diff;
  EXPECT_NE(diff->find("--- a/a.sql"), std::string::npos);
}

// What a commit would take, so a file the last commit does not hold is shown
// whole as new: one git does not track yet, and every file of a repository
// with no commit yet (there is no HEAD to compare with).
TEST_F(RealGit, AFileNoCommitHoldsIsShownWholeAsNew) {
  auto empty = box.repository("empty", {});
  qvtest::write_file(empty / "x.sql", "select 1;\nselect 2;\n");
  qvtest::write_file(empty / "staged.sql", "select 3;\n");
  box.git(empty, {"add", "staged.sql"});
  qvtest::write_file(empty / "y.tmp", "x");
  qvtest::write_file(empty / ".gitignore", "*.tmp\n");
  qvtest::write_file(repo / "new.sql", "select 1;\nselect 2;\n");
  fs::create_directories(repo / "sub dir");
  qvtest::write_file(repo / "sub dir" / "c d.sql", "select 4;");
  const std::string whole12 = "--- /dev/null\n+++ b/x.sql\n@@ -0,0 +1,2 @@\n+select 1;\n+select 2;\n";
  const std::pair<fs::path, std::string> cases[] = {
      {repo / "new.sql", "--- /dev/null\n+++ b/new.sql\n@@ -0,0 +1,2 @@\n+select 1;\n+select 2;\n"},
      {repo / "sub dir" / "c d.sql", "+++ b/c d.sql\t\n@@ -0,0 +1 @@\n+select 4;\n\\ No newline at end of file\n"},
      {empty / "x.sql", whole12},
      {empty / "staged.sql", "--- /dev/null\n+++ b/staged.sql\n@@ -0,0 +1 @@\n+select 3;\n"},
  };
  for (const auto& [file, tail] : cases) {
    auto diff = qv::vcs::file_diff(file.string());
    ASSERT_TRUE(diff) << file;
    EXPECT_TRUE(diff->ends_with(tail)) << file << "\n" << *diff;
  }
  // Nothing to take: an ignored file, also where there is no commit.
  EXPECT_EQ(qv::vcs::file_diff((empty / "y.tmp").string()).value(), "");
  qvtest::write_file(repo / "x.tmp", "x");
  EXPECT_EQ(qv::vcs::file_diff(at("x.tmp")).value(), "");

  // A repository with no commit is a repository: its file has a state, and
  // the first commit takes that file alone.
  EXPECT_EQ(qv::vcs::file_state((empty / "x.sql").string()).value(), FileState::Untracked);
  ASSERT_TRUE(qv::vcs::commit_file((empty / "x.sql").string(), "first"));
  EXPECT_EQ(box.git(empty, {"show", "--name-only", "--format=%s", "HEAD"}), "first\n\nx.sql\n");
  EXPECT_EQ(qv::vcs::file_diff((empty / "x.sql").string()).value(), "");
  EXPECT_EQ(box.git(empty, {"diff", "--cached", "--name-only"}), "staged.sql\n");
}

TEST_F(RealGit, ACommitTakesTheOneFileAndLeavesOtherStagedChangesStaged) {
  qvtest::write_file(repo / "a.sql", "select 10;\n");
  qvtest::write_file(repo / "b.sql", "select 20;\n");
  box.git(repo, {"add", "b.sql"});
  ASSERT_TRUE(qv::vcs::commit_file(at("a.sql"), "fix"));
  EXPECT_EQ(box.git(repo, {"log", "-1", "--format=%s"}), "fix\n");
  EXPECT_EQ(box.git(repo, {"show", "--name-only", "--format=", "HEAD"}), "a.sql\n");
  EXPECT_EQ(box.git(repo, {"diff", "--cached", "--name-only"}), "b.sql\n");

  // A deletion is committed as one.
  fs::remove(repo / "a.sql");
  ASSERT_TRUE(qv::vcs::commit_file(at("a.sql"), "gone"));
  EXPECT_EQ(box.git(repo, {"ls-files", "a.sql"}), "");
}

TEST_F(RealGit, GitFailingIsNoRepositoryForReadsAndItsReasonForCommits) {
  // Without an identity git refuses the commit and says why.
  box.set("GIT_AUTHOR_NAME", "");
  box.set("GIT_COMMITTER_NAME", "");
  box.set("GIT_AUTHOR_EMAIL", "");
  box.set("GIT_COMMITTER_EMAIL", "");
  box.set("EMAIL", "");
  qvtest::write_file(repo / "a.sql", "select 10;\n");
  auto refused = qv::vcs::commit_file(at("a.sql"), "fix");
  ASSERT_FALSE(refused);
  auto* said = std::get_if<std::string>(&refused.error());
  ASSERT_NE(said, nullptr);
  EXPECT_TRUE(said->starts_with("fatal:")) << *said;
  // The add had happened: the file stays staged.
  EXPECT_EQ(box.git(repo, {"diff", "--cached", "--name-only"}), "a.sql\n");

  // A folder of no repository: git ends with a failure and says so.
  auto outside = box.root() / "plain";
  fs::create_directories(outside);
  qvtest::write_file(outside / "x.sql", "x");
  EXPECT_EQ(qv::vcs::file_state((outside / "x.sql").string()).error(), NoState::NotARepository);
  EXPECT_EQ(qv::vcs::commit_file((outside / "x.sql").string(), "m").error(),
            qv::vcs::GitRefusal(NoState::NotARepository));
}

TEST_F(RealGit, NoGitOnPathIsNoGit) {
  box.set("PATH", (box.root() / "nothing").string());
  EXPECT_EQ(qv::vcs::file_state(at("a.sql")).error(), NoState::NoGit);
  EXPECT_EQ(qv::vcs::file_diff(at("a.sql")).error(), NoState::NoGit);
  EXPECT_EQ(qv::vcs::commit_file(at("a.sql"), "m").error(), qv::vcs::GitRefusal(NoState::NoGit));
}

TEST_F(RealGit, AGitPlantedWhereARelativePathEntryPointsNeverRuns) {
  qvtest::GitSandbox::plant_git(repo, "touch planted-ran\nexit 0\n");
  box.set("PATH", ".::/usr/bin:/bin");
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(repo.c_str()), 0);
  qvtest::write_file(repo / "a.sql", "select 10;\n");
  auto state = qv::vcs::file_state(at("a.sql"));
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(state.value(), FileState::Changed);  // the real git answered
  EXPECT_FALSE(fs::exists(repo / "planted-ran"));
}

// ---- Fake git: exact streams and codes --------------------------------------------------

struct FakeGit : ::testing::Test {
  qvtest::GitSandbox box;
  fs::path bin;
  fs::path repo;
  void SetUp() override {
    bin = box.root() / "bin";
    repo = box.root() / "r";
    fs::create_directories(repo / ".git");
    box.set("PATH", bin.string() + ":/usr/bin:/bin");
  }
  std::string calls() const { return fs::exists(bin / "calls") ? qvtest::read_file(bin / "calls") : std::string(); }
};

TEST_F(FakeGit, TheReasonLineIsWhatACommitRefusalCarries) {
  const std::pair<std::string, std::string> cases[] = {
      {"printf 'hint: a\\nhint: b\\nfatal: x\\n' >&2; exit 128", "fatal: x"},
      {"printf '  \\n\\t\\n' >&2; exit 1", "git did not say why"},
      {"echo 'error: lock held' >&2; exit 1", "error: lock held"},
  };
  for (const auto& [commit_body, want] : cases) {
    qvtest::GitSandbox::plant_git(bin, "case \"$*\" in *' commit '*) " + commit_body + ";; esac\nexit 0\n");
    auto r = qv::vcs::commit_file((repo / "a.sql").string(), "m");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), qv::vcs::GitRefusal(want));
  }
}

TEST_F(FakeGit, AFailingAddNeverRunsTheCommit) {
  qvtest::GitSandbox::plant_git(bin,
                                "echo \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                                "case \"$*\" in *' add '*) echo 'fatal: no add' >&2; exit 128;; esac\nexit 0\n");
  auto r = qv::vcs::commit_file((repo / "a.sql").string(), "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), qv::vcs::GitRefusal(std::string("fatal: no add")));
  const std::string c = calls();
  EXPECT_NE(c.find(" add -- a.sql"), std::string::npos) << c;
  EXPECT_EQ(c.find("commit"), std::string::npos) << c;
}

TEST_F(FakeGit, GitGetsTheFixedOptionsTheNameAfterDashesAndACleanEnvironment) {
  qvtest::GitSandbox::plant_git(bin,
                                "printf '%s|' \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                                "env | sort > \"$(dirname \"$0\")/env\"\npwd > \"$(dirname \"$0\")/pwd\"\n"
                                "exit 0\n");
  box.set("GIT_DIR", "/elsewhere");
  box.set("GIT_CONFIG_COUNT", "1");
  box.set("GIT_CONFIG_KEY_0", "diff.external");
  box.set("GIT_CONFIG_VALUE_0", "/evil");
  box.set("LANGUAGE", "ru");
  box.set("LC_ALL", "ru_RU.UTF-8");
  EXPECT_EQ(qv::vcs::file_diff((repo / "-p.sql").string()).value(), "");
  const std::string fixed =
      "-c|core.fsmonitor=false|-c|safe.bareRepository=explicit|-c|core.quotePath=false|--literal-pathspecs|";
  EXPECT_EQ(calls(), fixed +
                         "-c|status.relativePaths=true|status|--porcelain=v2|--branch|--no-ahead-behind|"
                         "--untracked-files=all|--|-p.sql|" +
                         fixed + "diff|--no-color|--no-ext-diff|--no-textconv|HEAD|--|-p.sql|");
  EXPECT_EQ(qvtest::read_file(bin / "pwd"), repo.string() + "\n");
  const std::string env = qvtest::read_file(bin / "env");
  EXPECT_NE(env.find("LC_ALL=C\n"), std::string::npos);
  EXPECT_NE(env.find("GIT_TERMINAL_PROMPT=0\n"), std::string::npos);
  EXPECT_NE(env.find("GIT_OPTIONAL_LOCKS=0\n"), std::string::npos);
  for (const char* gone : {"GIT_DIR=", "GIT_CONFIG_COUNT=", "GIT_CONFIG_KEY_0=", "GIT_CONFIG_VALUE_0=", "LANGUAGE="})
    EXPECT_EQ(env.find(gone), std::string::npos) << gone;
}

TEST_F(FakeGit, AFailureExitOfAReadIsNoRepositoryWhateverItSaid) {
  qvtest::GitSandbox::plant_git(bin, "echo 'fatal: something else' >&2; exit 2\n");
  EXPECT_EQ(qv::vcs::file_state((repo / "a.sql").string()).error(), NoState::NotARepository);
  EXPECT_EQ(qv::vcs::file_diff((repo / "a.sql").string()).error(), NoState::NotARepository);
}

}  // namespace
