// Running a program to its end: what it receives, what comes back, and what
// of ours it never sees.
#include "qv/process/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

qv::process::RunRequest shell_line(std::string line, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  qv::process::RunRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", std::move(line), "sh"};
  r.folder = "/";
  r.env = std::move(env);
  return r;
}

TEST(RunAndWait, ArgumentsReachTheChildVerbatimWithNoShellInBetween) {
  qv::process::RunRequest r;
  r.program = "/usr/bin/printf";
  r.args = {"[%s]\n", "two words", "$(echo no)", "*", "; rm -rf x", ""};
  r.folder = "/";
  auto out = qv::process::run_and_wait(r);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->out, "[two words]\n[$(echo no)]\n[*]\n[; rm -rf x]\n[]\n");
  EXPECT_EQ(out->err, "");
}

TEST(RunAndWait, TheEnvironmentIsExactlyTheOneGiven) {
  ::setenv("QV_RUN_TEST_SECRET", "ours", 1);
  auto out = qv::process::run_and_wait(shell_line("env | sort", {"A=1", "B=two words"}));
  ::unsetenv("QV_RUN_TEST_SECRET");
  ASSERT_TRUE(out);
  // sh may add PWD, SHLVL and "_" of its own; nothing of ours is there.
  EXPECT_NE(out->out.find("A=1\n"), std::string::npos);
  EXPECT_NE(out->out.find("B=two words\n"), std::string::npos);
  EXPECT_EQ(out->out.find("QV_RUN_TEST_SECRET"), std::string::npos);
}

TEST(RunAndWait, RunsInTheGivenFolderWithEmptyStandardInput) {
  auto dir = fs::temp_directory_path() / ("qv-run-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto r = shell_line("pwd; wc -c");
  r.folder = dir.string();
  auto out = qv::process::run_and_wait(r);
  fs::remove_all(dir);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, dir.string() + "\n0\n");
}

TEST(RunAndWait, BothStreamsAreDrainedWhileTheChildWrites) {
  // Far more than a pipe holds on each stream, interleaved: reading one
  // stream to its end before the other would leave the child blocked.
  auto out = qv::process::run_and_wait(shell_line(
      "i=0; while [ $i -lt 8 ]; do head -c 65536 /dev/zero | tr '\\0' o; head -c 65536 /dev/zero | tr '\\0' e >&2; "
      "i=$((i+1)); done; exit 3"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->succeeded());
  EXPECT_EQ(out->out, std::string(8 * 65536, 'o'));
  EXPECT_EQ(out->err, std::string(8 * 65536, 'e'));
}

TEST(RunAndWait, ASignalIsNoExitCode) {
  auto out = qv::process::run_and_wait(shell_line("kill -TERM $$"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->signal, SIGTERM);
  EXPECT_FALSE(out->succeeded());
}

TEST(RunAndWait, NoDescriptorOfOursReachesTheChild) {
  // Opened without close-on-exec on purpose, and placed well above what the
  // child opens itself: the child must still not get it.
  int low = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 0);
  int fd = ::fcntl(low, F_DUPFD, 100);
  ::close(low);
  ASSERT_GE(fd, 100);
  auto out = qv::process::run_and_wait(shell_line("ls /proc/self/fd"));
  ::close(fd);
  ASSERT_TRUE(out);
  EXPECT_EQ(("\n" + out->out).find("\n" + std::to_string(fd) + "\n"), std::string::npos) << out->out;
  EXPECT_EQ(out->out.substr(0, 6), "0\n1\n2\n") << out->out;
}

TEST(RunAndWait, StartFailuresAreTheirErrno) {
  qv::process::RunRequest missing;
  missing.program = "/nonexistent/program";
  auto a = qv::process::run_and_wait(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), ENOENT);

  auto b = shell_line("true");
  b.folder = "/nonexistent/folder";
  auto c = qv::process::run_and_wait(b);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), ENOENT);
}

}  // namespace
