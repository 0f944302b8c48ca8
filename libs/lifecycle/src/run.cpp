#include "qv/lifecycle/run.h"

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <thread>

#include "qv/catalog/cache.h"
#include "qv/commands/catalog.h"
#include "qv/commands/command_table.h"
#include "qv/commands/dispatcher.h"
#include "qv/commands/files.h"
#include "qv/diag/usage_events.h"
#include "qv/lifecycle/crash_records.h"
#include "qv/lifecycle/exit.h"
#include "qv/runtime/runtime.h"
#include "qv/shell/program.h"
#include "qv/shell/router.h"
#include "qv/store/data_folder_lock.h"
#include "qv/store/folders.h"
#include "qv/store/machines.h"

namespace qv::lifecycle {

namespace {

class FallbackSink final : public shell::CommandSink {
 public:
  FallbackSink(std::shared_ptr<commands::Dispatcher> d, std::shared_ptr<shell::CommandSink> rest)
      : d_(std::move(d)), rest_(std::move(rest)) {}
  void call(const shell::CallContext& ctx, Json args, shell::ChannelOpener channels,
            std::function<void(shell::CallAnswer)> reply) override {
    if (d_->registered(ctx.command) || !rest_)
      d_->call(ctx, std::move(args), std::move(channels), [reply = std::move(reply)](shell::CallAnswer a) {
        // The command error's reply keeps the members of each object in
        // ascending order of their names ("data" before "kind"), as the
        // interface was built against.
        if (a.kind == shell::CallAnswer::Kind::Error) sort_json_members(a.value);
        reply(std::move(a));
      });
    else rest_->call(ctx, std::move(args), std::move(channels), std::move(reply));
  }
  void connection_closed(std::uint64_t connection) override {
    d_->connection_closed(connection);
    if (rest_) rest_->connection_closed(connection);
  }

 private:
  std::shared_ptr<commands::Dispatcher> d_;
  std::shared_ptr<shell::CommandSink> rest_;
};

Level from_shell(shell::LogLevel l) {
  switch (l) {
    case shell::LogLevel::Debug: return Level::Debug;
    case shell::LogLevel::Info: return Level::Info;
    case shell::LogLevel::Warn: return Level::Warn;
    case shell::LogLevel::Error: return Level::Error;
  }
  return Level::Info;
}

std::string build_word() {
#ifdef QV_RELEASE_BUILD
  return std::string(kReleaseBuild);
#else
  return std::string(kDevelopmentBuild);
#endif
}

int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char c = 1;
  ssize_t n = ::write(g_stop_pipe[1], &c, 1);
  (void)n;
}

}  // namespace

std::string start_failure_reason(StartFailureKind kind) {
  return kind == StartFailureKind::LocalDatabase
             ? "The local database could not be opened. Another copy of Quorvantel may still be running."
             : "The application window could not be created. The WebKitGTK runtime is most likely missing or too old.";
}

std::string reported_failure_text(std::string_view message) {
  std::string out;
  std::size_t i = 0;
  auto space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); };
  while (i < message.size()) {
    while (i < message.size() && space(static_cast<unsigned char>(message[i]))) ++i;
    std::size_t start = i;
    while (i < message.size() && !space(static_cast<unsigned char>(message[i]))) ++i;
    std::string_view w = message.substr(start, i - start);
    if (w.empty()) continue;
    const bool path = w.find('/') != std::string_view::npos || w.find('\\') != std::string_view::npos ||
                      (w.size() >= 2 && std::isalpha(static_cast<unsigned char>(w[0])) &&
                       static_cast<unsigned char>(w[0]) < 0x80 && w[1] == ':');
    if (path) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  while (!out.empty() && std::string_view("(,-:;=").find(out.back()) != std::string_view::npos) out.pop_back();
  while (!out.empty() && space(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

std::string start_failure_body(StartFailureKind kind, std::string_view message) {
  std::string body = "Quorvantel could not start.\n\n" + start_failure_reason(kind);
  std::string reported = reported_failure_text(message);
  if (!reported.empty()) body += "\n\nReported: " + reported;
  return body;
}

commands::DiagServices diag_services(rt::Runtime& runtime, Services& s) {
  commands::DiagServices d;
  d.runtime = &runtime;
  d.log_status = [h = s.log_status] { return h ? name_todays_log_file(*h) : LogStatus{}; };
  d.log_folder = [h = s.log_status]() -> std::optional<std::filesystem::path> {
    if (!h || !h->failures || h->folder.empty()) return std::nullopt;
    return h->folder;
  };
  d.crash_folder = s.log_folder;
  d.usage = s.telemetry;
  d.updates = s.updates;
  d.report_address = std::string(commands::report_address());
  if (usable_update_address(s.build.update_manifest_address)) {
    std::string_view a = s.build.update_manifest_address;
    while (!a.empty() && std::isspace(static_cast<unsigned char>(a.front()))) a.remove_prefix(1);
    while (!a.empty() && std::isspace(static_cast<unsigned char>(a.back()))) a.remove_suffix(1);
    d.updater.address = std::string(a);
  }
  d.updater.public_key = s.build.update_public_key;
  d.updater.current_version = s.app_info.version;
  d.updater.platform = diag::running_platform();
  d.ca_file = s.build.ca_file;
  d.start_exit = s.start_exit;
  d.quiet_check_due = [store = s.store, config = s.config_folder](std::uint64_t now) {
    return decide_quiet_check(*store, config, now) == QuietCheckDecision::AskNow;
  };
  return d;
}

std::optional<diag::SenderInputs> sender_inputs(rt::Runtime& runtime, const Services& s) {
  auto key = usage_key_of(s.build);
  auto target = parse_crash_address(s.build.crash_report_address);
  if (!key && !target) return std::nullopt;
  diag::SenderInputs in;
  in.runtime = &runtime;
  in.state = s.telemetry;
  in.log_folder = s.log_folder;
  in.info = s.app_info;
  in.usage_key = key;
  if (key) in.usage_endpoint = diag::usage_endpoint(*key, s.build.usage_url_eu, s.build.usage_url_us);
  in.target = target;
  in.ca_file = s.build.ca_file;
  return in;
}

diag::InstallSetup install_setup(const Services& s) {
  diag::InstallSetup setup;
  setup.public_key = s.build.update_public_key;
  setup.running = diag::running_executable();
  setup.root = diag::install_root_of(setup.running);
  return setup;
}

std::shared_ptr<shell::CommandSink> with_fallback(std::shared_ptr<commands::Dispatcher> d,
                                                  std::shared_ptr<shell::CommandSink> rest) {
  return std::make_shared<FallbackSink>(std::move(d), std::move(rest));
}

int run_app(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h" || a == "--version") return shell::run_program(argc, argv);
  }

  // SIGTERM and SIGINT are exit requests. Our threads block them (the shell
  // waits for them on a thread of its own); threads that libraries start at
  // load time may not, so a handler passes a signal delivered there on
  // through a pipe instead of letting it end the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (::pipe2(g_stop_pipe, O_CLOEXEC) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
  }

  // A file outgrowing `ulimit -f` fails its own write, not the program.
  commands::fail_writes_past_size_limit();

  // The program's own folders are closed to other users at every start,
  // whoever loosened them (the data folder is closed by the setup).
  for (const auto& own : {store::state_folder(), store::config_folder()}) {
    std::error_code ec;
    if (std::filesystem::is_directory(own, ec)) (void)store::make_private_dirs(own);
  }

  // Logging first, so that every later step can log.
  const std::filesystem::path log_folder = store::state_folder() / "logs";
  const char* filter = std::getenv(kLogFilterVariable);
  LoggingOptions lo;
  lo.folder = log_folder;
  if (filter) lo.filter_text = std::string(filter);
  auto log_status = start_logging(std::move(lo));
  if (!log_status.ok()) {
    std::fprintf(stderr, "quorvantel failed to start: %s\n", log_status.error().c_str());
    return 1;
  }

  CrashHookState crash;
  crash.version = kVersion;
  crash.os = running_os();
  crash.arch = running_arch();
  crash.build = build_word();
  crash.folder = log_folder;
  install_crash_handlers(crash);

  // Lives until the process ends (the shell ends it with _Exit).
  auto* runtime = new rt::Runtime();
  runtime->start();
  auto dispatcher = std::make_shared<commands::Dispatcher>(*runtime);
  auto* services = new Services();
  auto exit_deps = std::make_shared<ExitDeps>();

  shell::ProgramOptions opts;
  opts.grants = commands::window_grants();
  opts.carries_secrets = commands::window_secrets();
  opts.log = [](shell::LogLevel lv, std::string_view target, std::string_view message) {
    log(from_shell(lv), target, message);
  };
  // An exit request that cannot be refused: the pages hand their unsaved
  // consoles over, everything is closed (both bounded) and the program ends
  // with status 0; once.
  auto stop = [runtime, exit_deps, once = std::make_shared<std::atomic<bool>>(false)] {
    if (once->exchange(true)) return;
    if (!exit_deps->runtime || !exit_deps->request_exit) std::_Exit(0);
    rt::spawn(*runtime, stop_routine(*exit_deps));
  };
  opts.on_stop_signal = [stop](shell::WindowHost&) { stop(); };
  if (g_stop_pipe[0] >= 0) {
    std::thread([stop] {
      char c;
      while (::read(g_stop_pipe[0], &c, 1) < 0 && errno == EINTR) {
      }
      stop();
    }).detach();
  }
  // The data folder is moved and locked before the shell touches anything
  // a running copy keeps: a second copy that reached no running one through
  // its runtime folder stops here instead of writing over the first's
  // stores. The lock is held until the process ends.
  auto data_folder = std::make_shared<std::filesystem::path>();
  opts.claim_profile = [data_folder]() -> std::optional<std::string> {
    *data_folder = store::move_data_folder(store::data_folder());
    auto locked = store::lock_data_folder(*data_folder);
    if (!locked && locked.error().in_use) return store::data_folder_in_use_message(*data_folder);
    if (!locked) return display_app_error(locked.error().fault);
    (void)locked->release();
    return std::nullopt;
  };
  opts.setup = [=, &log_status](shell::ProgramContext& ctx) {
    const std::filesystem::path data = *data_folder;
    SetupInputs in;
    in.runtime = runtime;
    in.data_folder = data;
    in.config_folder = store::config_folder();
    in.log_status = *log_status;
    in.log_folder = log_folder;
    in.chosen = &ctx.chosen;
    in.build = build_values();
    auto made = setup_app(std::move(in));
    if (!made.ok()) {
      ctx.fail(made.error().message);
      return;
    }
    *services = std::move(made).value();
    services->start_exit = [runtime, exit_deps] { rt::spawn(*runtime, exit_routine(*exit_deps)); };

    register_commands(*dispatcher, *runtime, *services, ctx.events);
    // Machine windows open only for machines of the store's own list.
    ctx.set_paired_machines([store = services->store]() -> Result<std::vector<shell::PairedMachine>, Json> {
      auto rows = store::load_machines(*store);
      if (!rows) return err(to_json(rows.error()));
      std::vector<shell::PairedMachine> list;
      for (auto& m : *rows) list.push_back({m.id.value, m.name});
      return list;
    });
    ctx.set_sink(with_fallback(dispatcher, shell::make_builtin_sink()));

    shell::WindowHost* windows = &ctx.windows;
    shell::EventSink* events = &ctx.events;
    ExitDeps& deps = *exit_deps;
    deps.sessions = services->sessions;
    deps.brokers = services->brokers;
    deps.updates = services->updates;
    deps.unsaved = services->exit_guard.held;
    deps.emit = [events](std::string_view event, const Json& payload) {
      events->emit(event, payload);
      return true;
    };
    deps.window_exists = [windows](std::string_view label) { return windows->exists(label); };
    deps.request_exit = [windows](int status) { windows->quit(status); };
    deps.runtime = runtime;
    ctx.windows.on_main_close([exit_deps] { on_main_close(*exit_deps); });

    deps.install = [setup = install_setup(*services)](commands::UpdateState& slots) {
      return diag::install_pending_update(slots, setup);
    };
    deps.restart = [windows,
                    args = std::vector<std::string>(argv, argv + argc)](const std::filesystem::path& launcher) {
      std::vector<char*> list;
      for (const auto& a : args) list.push_back(const_cast<char*>(a.c_str()));
      list.push_back(nullptr);
      ::execv(launcher.c_str(), list.data());
      // The launcher could not be started: end as a plain exit would.
      log(Level::Error, "quorvantel::updates", "the program could not be started again");
      windows->quit(0);
    };

    // The lifelong tasks.
    if (auto inputs = sender_inputs(*runtime, *services)) rt::spawn(*runtime, diag::usage_sender(std::move(*inputs)));
    rt::spawn(*runtime, exit_watcher(services->exit_guard.gate, *exit_deps));
    rt::spawn(*runtime, session_ticker(services->sessions, services->catalog, exit_deps->emit));

    log(Level::Info, "quorvantel", "the program has started",
        {{"version", services->app_info.version}, {"os", services->app_info.os}, {"arch", services->app_info.arch}});
  };
  return shell::run_program(argc, argv, std::move(opts));
}

}  // namespace qv::lifecycle
