// The git mark's commands against Debian's git in throw-away repositories:
// trust first, then state, diff and a commit of one file; fake `git` programs
// where the exact error stream matters or where git must never end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/commands/files.h"
#include "qv/commands/recent.h"
#include "qv/commands/vcs.h"
#include "qv/store/ui_state.h"
#include "qv/testing/git_sandbox.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

namespace fs = std::filesystem;

struct VcsCommands : ThemeTest {
  qvtest::GitSandbox box;
  fs::path repo;
  fs::path bin;

  void SetUp() override {
    ThemeTest::SetUp();
    register_vcs(d, {&runtime, store, &chosen});
    register_recent(d, {&runtime, store, &chosen});
    repo = box.repository("repo", {{"a.sql", "select 1;\n"}, {"b.sql", "select 2;\n"}});
    bin = box.root() / "bin";
    // Every git run is written down, then handed to Debian's git.
    qvtest::GitSandbox::plant_git(bin, "echo \"$*\" >> \"$(dirname \"$0\")/calls\"\nexec /usr/bin/git \"$@\"\n");
    box.set("PATH", bin.string() + ":/usr/bin:/bin");
  }
  std::string pick(const fs::path& p) {
    chosen.remember(p.string());
    return R"({"path":)" + write_json(Json(p.string())) + "}";
  }
  std::string commit_args(const fs::path& p, const std::string& message) {
    chosen.remember(p.string());
    return R"({"path":)" + write_json(Json(p.string())) + R"(,"message":)" + write_json(Json(message)) + "}";
  }
  bool git_ran() const { return fs::exists(bin / "calls"); }
};

const std::string kUntrusted = "git does not run in this repository until a person lets it, and nobody has";

TEST_F(VcsCommands, TrustThenStateDiffAndCommitOfOneFile) {
  qvtest::write_file(repo / "a.sql", "select 10;\n");
  qvtest::write_file(repo / "b.sql", "select 20;\n");
  box.git(repo, {"add", "b.sql"});
  const std::string a = pick(repo / "a.sql");

  EXPECT_EQ(ok("script_state", a), R"({"state":null,"absent":"untrusted"})");
  EXPECT_EQ(error("script_diff", a), app_error("Refused", kUntrusted));
  EXPECT_EQ(error("commit_script", commit_args(repo / "a.sql", "fix")), app_error("Refused", kUntrusted));
  EXPECT_FALSE(git_ran());

  EXPECT_EQ(ok("trust_repository", a), "null");
  EXPECT_FALSE(git_ran());
  EXPECT_EQ(ok("script_state", a), R"({"state":"changed","absent":null})");
  const std::string diff = ok("script_diff", a);
  EXPECT_NE(diff.find(R"(-select 1;\n+select 10;\n)"), std::string::npos) << diff;

  EXPECT_EQ(ok("commit_script", commit_args(repo / "a.sql", "  fix  ")), "null");
  EXPECT_EQ(box.git(repo, {"log", "-1", "--format=%s"}), "fix\n");
  EXPECT_EQ(box.git(repo, {"diff", "--cached", "--name-only"}), "b.sql\n");
  EXPECT_EQ(ok("script_state", a), R"({"state":null,"absent":null})");
  EXPECT_EQ(ok("script_diff", a), R"("")");

  qvtest::write_file(repo / "new.sql", "x");
  EXPECT_EQ(ok("script_state", pick(repo / "new.sql")), R"({"state":"untracked","absent":null})");
  fs::remove(repo / "a.sql");
  EXPECT_EQ(ok("script_state", a), R"({"state":"deleted","absent":null})");
}

// The commit dialog shows what "Commit this file" takes: a file git does not
// track yet is all new, and so is every file of a repository with no commit
// yet, which is a repository like any other.
TEST_F(VcsCommands, AFileTheLastCommitDoesNotHoldIsShownWholeAndCommitted) {
  auto fresh = box.repository("fresh", {});
  qvtest::write_file(fresh / "first.sql", "select 1;\n");
  qvtest::write_file(repo / "new.sql", "select 'new';\n");
  for (const auto& [file, added] : {std::pair{repo / "new.sql", std::string(R"(+select 'new';\n)")},
                                    std::pair{fresh / "first.sql", std::string(R"(+select 1;\n)")}}) {
    const std::string args = pick(file);
    ok("trust_repository", args);
    EXPECT_EQ(ok("script_state", args), R"({"state":"untracked","absent":null})") << file;
    const std::string diff = ok("script_diff", args);
    EXPECT_NE(diff.find(R"(--- /dev/null\n+++ b/)" + file.filename().string()), std::string::npos) << diff;
    EXPECT_NE(diff.find(added), std::string::npos) << diff;
    EXPECT_EQ(ok("commit_script", commit_args(file, "add it")), "null") << file;
    EXPECT_EQ(box.git(file.parent_path(), {"show", "--name-only", "--format=%s", "HEAD"}),
              "add it\n\n" + file.filename().string() + "\n");
    EXPECT_EQ(ok("script_state", args), R"({"state":null,"absent":null})") << file;
    EXPECT_EQ(ok("script_diff", args), R"("")") << file;
  }
}

TEST_F(VcsCommands, PathChecksComeFirstInTheirOrder) {
  // Not chosen: that sentence, even for a relative path.
  EXPECT_EQ(error("script_state", R"({"path":"rel/a.sql"})"), app_error("Refused", std::string(kNotChosen)));
  EXPECT_EQ(error("commit_script", R"({"path":"rel/a.sql","message":" "})"),
            app_error("Refused", std::string(kNotChosen)));
  chosen.remember("rel/a.sql");
  EXPECT_EQ(error("script_state", R"({"path":"rel/a.sql"})"),
            app_error("Refused", "opening a script needs an absolute path, and this one is relative"));
  EXPECT_EQ(error("trust_repository", pick(repo)),
            app_error("Refused", "that path is a directory, and a script is a file"));
  for (const char* blank : {"", "   ", " \n\r\n\t ", "\xE3\x80\x80"})
    EXPECT_EQ(error("commit_script", commit_args(repo / "a.sql", blank)),
              app_error("Refused", "a commit needs a message, and this one is empty"))
        << blank;
  EXPECT_FALSE(git_ran());
}

TEST_F(VcsCommands, AFileInNoRepository) {
  auto outside = box.root() / "plain";
  fs::create_directories(outside);
  qvtest::write_file(outside / "x.sql", "x");
  const std::string x = pick(outside / "x.sql");
  EXPECT_EQ(ok("script_state", x), R"({"state":null,"absent":"notARepository"})");
  EXPECT_EQ(error("trust_repository", x), app_error("Refused", "that file is not inside a git repository"));
  EXPECT_EQ(error("script_diff", x), app_error("Refused", "that file is not inside a git repository"));
  EXPECT_FALSE(git_ran());
  EXPECT_EQ(store::read_ui_state(*store, store::ui_key::vcs_trusted).value(), std::nullopt);
}

TEST_F(VcsCommands, NoGitOnPath) {
  const std::string a = pick(repo / "a.sql");
  ok("trust_repository", a);
  box.set("PATH", (box.root() / "empty").string());
  EXPECT_EQ(ok("script_state", a), R"({"state":null,"absent":"noGit"})");
  EXPECT_EQ(error("script_diff", a), app_error("Refused", "there is no git on this machine's PATH"));
  EXPECT_EQ(error("commit_script", commit_args(repo / "a.sql", "m")),
            app_error("Refused", "there is no git on this machine's PATH"));
}

TEST_F(VcsCommands, TrustIsKeptOncePerFolderInOrderAndAsWritten) {
  auto second = box.repository("second", {{"c.sql", "x"}});
  ok("trust_repository", pick(repo / "a.sql"));
  ok("trust_repository", pick(repo / "b.sql"));
  ok("trust_repository", pick(second / "c.sql"));
  EXPECT_EQ(store::read_ui_state(*store, store::ui_key::vcs_trusted).value(),
            "[" + write_json(Json(repo.string())) + "," + write_json(Json(second.string())) + "]");
  // Another way of writing the same folder is another folder.
  const std::string dotted = pick(fs::path(repo.string() + "/./a.sql"));
  EXPECT_EQ(ok("script_state", dotted), R"({"state":null,"absent":"untrusted"})");
}

TEST_F(VcsCommands, GitsReasonLineIsTheCommitRefusal) {
  ok("trust_repository", pick(repo / "a.sql"));
  const std::pair<std::string, std::string> cases[] = {
      {"printf 'hint: a\\nhint: b\\nfatal: x\\n' >&2; exit 128", "git did not commit the file: fatal: x"},
      {"printf '  \\n \\n' >&2; exit 1", "git did not commit the file: git did not say why"},
      // The folder git names is the person's to find: it stays as git wrote it.
      {"echo \"fatal: Unable to create '" + repo.string() + "/.git/index.lock': File exists.\" >&2; exit 128",
       "git did not commit the file: fatal: Unable to create '" + repo.string() + "/.git/index.lock': File exists."},
      {"echo 'fatal: not a git repository (or any parent)' >&2; exit 128", "that file is not inside a git repository"},
  };
  for (const auto& [commit_body, want] : cases) {
    qvtest::GitSandbox::plant_git(bin, "case \"$*\" in *' commit '*) " + commit_body + ";; esac\nexit 0\n");
    EXPECT_EQ(error("commit_script", commit_args(repo / "a.sql", "m")), app_error("Refused", want));
  }
  // A status that fails is a reason, not an error.
  qvtest::GitSandbox::plant_git(bin, "echo 'fatal: detected dubious ownership' >&2; exit 128\n");
  EXPECT_EQ(ok("script_state", pick(repo / "a.sql")), R"({"state":null,"absent":"notARepository"})");
}

// git finds its repository from the folder it runs in with links resolved,
// so a linked folder is judged by the repository git will really read: a
// trusted repository's link into one nobody trusted runs no program the
// other names, and a script folder linked into a repository has its state.
TEST_F(VcsCommands, ALinkedFolderIsJudgedByTheRepositoryGitReads) {
  auto other = box.repository("other", {});
  fs::create_directories(other / "sub");
  qvtest::write_file(other / "sub" / "c.sql", "select 3;\n");
  qvtest::write_file(other / ".gitattributes", "*.sql filter=mark\n");
  box.git(other, {"add", "-A"});
  box.git(other, {"commit", "-q", "-m", "first"});
  // A clean filter runs when git reads a file whose size gives no answer.
  const fs::path marker = box.root() / "filter-ran";
  box.git(other, {"config", "filter.mark.clean", "touch '" + marker.string() + "'; cat"});
  qvtest::write_file(other / "sub" / "c.sql", "select 4;\n");
  fs::create_directory_symlink(other / "sub", repo / "linked");
  ok("trust_repository", pick(repo / "a.sql"));

  const std::string through = pick(repo / "linked" / "c.sql");
  EXPECT_EQ(ok("script_state", through), R"({"state":null,"absent":"untrusted"})");
  EXPECT_EQ(error("script_diff", through), app_error("Refused", kUntrusted));
  EXPECT_FALSE(fs::exists(marker));
  // Letting git read it trusts the repository git reads, and then it runs.
  EXPECT_EQ(ok("trust_repository", through), "null");
  EXPECT_EQ(store::read_ui_state(*store, store::ui_key::vcs_trusted).value(),
            "[" + write_json(Json(repo.string())) + "," + write_json(Json(other.string())) + "]");
  EXPECT_EQ(ok("script_state", through), R"({"state":"changed","absent":null})");

  // A folder outside any repository, linked into one.
  auto plain = box.root() / "plain";
  fs::create_directories(plain);
  fs::create_directory_symlink(other / "sub", plain / "scripts");
  EXPECT_EQ(ok("script_state", pick(plain / "scripts" / "c.sql")), R"({"state":"changed","absent":null})");
}

TEST_F(VcsCommands, AGitThatNeverEndsHoldsOnlyItsOwnWorker) {
  ok("trust_repository", pick(repo / "a.sql"));
  const fs::path started = box.root() / "started";
  const fs::path release = box.root() / "release";
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  // Says it has started by opening one FIFO, then waits on the other until
  // the test lets it go.
  qvtest::GitSandbox::plant_git(bin,
                                "exec 3>\"" + started.string() + "\"\nread x < \"" + release.string() + "\"\nexit 0\n");
  std::promise<Answer> hung;
  auto hung_answer = hung.get_future();
  d.call(shell::CallContext{"main", "script_state"}, *parse_json(pick(repo / "a.sql")), {},
         [&](Answer a) { hung.set_value(std::move(a)); });
  int started_fd = ::open(started.c_str(), O_RDONLY);  // returns once git has started
  ASSERT_GE(started_fd, 0);

  // The store and other commands go on while that git runs.
  EXPECT_EQ(ok("trust_repository", pick(repo / "b.sql")), "null");
  EXPECT_NE(ok("recent_scripts", "{}"), "");

  int release_fd = ::open(release.c_str(), O_WRONLY);
  ASSERT_GE(release_fd, 0);
  ASSERT_EQ(::write(release_fd, "go\n", 3), 3);
  ::close(release_fd);
  Answer a = hung_answer.get();
  ::close(started_fd);
  EXPECT_EQ(write_json(a.value), R"({"state":null,"absent":null})");
}

}  // namespace
