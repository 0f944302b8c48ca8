#include "qv/commands/diag.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "qv/core/crash.h"
#include "qv/diag/desktop_open.h"
#include "qv/diag/install.h"
#include "qv/diag/io_kind.h"
#include "qv/diag/mail_link.h"
#include "qv/diag/messages.h"
#include "qv/http/client.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/task.h"
#include "qv/store/log.h"
#include "qv/store/ui_state.h"
#include "qv/tunnel/tls.h"

namespace qv::commands {

namespace {

namespace fs = std::filesystem;
namespace msg = diag::msg;
using boost::asio::awaitable;

inline constexpr std::string_view kUpdateCheckedKey = "update_checked_at";

struct Shared {
  DiagServices sv;
  std::shared_ptr<http::Client> client;  // for the update site; null when TLS could not be set up
  std::string client_fault;              // why there is none
};

rt::Clock& clock_of(const Shared& s) { return s.sv.clock ? *s.sv.clock : rt::system_clock(); }

std::uint64_t now_ms(const Shared& s) {
  auto ms = clock_of(s).unix_ms();
  return ms > 0 ? std::uint64_t(ms) : 0;
}

// Runs `job` (answering Result<T, AppError>) on the blocking pool.
template <class F>
awaitable<Answer> on_pool(rt::Runtime& runtime, F job) {
  auto done = co_await rt::run_blocking(runtime, std::move(job));
  if (!done) co_return answer_error(AppError::internal(std::string(done.error().text())));
  co_return answer(*done);
}

void log(store::LogLevel level, std::string_view message,
         std::vector<std::pair<std::string, std::string>> fields = {}) {
  store::log_event({level, std::string(msg::kCommandsTarget), std::string(message), std::move(fields)});
}

}  // namespace

// From files.h, whose own messages would clash with the diagnostics' here.
Result<void, AppError> show_with_desktop_opener(std::string_view fixed, const std::filesystem::path& target);

namespace {

Result<void, AppError> reveal_log(const Shared& s) {
  auto folder = s.sv.log_folder ? s.sv.log_folder() : std::nullopt;
  if (!folder || folder->empty()) return err(AppError::internal(std::string(msg::kLogFolder) + "NotFound"));
  // The opener is watched a moment: one that finds nothing to show the
  // folder with says so, where one started and left would fail unseen.
  return show_with_desktop_opener(std::string(msg::kLogFolderAt1) + folder->string() + std::string(msg::kLogFolderAt2),
                                  *folder);
}

Result<std::vector<CrashCount>, AppError> crash_counts(const fs::path& folder) {
  std::string text;
  if (FILE* f = std::fopen((folder / std::string(kCrashFileName)).c_str(), "rb")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) return std::vector<CrashCount>{};
  } else {
    return std::vector<CrashCount>{};
  }
  if (!is_valid_utf8(text)) return std::vector<CrashCount>{};
  return count_crashes(read_crash_lines(text));
}

Result<void, AppError> clear_crashes(const fs::path& folder) {
  const fs::path file = folder / std::string(kCrashFileName);
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  return err(AppError::internal(std::string(msg::kCrashFile) + std::string(diag::io_kind_name(errno))));
}

awaitable<Result<std::optional<diag::Release>, std::string>> ask(const Shared& s) {
  if (!s.client) co_return err(s.client_fault);
  co_return co_await diag::ask_update_site(*s.client, s.sv.updater);
}

// note_command and note_fault: one text from the window, logged (a text of
// an unreadable shape only as such) and queued for the usage counts.
struct NoteKind {
  const char* arg;
  store::LogLevel unreadable_level;
  std::string_view unreadable;
  store::LogLevel level;
  std::string_view message;
  const char* field;
  void (diag::TelemetryState::*queue)(std::string_view);
};

awaitable<Answer> note(const Shared& s, Call& c, NoteKind kind) {
  auto text = c.arg<std::string>(kind.arg);
  if (!text) co_return Answer::refused(text.error());
  auto job = [usage = s.sv.usage, kind, text = std::move(*text)]() -> Result<void, AppError> {
    if (!diag::has_readable_shape(text)) {
      log(kind.unreadable_level, kind.unreadable);
      return {};
    }
    log(kind.level, kind.message, {{kind.field, text}});
    if (usage) ((*usage).*kind.queue)(text);
    return {};
  };
  co_return co_await on_pool(*s.sv.runtime, std::move(job));
}

bool has_update_address(const Shared& s) { return !s.sv.updater.address.empty(); }

}  // namespace

void note_update_check_time(store::Store& store, std::uint64_t now_ms) {
  if (!store::write_ui_state(store, kUpdateCheckedKey, std::to_string(now_ms)).ok())
    store::log_event(
        {store::LogLevel::Warn, std::string(msg::kUpdatesTarget), std::string(msg::kCheckTimeNotWritten), {}});
}

void register_diag(Dispatcher& d, DiagServices services) {
  auto s = std::make_shared<Shared>();
  s->sv = std::move(services);
  if (has_update_address(*s)) {
    auto tls = tls::build_tls_client_config(tls::TlsVerify{s->sv.ca_file});
    if (tls && *tls) {
      http::ClientOptions o;
      o.tls = *tls;
      s->client = std::make_shared<http::Client>(*s->sv.runtime, std::move(o));
    } else {
      s->client_fault = tls ? std::string(msg::kNoTls) : tls.error().message;
    }
  }

  d.on_async("log_status", [s](Call&) -> awaitable<Answer> {
    auto job = [s]() -> Result<LogStatus, AppError> {
      if (!s->sv.log_status) return LogStatus{std::nullopt, std::nullopt};
      return s->sv.log_status();
    };
    co_return co_await on_pool(*s->sv.runtime, std::move(job));
  });

  d.on_async("reveal_log_folder", [s](Call&) -> awaitable<Answer> {
    auto job = [s] { return reveal_log(*s); };
    co_return co_await on_pool(*s->sv.runtime, std::move(job));
  });

  d.on_async("crash_reports", [s](Call&) -> awaitable<Answer> {
    auto job = [folder = s->sv.crash_folder] { return crash_counts(folder); };
    co_return co_await on_pool(*s->sv.runtime, std::move(job));
  });

  d.on_async("clear_crash_reports", [s](Call&) -> awaitable<Answer> {
    auto job = [folder = s->sv.crash_folder] { return clear_crashes(folder); };
    co_return co_await on_pool(*s->sv.runtime, std::move(job));
  });

  d.on_async("note_command", [s](Call& c) -> awaitable<Answer> {
    co_return co_await note(*s, c,
                            {"id", store::LogLevel::Warn, msg::kCommandUnreadable, store::LogLevel::Info,
                             msg::kCommandRun, "command", &diag::TelemetryState::queue_command_id});
  });

  d.on_async("note_fault", [s](Call& c) -> awaitable<Answer> {
    co_return co_await note(*s, c,
                            {"place", store::LogLevel::Error, msg::kFaultUnreadable, store::LogLevel::Error,
                             msg::kFault, "place", &diag::TelemetryState::queue_fault_place});
  });

  d.on_async("open_problem_report", [s](Call& c) -> awaitable<Answer> {
    auto subject = c.arg<std::string>("subject");
    if (!subject) co_return Answer::refused(subject.error());
    auto body = c.arg<std::string>("body");
    if (!body) co_return Answer::refused(body.error());
    auto job = [link = diag::mail_link(s->sv.report_address, *subject, *body)]() -> Result<void, AppError> {
      if (auto opened = diag::open_mail_link(link); !opened)
        return err(
            AppError::internal(std::string(msg::kNoMailProgram) + std::string(diag::io_kind_name(opened.error()))));
      return {};
    };
    co_return co_await on_pool(*s->sv.runtime, std::move(job));
  });

  d.on_async("foreign_drivers", [s](Call&) -> awaitable<Answer> {
    auto job = [s]() -> Result<std::vector<ForeignDriverStatus>, AppError> {
      auto search = s->sv.library_search ? s->sv.library_search() : diag::this_process_search();
      ForeignDriverStatus st;
      st.library = ForeignLibrary::OracleInstantClient;
      st.found = diag::find_foreign_library(search);
      return std::vector<ForeignDriverStatus>{std::move(st)};
    };
    co_return co_await on_pool(*s->sv.runtime, std::move(job));
  });

  d.on_async("check_for_updates", [s](Call&) -> awaitable<Answer> {
    if (!has_update_address(*s)) co_return answer_error(AppError::refused(std::string(msg::kNoUpdateAddress)));
    if (s->sv.updates && s->sv.updates->store) {
      auto note = [store = s->sv.updates->store, now = now_ms(*s)] { note_update_check_time(*store, now); };
      (void)co_await rt::run_blocking(*s->sv.runtime, std::move(note));
    }
    auto found = co_await ask(*s);
    if (!found) co_return answer_error(AppError::connection(found.error(), true));
    co_return Answer::ok(to_json(diag::keep_found_update(*s->sv.updates, std::move(*found))));
  });

  d.on_async("quiet_update_check", [s](Call&) -> awaitable<Answer> {
    if (!has_update_address(*s) || !s->sv.quiet_check_due) co_return Answer::ok(Json());
    auto gate = [s, now = now_ms(*s)] { return s->sv.quiet_check_due(now); };
    auto due = co_await rt::run_blocking(*s->sv.runtime, std::move(gate));
    if (!due || !*due) co_return Answer::ok(Json());
    auto found = co_await ask(*s);
    if (!found) {
      store::log_event({store::LogLevel::Warn,
                        std::string(msg::kUpdatesTarget),
                        std::string(msg::kQuietCheckFailed),
                        {{"error", found.error()}}});
      co_return Answer::ok(Json());
    }
    co_return Answer::ok(to_json(diag::keep_found_update(*s->sv.updates, std::move(*found))));
  });

  d.on_async("install_update", [s](Call&) -> awaitable<Answer> {
    auto& slots = *s->sv.updates;
    std::optional<diag::Release> found;
    {
      std::lock_guard l(slots.found_m);
      found = slots.found_update;
    }
    if (!found) co_return answer_error(AppError::refused(std::string(msg::kNothingToInstall)));
    std::optional<std::string> kept_version;
    {
      std::lock_guard l(slots.downloaded_m);
      if (slots.downloaded_update) kept_version = slots.downloaded_update->release.version;
    }
    if (kept_version != found->version) {
      if (!s->client) co_return answer_error(AppError::connection(s->client_fault, true));
      auto bytes = co_await diag::download_package(*s->client, s->sv.updater, *found);
      if (!bytes) co_return answer_error(AppError::connection(bytes.error(), true));
      // A package the exit would refuse is refused now, with its reason: an
      // answer of success would promise an update that never comes.
      auto package = std::make_shared<const std::string>(std::move(*bytes));
      auto looked = co_await rt::run_blocking(*s->sv.runtime, [package] { return diag::check_package(*package); });
      if (!looked) co_return answer_error(AppError::internal(std::string(looked.error().text())));
      if (!*looked) {
        store::log_event({store::LogLevel::Error,
                          std::string(msg::kUpdatesTarget),
                          std::string(msg::kNotInstalled),
                          {{"reason", looked->error()}}});
        co_return answer_error(AppError::connection(looked->error(), true));
      }
      std::lock_guard l(slots.downloaded_m);
      slots.downloaded_update = diag::DownloadedUpdate{*found, *package};
    }
    slots.install_at_exit.store(true);
    if (s->sv.start_exit) s->sv.start_exit();
    co_return Answer::ok(Json());
  });
}

}  // namespace qv::commands
