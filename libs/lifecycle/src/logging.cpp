#include "qv/lifecycle/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "qv/store/folders.h"
#include "qv/store/log.h"
#include "qv/tds/log.h"
#include "qv/core/ascii_case.h"
#include "messages.h"

namespace fs = std::filesystem;

namespace qv::lifecycle {

// ---- names ------------------------------------------------------------------------------

std::string local_stamp_at(std::int64_t unix_ms) {
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string local_stamp() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return local_stamp_at(ms);
}

std::string log_file_name(std::string_view date_or_stamp) {
  return "quorvantel." + std::string(date_or_stamp) + ".log";
}

bool is_log_file_name(std::string_view name) {
  constexpr std::string_view prefix = "quorvantel.", suffix = ".log";
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // YYYY-MM-DD or YYYY-MM-DD-HHMMSS
  if (mid.size() != 10 && mid.size() != 17) return false;
  for (std::size_t i = 0; i < mid.size(); ++i) {
    const bool dash = i == 4 || i == 7 || i == 10;
    if (dash ? mid[i] != '-' : (mid[i] < '0' || mid[i] > '9')) return false;
  }
  return true;
}

void prune_log_files(const fs::path& folder, std::size_t kept, std::string_view todays_name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (name == todays_name || !is_log_file_name(name)) continue;
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  const std::size_t keep = kept == 0 ? 0 : kept - 1;
  for (std::size_t i = keep; i < names.size(); ++i) {
    std::error_code rec;
    fs::remove(folder / names[i], rec);
  }
}

// ---- the day file --------------------------------------------------------------------------

namespace {

struct Opened {
  int fd;
  std::uint64_t size;
};

std::optional<Opened> open_log_file(const fs::path& folder, const std::string& name) {
  // Never through a link planted under the day's name, and only a plain file.
  int fd = ::open((folder / name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  return Opened{fd, size};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::string date_of(const std::string& stamp) { return stamp.size() > 10 ? stamp.substr(0, 10) : stamp; }

}  // namespace

Result<std::shared_ptr<DayFileSink>, LogDegradation> DayFileSink::open(
    Options options, std::shared_ptr<std::atomic<std::uint64_t>> failures) {
  if (!options.stamp) options.stamp = local_stamp;
  std::error_code ec;
  if (!store::make_private_dirs(options.folder).ok() || !fs::is_directory(options.folder, ec))
    return err(LogDegradation::DirectoryUnavailable);
  const std::string date = date_of(options.stamp());
  const std::string name = log_file_name(date);
  auto opened = open_log_file(options.folder, name);
  if (!opened) return err(LogDegradation::FileUnwritable);
  prune_log_files(options.folder, options.kept, name);
  return std::shared_ptr<DayFileSink>(
      new DayFileSink(std::move(options), std::move(failures), opened->fd, date, opened->size));
}

DayFileSink::DayFileSink(Options options, std::shared_ptr<std::atomic<std::uint64_t>> failures, int fd,
                         std::string date, std::uint64_t length)
    : options_(std::move(options)), failures_(std::move(failures)), fd_(fd), date_(std::move(date)), length_(length) {}

DayFileSink::~DayFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void, std::string> DayFileSink::write(std::string_view bytes) {
  for (;;) {
    int error = 0;
    {
      std::lock_guard l(m_);
      const std::string stamp = options_.stamp();
      const std::string date = date_of(stamp);
      if (date != date_) {
        const std::string name = log_file_name(date);
        if (auto opened = open_log_file(options_.folder, name)) {
          ::close(fd_);
          fd_ = opened->fd;
          date_ = date;
          length_ = opened->size;
          torn_ = false;
          prune_log_files(options_.folder, options_.kept, name);
        } else {
          failures_->fetch_add(1);
        }
      } else if (length_ != 0 && saturating_add(length_, bytes.size()) > options_.max_bytes) {
        const std::string today = log_file_name(date_);
        const fs::path rolled = options_.folder / log_file_name(stamp);
        std::error_code ec;
        if (fs::exists(rolled, ec) || ec) {
          failures_->fetch_add(1);
        } else if (::rename((options_.folder / today).c_str(), rolled.c_str()) != 0) {
          failures_->fetch_add(1);
        } else if (auto opened = open_log_file(options_.folder, today)) {
          ::close(fd_);
          fd_ = opened->fd;
          length_ = opened->size;
          torn_ = false;
          prune_log_files(options_.folder, options_.kept, today);
        } else {
          failures_->fetch_add(1);
        }
      }
      if (torn_) {
        if (::write(fd_, "\n", 1) == 1) {
          torn_ = false;
          length_ = saturating_add(length_, 1);
        }
      }
      std::size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          error = errno;
          break;
        }
        if (n == 0) {
          error = EIO;
          break;
        }
        done += static_cast<std::size_t>(n);
        length_ = saturating_add(length_, static_cast<std::uint64_t>(n));
      }
      if (error != 0 && done > 0) torn_ = true;
    }
    if (error == 0) return {};
    failures_->fetch_add(1);
    return err(std::string(std::strerror(error)));
  }
}

LogStatus name_todays_log_file(const LogStatusHandle& h) {
  LogStatus s;
  if (!h.failures) {
    s.degraded = h.start_reason.value_or(LogDegradation::FileUnwritable);
    return s;
  }
  const std::string stamp = h.stamp ? h.stamp() : local_stamp();
  s.file = log_file_name(date_of(stamp));
  std::error_code ec;
  auto st = fs::symlink_status(h.folder / *s.file, ec);
  const bool regular = !ec && fs::is_regular_file(st);
  if (!regular || h.failures->load() != 0) s.degraded = LogDegradation::WritesFailing;
  return s;
}

// ---- filters and lines -----------------------------------------------------------------------

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// nullopt inside: "off"; outer nullopt: not a level.
std::optional<std::optional<Level>> parse_level(std::string_view s) {
  const std::string l = qv::text::ascii_lower(s);
  if (l == "trace") return std::optional<Level>(Level::Trace);
  if (l == "debug") return std::optional<Level>(Level::Debug);
  if (l == "info") return std::optional<Level>(Level::Info);
  if (l == "warn") return std::optional<Level>(Level::Warn);
  if (l == "error") return std::optional<Level>(Level::Error);
  if (l == "off") return std::optional<Level>(std::nullopt);
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

LogFilter LogFilter::parse(std::string_view text, std::vector<std::string>* refused) {
  LogFilter f;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view d = trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (d.empty()) continue;
    std::size_t eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto lv = parse_level(d)) {
        f.default_ = *lv;
        f.default_off_ = !lv->has_value();
      } else if (valid_target(d)) {
        f.targets_.emplace_back(std::string(d), Level::Trace);  // a target alone: everything of it
      } else if (refused) {
        refused->emplace_back(d);
      }
      continue;
    }
    std::string_view target = trim(d.substr(0, eq));
    auto lv = parse_level(trim(d.substr(eq + 1)));
    if (!lv || !valid_target(target)) {
      if (refused) refused->emplace_back(d);
      continue;
    }
    f.targets_.emplace_back(std::string(target), *lv);
  }
  return f;
}

bool LogFilter::enabled(Level level, std::string_view target) const {
  const std::pair<std::string, std::optional<Level>>* best = nullptr;
  for (const auto& t : targets_) {
    const bool match = target == t.first || (target.size() > t.first.size() && target.starts_with(t.first) &&
                                             target.substr(t.first.size()).starts_with("::"));
    if (match && (!best || t.first.size() >= best->first.size())) best = &t;
  }
  if (best) return best->second && level >= *best->second;
  if (default_off_ || !default_) return false;
  return level >= *default_;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

namespace {

void append_one_line(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

}  // namespace

std::string format_log_line(std::optional<std::int64_t> unix_us, Level level, std::string_view target,
                            std::string_view message, const Fields& fields) {
  std::string out;
  out.reserve(64 + message.size());
  if (unix_us) {
    std::int64_t us = *unix_us;
    std::time_t secs = static_cast<std::time_t>(us / 1000000);
    std::int64_t frac = us % 1000000;
    if (frac < 0) {
      frac += 1000000;
      --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    out += fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  } else {
    out += "<unknown time>";
  }
  out += fmt::format(" {:>5} ", level_name(level));
  out.append(target);
  out += ": ";
  append_one_line(out, message);
  for (const auto& [name, value] : fields) {
    out.push_back(' ');
    out += name;
    out.push_back('=');
    append_one_line(out, value);
  }
  out.push_back('\n');
  return out;
}

// ---- the logger ----------------------------------------------------------------------------

namespace {

std::optional<std::int64_t> system_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void write_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Logger::Logger(std::shared_ptr<DayFileSink> file, LogFilter console, WriteFn console_write,
               std::function<std::optional<std::int64_t>()> now_us)
    : file_(std::move(file)),
      console_(std::move(console)),
      console_write_(console_write ? std::move(console_write) : WriteFn(write_stderr)),
      now_us_(now_us ? std::move(now_us) : std::function<std::optional<std::int64_t>()>(system_now_us)) {}

void Logger::log(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  const bool to_file = file_ && level >= Level::Info;
  const bool to_console = console_.enabled(level, target);
  if (!to_file && !to_console) return;
  const std::string line = format_log_line(now_us_(), level, target, message, fields);
  if (to_file) (void)file_->write(line);
  if (to_console) console_write_(line);
}

namespace {

std::mutex g_logger_mutex;
std::shared_ptr<Logger> g_logger;
std::atomic<bool> g_bridge_installed{false};

std::shared_ptr<Logger> current_logger() {
  std::lock_guard l(g_logger_mutex);
  return g_logger;
}

Level from_store(store::LogLevel l) {
  switch (l) {
    case store::LogLevel::Debug: return Level::Debug;
    case store::LogLevel::Info: return Level::Info;
    case store::LogLevel::Warn: return Level::Warn;
    case store::LogLevel::Error: return Level::Error;
  }
  return Level::Info;
}

const char* degradation_name(LogDegradation d) {
  switch (d) {
    case LogDegradation::DirectoryUnavailable: return "DirectoryUnavailable";
    case LogDegradation::FileUnwritable: return "FileUnwritable";
    case LogDegradation::WritesFailing: return "WritesFailing";
  }
  return "WritesFailing";
}

}  // namespace

void log(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  if (auto l = current_logger()) {
    l->log(level, target, message, fields);
  } else if (level >= Level::Info) {
    write_stderr(format_log_line(system_now_us(), level, target, message, fields));
  }
}

Result<std::shared_ptr<LogStatusHandle>, std::string> start_logging(LoggingOptions options) {
  std::vector<std::string> refused;
  LogFilter filter = LogFilter::parse(options.filter_text.value_or("info"), &refused);
  // The TDS client builds a record only when its level is on: the file takes
  // info and above, and standard error what the filter lets through.
  tds::LogLevel tds_lowest = tds::LogLevel::Info;
  for (auto [lvl, tl] : {std::pair{Level::Debug, tds::LogLevel::Debug}, std::pair{Level::Trace, tds::LogLevel::Trace}})
    for (const char* t : {tds::target::connection, tds::target::tls, tds::target::tls_stream, tds::target::decode,
                          tds::target::login, tds::target::token})
      if (filter.enabled(lvl, t)) tds_lowest = tl;
  auto status = std::make_shared<LogStatusHandle>();
  status->folder = options.folder;
  status->stamp = options.stamp ? options.stamp : StampFn(local_stamp);
  auto failures = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto sink = DayFileSink::open({options.folder, status->stamp, kMaxLogFileBytes, kLogFilesKept}, failures);
  std::shared_ptr<DayFileSink> file;
  if (sink.ok()) {
    file = std::move(sink).value();
    status->failures = failures;
  } else {
    status->start_reason = sink.error();
  }
  auto logger = std::make_shared<Logger>(file, std::move(filter), options.console_write);
  {
    std::lock_guard l(g_logger_mutex);
    if (g_logger) return err(std::string(msg::kGlobalDefaultTraceDispatcher));
    g_logger = logger;
  }
  for (const auto& d : refused) std::fprintf(stderr, msg::kIgnoringLogFilterDirective, d.c_str());
  if (auto s = name_todays_log_file(*status); s.degraded)
    log(Level::Warn, "quorvantel_diag", "the log is not being written to a file",
        {{"reason", degradation_name(*s.degraded)}});
  if (g_bridge_installed.exchange(true)) return err(std::string(msg::kAttemptedSetLoggerAfter));
  // The other libraries log through the store's sink: their events come in
  // here with their own targets and levels.
  store::set_log_sink([](const store::LogEvent& e) { log(from_store(e.level), e.target, e.message, e.fields); });
  tds::set_log_sink(
      [](tds::LogLevel l, std::string_view target, std::string_view message, const tds::LogFields& fields) {
        Level level = l == tds::LogLevel::Trace   ? Level::Trace
                      : l == tds::LogLevel::Debug ? Level::Debug
                      : l == tds::LogLevel::Info  ? Level::Info
                      : l == tds::LogLevel::Warn  ? Level::Warn
                                                  : Level::Error;
        log(level, target, message, fields);
      },
      tds_lowest);
  return status;
}

}  // namespace qv::lifecycle
