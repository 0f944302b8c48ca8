#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "qv/lifecycle/logging.h"
#include "qv/runtime/clock.h"
#include "support.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;
namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

std::string fmt_day(int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "2025-01-%02d", d);
  return buf;
}

void touch(const fs::path& p, std::string_view content = "x\n") {
  std::ofstream out(p);
  out << content;
}

}  // namespace

TEST(LogLine, FormatMatchesTheFixedLayout) {
  // 2025-03-01T09:14:02.123456Z
  const std::int64_t us = 1740820442LL * 1000000 + 123456;
  EXPECT_EQ(format_log_line(us, Level::Warn, "quorvantel_diag", "the log is not being written to a file",
                            {{"reason", "DirectoryUnavailable"}}),
            "2025-03-01T09:14:02.123456Z  WARN quorvantel_diag: the log is not being written to a file "
            "reason=DirectoryUnavailable\n");
  EXPECT_EQ(format_log_line(std::nullopt, Level::Error, "t", "m", {}), "<unknown time> ERROR t: m\n");
  EXPECT_EQ(format_log_line(0, Level::Info, "quorvantel", "closing every connection before the window goes",
                            {{"closed", "0"}, {"detached", "0"}}),
            "1970-01-01T00:00:00.000000Z  INFO quorvantel: closing every connection before the window goes "
            "closed=0 detached=0\n");
  // A line stays one line.
  EXPECT_EQ(format_log_line(0, Level::Debug, "t", "a\nb", {{"f", "c\r\nd"}}),
            "1970-01-01T00:00:00.000000Z DEBUG t: a b f=c  d\n");
}

TEST(LogFilter, DirectivesByTargetAndLevel) {
  struct Case {
    std::string filter;
    Level level;
    std::string target;
    bool enabled;
  };
  const Case cases[] = {
      {"info", Level::Info, "quorvantel", true},
      {"info", Level::Debug, "quorvantel", false},
      {"debug", Level::Debug, "quorvantel_store", true},
      {"", Level::Error, "quorvantel", false},
      {"off", Level::Error, "quorvantel", false},
      {"warn,quorvantel_store=debug", Level::Debug, "quorvantel_store::settings", true},
      {"warn,quorvantel_store=debug", Level::Debug, "quorvantel_storex", false},
      {"warn,quorvantel_store=debug", Level::Info, "quorvantel", false},
      {"warn,quorvantel_store=debug", Level::Warn, "quorvantel", true},
      {"quorvantel_store=debug", Level::Error, "quorvantel", false},
      {"info,quorvantel_store=off", Level::Error, "quorvantel_store", false},
      {"info,quorvantel_store=error,quorvantel_store::settings=debug", Level::Debug, "quorvantel_store::settings",
       true},
      {"info,quorvantel_store=error,quorvantel_store::settings=debug", Level::Warn, "quorvantel_store::brokers", false},
      {"not a=level,error", Level::Error, "x", true},
      {"loud,info", Level::Info, "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogFilter::parse(c.filter).enabled(c.level, c.target), c.enabled)
        << c.filter << " / " << level_name(c.level) << " / " << c.target;
  }
  std::vector<std::string> refused;
  LogFilter::parse("info, x=loud ,=debug", &refused);
  EXPECT_EQ(refused, (std::vector<std::string>{"x=loud", "=debug"}));
}

TEST(LogFiles, NamesAndPruning) {
  EXPECT_TRUE(is_log_file_name("quorvantel.2025-03-01.log"));
  EXPECT_TRUE(is_log_file_name("quorvantel.2025-03-01-091402.log"));
  EXPECT_FALSE(is_log_file_name("quorvantel.2025-3-01.log"));
  EXPECT_FALSE(is_log_file_name("quorvantel.2025-03-01.txt"));
  EXPECT_FALSE(is_log_file_name("crashes.jsonl"));
  EXPECT_FALSE(is_log_file_name("quorvantel.2025-03-01_091402.log"));

  TempDir dir;
  for (int d = 1; d <= 20; ++d) touch(dir.path / log_file_name(fmt_day(d)));
  touch(dir.path / "crashes.jsonl");
  touch(dir.path / "quorvantel.2024-12-31-235959.log");
  fs::create_directory(dir.path / "quorvantel.2024-01-01.log");  // a folder: not ours to remove
  const std::string today = log_file_name("2025-01-21");
  touch(dir.path / today);
  prune_log_files(dir.path, 16, today);
  auto names = names_in(dir.path);
  // Today's file and the newest 15 others stay (days 6..20); the rest go.
  EXPECT_TRUE(names.count(today));
  for (int d = 1; d <= 20; ++d) EXPECT_EQ(names.count(log_file_name(fmt_day(d))), d >= 6 ? 1u : 0u) << d;
  EXPECT_FALSE(names.count("quorvantel.2024-12-31-235959.log"));
  EXPECT_TRUE(names.count("crashes.jsonl"));
  EXPECT_TRUE(names.count("quorvantel.2024-01-01.log"));
}

namespace {

// A stamp that a FakeClock drives, read in UTC.
struct FakeStamp {
  rt::FakeClock clock;
  explicit FakeStamp(std::int64_t start_ms) : clock(start_ms) {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  StampFn fn() {
    return [this] { return local_stamp_at(clock.unix_ms()); };
  }
};

// 2025-03-01 23:59:59 UTC
constexpr std::int64_t kBeforeMidnight = 1740873599000LL;

}  // namespace

TEST(DayFileSink, ANewDayStartsANewFileAndKeepsTheNewestSixteen) {
  TempDir dir;
  for (int d = 1; d <= 20; ++d) touch(dir.path / log_file_name(fmt_day(d)));
  FakeStamp stamp(kBeforeMidnight);
  auto failures = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto sink = DayFileSink::open({dir.path, stamp.fn()}, failures);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE((*sink)->write("before\n").ok());
  EXPECT_EQ(read_all(dir.path / "quorvantel.2025-03-01.log"), "before\n");
  EXPECT_EQ(names_in(dir.path).size(), 16u);

  stamp.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE((*sink)->write("after\n").ok());
  EXPECT_EQ(read_all(dir.path / "quorvantel.2025-03-01.log"), "before\n");
  EXPECT_EQ(read_all(dir.path / "quorvantel.2025-03-02.log"), "after\n");
  auto names = names_in(dir.path);
  EXPECT_EQ(names.size(), 16u);
  EXPECT_TRUE(names.count("quorvantel.2025-03-01.log"));
  EXPECT_FALSE(names.count(log_file_name(fmt_day(6))));
  EXPECT_EQ(failures->load(), 0u);
}

TEST(DayFileSink, RollsOverPastTheLimitAndCountsABlockedRollover) {
  TempDir dir;
  FakeStamp stamp(kBeforeMidnight - 3600 * 1000);
  auto failures = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto sink = DayFileSink::open({dir.path, stamp.fn(), 10, 16}, failures);
  ASSERT_TRUE(sink.ok());
  // A file at length zero is never rolled, whatever the size of the write.
  ASSERT_TRUE((*sink)->write("0123456789abcdef\n").ok());
  EXPECT_EQ(names_in(dir.path).size(), 1u);
  // The next write would pass the limit: the file is renamed to its full stamp.
  ASSERT_TRUE((*sink)->write("next\n").ok());
  EXPECT_EQ(read_all(dir.path / "quorvantel.2025-03-01-225959.log"), "0123456789abcdef\n");
  EXPECT_EQ(read_all(dir.path / "quorvantel.2025-03-01.log"), "next\n");
  // Within the same second the rolled name is taken: counted, and the current
  // file grows past the limit.
  ASSERT_TRUE((*sink)->write("more and more\n").ok());
  EXPECT_EQ(failures->load(), 1u);
  EXPECT_EQ(read_all(dir.path / "quorvantel.2025-03-01.log"), "next\nmore and more\n");
}

TEST(LogStatus, ReadsTheFileAndItsDegradation) {
  TempDir dir;
  FakeStamp stamp(kBeforeMidnight);
  auto failures = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto sink = DayFileSink::open({dir.path, stamp.fn()}, failures);
  ASSERT_TRUE(sink.ok());
  LogStatusHandle h{dir.path, stamp.fn(), failures, std::nullopt};
  EXPECT_EQ(name_todays_log_file(h), (LogStatus{"quorvantel.2025-03-01.log", std::nullopt}));
  // Deleting today's file shows at once.
  fs::remove(dir.path / "quorvantel.2025-03-01.log");
  EXPECT_EQ(name_todays_log_file(h), (LogStatus{"quorvantel.2025-03-01.log", LogDegradation::WritesFailing}));
  // A counted failure stays for the rest of the run.
  touch(dir.path / "quorvantel.2025-03-01.log");
  EXPECT_EQ(name_todays_log_file(h).degraded, std::nullopt);
  failures->fetch_add(1);
  EXPECT_EQ(name_todays_log_file(h).degraded, LogDegradation::WritesFailing);
  // A folder in the file's place is not the file.
  FakeStamp next_day(kBeforeMidnight + 1000);
  LogStatusHandle h2{dir.path, next_day.fn(), std::make_shared<std::atomic<std::uint64_t>>(0), std::nullopt};
  fs::create_directory(dir.path / "quorvantel.2025-03-02.log");
  EXPECT_EQ(name_todays_log_file(h2).degraded, LogDegradation::WritesFailing);
  // Without a file output: no file, the start reason.
  LogStatusHandle none{dir.path, stamp.fn(), nullptr, LogDegradation::DirectoryUnavailable};
  EXPECT_EQ(name_todays_log_file(none), (LogStatus{std::nullopt, LogDegradation::DirectoryUnavailable}));
}

TEST(DayFileSink, StartReasons) {
  TempDir dir;
  touch(dir.path / "file");
  auto failures = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto blocked = DayFileSink::open({dir.path / "file" / "logs"}, failures);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), LogDegradation::DirectoryUnavailable);
  if (::geteuid() != 0) {
    fs::create_directory(dir.path / "ro");
    fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto unwritable = DayFileSink::open({dir.path / "ro"}, failures);
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error(), LogDegradation::FileUnwritable);
  }
  // Today's name taken by a folder: the file cannot be opened.
  FakeStamp stamp(kBeforeMidnight);
  fs::create_directory(dir.path / "logs2");
  fs::create_directory(dir.path / "logs2" / "quorvantel.2025-03-01.log");
  auto taken = DayFileSink::open({dir.path / "logs2", stamp.fn()}, failures);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), LogDegradation::FileUnwritable);
}

TEST(DayFileSink, OpensNoPlantedLinkAndClosesItsFolderToOthers) {
  TempDir dir;
  FakeStamp stamp(kBeforeMidnight);
  auto failures = std::make_shared<std::atomic<std::uint64_t>>(0);
  const fs::path logs = dir.path / "logs";
  fs::create_directory(logs);
  fs::permissions(logs, fs::perms::all);  // 0777, as someone left it
  touch(dir.path / "elsewhere", "");
  fs::create_symlink(dir.path / "elsewhere", logs / "quorvantel.2025-03-01.log");
  auto planted = DayFileSink::open({logs, stamp.fn()}, failures);
  ASSERT_FALSE(planted.ok());
  EXPECT_EQ(planted.error(), LogDegradation::FileUnwritable);
  EXPECT_EQ(read_all(dir.path / "elsewhere"), "");
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::mask, fs::perms::owner_all);
  // A FIFO under that name neither blocks the start nor is written.
  fs::remove(logs / "quorvantel.2025-03-01.log");
  ASSERT_EQ(::mkfifo((logs / "quorvantel.2025-03-01.log").c_str(), 0600), 0);
  auto fifo = DayFileSink::open({logs, stamp.fn()}, failures);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), LogDegradation::FileUnwritable);
}

TEST(Logger, FileTakesInfoAndAboveWhateverTheFilterSays) {
  TempDir dir;
  FakeStamp stamp(kBeforeMidnight);
  auto failures = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto sink = DayFileSink::open({dir.path, stamp.fn()}, failures);
  ASSERT_TRUE(sink.ok());
  std::string console;
  Logger logger(
      *sink, LogFilter::parse("debug"), [&](std::string_view l) { console += l; },
      [] { return std::optional<std::int64_t>(0); });
  logger.log(Level::Debug, "quorvantel_store", "a debug line");
  logger.log(Level::Info, "quorvantel", "an info line", {{"n", "1"}});
  const std::string file = read_all(dir.path / "quorvantel.2025-03-01.log");
  EXPECT_EQ(file, "1970-01-01T00:00:00.000000Z  INFO quorvantel: an info line n=1\n");
  EXPECT_EQ(console,
            "1970-01-01T00:00:00.000000Z DEBUG quorvantel_store: a debug line\n"
            "1970-01-01T00:00:00.000000Z  INFO quorvantel: an info line n=1\n");
}
