// Starting a program: where it is looked up, what it receives and what of
// ours it does not inherit.
#include "qv/process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

struct SpawnTest : ::testing::Test {
  fs::path folder;
  std::string saved_path;

  void SetUp() override {
    folder = fs::temp_directory_path() / ("qv-process-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "bin");
    const char* p = std::getenv("PATH");
    saved_path = p ? p : "";
  }
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  void write_program(const fs::path& at, const std::string& body) {
    std::ofstream(at) << "#!/bin/sh\n" << body;
    fs::permissions(at, fs::perms::owner_all);
  }
  // What the program wrote into the FIFO `report`: reading waits for the
  // program itself to write and close it.
  std::string read_report(const fs::path& report) {
    std::ifstream in(report);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(SpawnTest, OnlyAbsolutePathFoldersAreSearched) {
  write_program(folder / "bin" / "tool", "exit 0\n");
  const std::string bin = (folder / "bin").string();
  EXPECT_EQ(qv::process::find_program("tool", "/nonexistent:" + bin), bin + "/tool");
  EXPECT_EQ(qv::process::find_program("tool", "/nonexistent:" + bin + "/"), bin + "/tool");
  // A relative entry would let the current folder decide what runs.
  fs::path here = fs::current_path();
  fs::current_path(folder);
  EXPECT_EQ(qv::process::find_program("tool", "bin"), std::nullopt);
  EXPECT_EQ(qv::process::find_program("tool", "::bin:."), std::nullopt);
  fs::current_path(here);
  // A name with a slash, an empty name, a folder and a file that cannot run are no program.
  EXPECT_EQ(qv::process::find_program("bin/tool", folder.string()), std::nullopt);
  EXPECT_EQ(qv::process::find_program("", bin), std::nullopt);
  EXPECT_EQ(qv::process::find_program("bin", folder.string()), std::nullopt);
  std::ofstream(folder / "bin" / "plain") << "x";
  EXPECT_EQ(qv::process::find_program("plain", bin), std::nullopt);
}

TEST_F(SpawnTest, AMissingProgramIsENOENT) {
  ::setenv("PATH", (folder / "bin").c_str(), 1);
  auto r = qv::process::start_detached("no-such-program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ENOENT);
}

TEST_F(SpawnTest, TheProgramGetsItsArgumentsUnshelledAndNothingOfOurs) {
  const fs::path report = folder / "report";
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  // One line per argument, then what its standard input is, then whether
  // the descriptor we left open without close-on-exec reached it.
  write_program(folder / "bin" / "recorder",
                "fd=\"$1\"; shift\n"
                "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                "  readlink /proc/$$/fd/0\n"
                "  if [ -e /proc/$$/fd/$fd ]; then echo leaked; else echo closed; fi\n"
                "} > '" +
                    report.string() + "'\n");
  ::setenv("PATH", ("relative:" + (folder / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  int ours = ::open("/dev/zero", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(ours, 3);
  auto r = qv::process::start_detached("recorder", {std::to_string(ours), "a b", "$(touch x)", "*"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_report(report), "a b\n$(touch x)\n*\n/dev/null\nclosed\n");
  ::close(ours);
  EXPECT_FALSE(fs::exists(folder / "x"));
}

TEST_F(SpawnTest, AWatchedProgramSaysHowItEndedOrThatItStillRuns) {
  ::setenv("PATH", ((folder / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  struct Case {
    const char* body;
    int exit_code;
  };
  // An opener that found nothing to open the target with ends at once with a
  // failing status (xdg-open's 3 and 4); one that handed it on ends with 0.
  for (const Case& c : {Case{"exit 3\n", 3}, Case{"exit 4\n", 4}, Case{"exit 0\n", 0}, Case{"kill -9 $$\n", -1}}) {
    write_program(folder / "bin" / "opener", c.body);
    auto r = qv::process::start_watched("opener", {"x"}, std::chrono::hours(1));
    ASSERT_TRUE(r) << c.body;
    EXPECT_TRUE(r->ended) << c.body;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.body;
    EXPECT_EQ(r->failed(), c.exit_code != 0) << c.body;
  }
  // One that goes on running (it became the file manager) is left to run:
  // it waits on a FIFO nobody writes to until the watch is over.
  const fs::path gate = folder / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  write_program(folder / "bin" / "opener", "read line < '" + gate.string() + "'\n");
  auto r = qv::process::start_watched("opener", {}, std::chrono::milliseconds(20));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ended);
  EXPECT_FALSE(r->failed());
  std::ofstream(gate) << "go\n";  // lets it end; the reaper collects it
  auto missing = qv::process::start_watched("no-such-program", {}, std::chrono::hours(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace
