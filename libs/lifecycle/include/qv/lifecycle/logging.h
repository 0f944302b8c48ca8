// The program's log: one file a day in the log folder (rolled over at 4 MiB,
// the newest 16 files kept) and the same lines on standard error under the
// filter of QUORVANTEL_LOG. The file always takes info and above; the filter
// governs standard error only.
//
// Lines: "2025-03-01T09:14:02.123456Z  WARN target: message name=value".
// Events carry fixed targets, fixed messages and named fields; never a
// statement, a cell, a path or a server's words about the user's SQL.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/result.h"
#include "qv/core/workspace.h"

namespace qv::lifecycle {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };
using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kLogFilterVariable = "QUORVANTEL_LOG";
inline constexpr std::uint64_t kMaxLogFileBytes = 4194304;
inline constexpr std::size_t kLogFilesKept = 16;

// Stamp texts: "YYYY-MM-DD-HHMMSS" in local time (UTC when the zone is unknown).
using StampFn = std::function<std::string()>;
std::string local_stamp();
std::string local_stamp_at(std::int64_t unix_ms);
// "quorvantel." + date or full stamp + ".log".
std::string log_file_name(std::string_view date_or_stamp);
// Whether `name` is a day file or a rolled file of ours.
bool is_log_file_name(std::string_view name);

// Of our log files in `folder`, today's aside, keeps the newest (kept - 1) by
// name and removes the rest. Errors are passed over.
void prune_log_files(const std::filesystem::path& folder, std::size_t kept, std::string_view todays_name);

// The day file writer. Thread-safe.
class DayFileSink {
 public:
  struct Options {
    std::filesystem::path folder;
    StampFn stamp;  // local_stamp when empty
    std::uint64_t max_bytes = kMaxLogFileBytes;
    std::size_t kept = kLogFilesKept;
  };
  // Opens today's file (pruning the folder); answers why not.
  static Result<std::shared_ptr<DayFileSink>, LogDegradation> open(
      Options options, std::shared_ptr<std::atomic<std::uint64_t>> failures);
  ~DayFileSink();

  // Writes all bytes, opening the new day's file or rolling over first.
  // Answers the system's error text when the line is lost.
  Result<void, std::string> write(std::string_view bytes);

  const std::filesystem::path& folder() const { return options_.folder; }
  std::string stamp() const { return options_.stamp(); }
  std::uint64_t failures() const { return failures_->load(); }

 private:
  DayFileSink(Options options, std::shared_ptr<std::atomic<std::uint64_t>> failures, int fd, std::string date,
              std::uint64_t length);
  Options options_;
  std::shared_ptr<std::atomic<std::uint64_t>> failures_;
  std::mutex m_;
  int fd_;
  std::string date_;
  std::uint64_t length_;
  bool torn_ = false;
};

// What the log can say about itself at any moment.
struct LogStatusHandle {
  std::filesystem::path folder;
  StampFn stamp;
  std::shared_ptr<std::atomic<std::uint64_t>> failures;  // null: no file output
  std::optional<LogDegradation> start_reason;            // set when no file output
};
LogStatus name_todays_log_file(const LogStatusHandle& h);

// Filter directives: "info", "quorvantel_store=debug,warn", ... A directive
// that does not parse is left out (and noted on standard error).
class LogFilter {
 public:
  static LogFilter parse(std::string_view text, std::vector<std::string>* refused = nullptr);
  bool enabled(Level level, std::string_view target) const;

 private:
  std::optional<Level> default_;  // nullopt: off
  bool default_off_ = true;
  std::vector<std::pair<std::string, std::optional<Level>>> targets_;  // level nullopt: off
};

// One formatted line, with its line break. `unix_us` absent: "<unknown time>".
std::string format_log_line(std::optional<std::int64_t> unix_us, Level level, std::string_view target,
                            std::string_view message, const Fields& fields);

// The two outputs behind their filters.
class Logger {
 public:
  using WriteFn = std::function<void(std::string_view line)>;
  Logger(std::shared_ptr<DayFileSink> file, LogFilter console, WriteFn console_write = {},
         std::function<std::optional<std::int64_t>()> now_us = {});
  void log(Level level, std::string_view target, std::string_view message, const Fields& fields = {});
  DayFileSink* file() const { return file_.get(); }

 private:
  std::shared_ptr<DayFileSink> file_;
  LogFilter console_;
  WriteFn console_write_;
  std::function<std::optional<std::int64_t>()> now_us_;
};

struct LoggingOptions {
  std::filesystem::path folder;
  std::optional<std::string> filter_text;  // the variable's value; "info" when unset
  StampFn stamp;
  Logger::WriteFn console_write;  // standard error when empty
};

// Sets the process's log up once: opens today's file (or records why not),
// installs the logger, warns when no file is written, and brings the events
// of the other libraries (the store's sink, which the session engine and the
// drivers use too) into it. A second call fails with the texts the start
// reports.
Result<std::shared_ptr<LogStatusHandle>, std::string> start_logging(LoggingOptions options);

// Logs through the installed logger; to standard error before one is.
void log(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

const char* level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

}  // namespace qv::lifecycle
