// Crash records: a fault inside a command, an uncaught exception and a fatal
// signal in a child process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <stdexcept>

#include "qv/commands/dispatcher.h"
#include "qv/core/crash.h"
#include "qv/lifecycle/crash_records.h"
#include "qv/lifecycle/logging.h"
#include "qv/runtime/messages.h"
#include "support.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;

namespace {

CrashHookState state_in(const fs::path& folder) {
  CrashHookState s;
  s.version = "0.1.0";
  s.os = running_os();
  s.arch = running_arch();
  s.folder = folder;
  return s;
}

std::vector<CrashReport> records_in(const fs::path& folder) {
  return read_crash_lines(read_all(folder / std::string(kCrashFileName)));
}

// Runs `body` in a child process and answers its wait status.
template <class F>
int in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(CrashRecords, RealOperatingSystemAndArchitecture) {
  EXPECT_EQ(running_os(), "linux");
  EXPECT_FALSE(running_arch().empty());
  EXPECT_NE(running_arch(), "unknown");
}

TEST(CrashRecords, AFaultInsideACommandAnswersPanickedAndAppendsOneRecord) {
  TempDir dir;
  auto previous = rt::set_fault_hook(make_crash_hook(state_in(dir.path), {}));
  commands::Dispatcher d(shared_runtime());
  d.on_async("mark_unsaved", [](commands::Call&) -> boost::asio::awaitable<commands::Answer> {
    std::vector<int> v;
    (void)v.at(3);  // std::out_of_range
    co_return commands::Answer::ok(Json());
  });
  std::promise<shell::CallAnswer> p;
  d.call({"main", "mark_unsaved"}, Json::object(), {}, [&](shell::CallAnswer a) { p.set_value(std::move(a)); });
  auto a = p.get_future().get();
  rt::set_fault_hook(std::move(previous));
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Error);
  EXPECT_EQ(write_json(a.value), R"({"kind":"Internal","data":{"message":"a background task panicked"}})");
  auto records = records_in(dir.path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].class_, PanicClass::IndexOutOfBounds);
  EXPECT_EQ(records[0].version, "0.1.0");
  EXPECT_EQ(records[0].os, "linux");
  EXPECT_NE(records[0].at, 0u);
  // The message never travels.
  EXPECT_EQ(read_all(dir.path / std::string(kCrashFileName)).find("vector"), std::string::npos);
}

// A task that panics writes its crash record, and the log gets the error
// record of the panic with the same class and place, and nothing of the
// panic's message. In a child process, whose log is its own to start.
TEST(CrashRecords, APanickingTaskIsLoggedWithItsClassAndPlace) {
  TempDir dir;
  const int status = in_child([&] {
    LoggingOptions logging;
    logging.folder = dir.path;
    logging.filter_text = "off";
    logging.stamp = [] { return std::string("2025-03-01-101010"); };
    if (!start_logging(logging)) ::_exit(3);
    rt::set_fault_hook(make_crash_hook(state_in(dir.path), {}));
    rt::Runtime runtime;
    runtime.start();
    commands::Dispatcher d(runtime);
    d.on_async("mark_unsaved", [](commands::Call&) -> boost::asio::awaitable<commands::Answer> {
      std::optional<int> nothing;
      (void)rt::unwrap(nothing);
      co_return commands::Answer::ok(Json());
    });
    std::promise<shell::CallAnswer> p;
    d.call({"main", "mark_unsaved"}, Json::object(), {}, [&](shell::CallAnswer a) { p.set_value(std::move(a)); });
    if (p.get_future().get().kind != shell::CallAnswer::Kind::Error) ::_exit(4);
    runtime.stop();
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto records = records_in(dir.path);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].location);
  EXPECT_NE(records[0].location->find("crash_test.cpp:"), std::string::npos) << *records[0].location;
  std::vector<std::string> panics;
  for (const auto& line : lines_of(read_all(dir.path / "quorvantel.2025-03-01.log")))
    if (line.find(kPanicMessage) != std::string::npos) panics.push_back(line);
  ASSERT_EQ(panics.size(), 1u);
  const std::string expected_tail =
      " ERROR quorvantel_diag::crash: panic in quorvantel class=OptionUnwrap location=" + *records[0].location;
  EXPECT_TRUE(panics[0].ends_with(expected_tail)) << panics[0];
  EXPECT_EQ(panics[0].find(std::string(rt::msg::kEmptyOptionalUnwrapped)), std::string::npos) << panics[0];
}

TEST(CrashRecords, ACrashingChildLeavesARecord) {
  TempDir dir;
  const int status = in_child([&] {
    install_crash_handlers(state_in(dir.path));
    std::raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  auto records = records_in(dir.path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].class_, PanicClass::Unclassified);
  EXPECT_EQ(records[0].thread, "main");
  EXPECT_EQ(records[0].location, std::nullopt);
  EXPECT_EQ(records[0].build, "development");
  EXPECT_NE(records[0].at, 0u);
}

TEST(CrashRecords, ACrashWithEveryDescriptorTakenStillLeavesARecord) {
  TempDir dir;
  for (bool by_signal : {true, false}) {
    fs::remove(dir.path / std::string(kCrashFileName));
    const int status = in_child([&] {
      install_crash_handlers(state_in(dir.path));
      rlimit lim{64, 64};
      ::setrlimit(RLIMIT_NOFILE, &lim);
      while (::open("/dev/null", O_RDONLY) >= 0) {
      }
      if (by_signal) std::raise(SIGSEGV);
      std::thread([] { throw std::length_error("too long"); }).join();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    auto records = records_in(dir.path);
    ASSERT_EQ(records.size(), 1u) << (by_signal ? "signal" : "exception");
  }
}

TEST(CrashRecords, AnUncaughtExceptionIsRecordedOnceWithItsClass) {
  TempDir dir;
  const int status = in_child([&] {
    install_crash_handlers(state_in(dir.path));
    std::thread([] {
      rt::set_thread_name("qv-worker");
      throw std::length_error("too long");
    }).join();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  auto records = records_in(dir.path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].class_, PanicClass::CapacityOverflow);
  EXPECT_EQ(records[0].thread, "qv-worker");
}
