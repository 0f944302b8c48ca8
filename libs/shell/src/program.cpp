#include "qv/shell/program.h"

#include "qv/shell/grants.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qv/shell/bridge.h"
#include "qv/shell/dialogs.h"
#include "qv/shell/paths.h"
#include "qv/shell/router.h"
#include "qv/shell/single_instance.h"
#include "qv/shell/windows.h"
#include "messages.h"

namespace qv::shell {
namespace {

bool has_display() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (d && *d) || (w && *w);
}

}  // namespace

int run_program(int argc, char** argv, ProgramOptions opts) {
  WindowMode mode = WindowMode::Native;
  Json args = Json::array();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    args.push_back(a);
    if (a == "--headless") mode = WindowMode::Headless;
    else if (a == "--browser") mode = WindowMode::Browser;
    else if (a == "--help" || a == "-h") {
      std::fputs(msg::kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("quorvantel %s\n", app_info_value().find("version")->as_string().c_str());
      return 0;
    } else {
      std::fprintf(stderr, msg::kUnknownArgument, a.c_str(), msg::kUsage);
      return 2;
    }
  }

  // SIGTERM and SIGINT are an exit request; they are taken by a thread of
  // their own (blocked here, before any thread starts).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The desktop's soft limit of open files (often 1024) is far below what
  // the system allows this user; every socket of the bridge counts.
  if (rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }

  // What a later start is shown: this copy's main window, once it stands.
  // A later start that comes while this one is still starting waits for it.
  struct Running {
    std::mutex mu;
    std::condition_variable cv;
    WindowHost* host = nullptr;
    Bridge* bridge = nullptr;
    WindowMode mode = WindowMode::Native;
    bool ending = false;
  } running;
  auto claim = claim_instance(instance_dir(), args, [&running](const Json&) -> Json {
    WindowHost* host = nullptr;
    Bridge* bridge = nullptr;
    WindowMode shown_as = WindowMode::Native;
    {
      std::unique_lock lk(running.mu);
      running.cv.wait_for(lk, std::chrono::seconds(60), [&] { return running.host || running.ending; });
      if (running.ending || !running.host) return Json::object();
      host = running.host;
      bridge = running.bridge;
      shown_as = running.mode;
    }
    // The host and the bridge outlive this call: the end of the run takes
    // them out of `running` and waits for this thread before they go.
    Json answer = Json::object();
    if (shown_as == WindowMode::Headless) {
      // Nothing here can show a window, and the first address was good for
      // one opening: the later start prints a fresh one, as the first start
      // printed its own.
      answer.push("address", Json(bridge->launch_address("main", main_window_spec().page)));
    } else {
      host->present("main");
      answer.push("shown", Json(true));
    }
    return answer;
  });
  if (!claim.ok()) {
    std::fprintf(stderr, msg::kFailedToStart, claim.error().c_str());
    return 1;
  }
  if (!claim->primary) {
    // Handed over to the running copy.
    if (const Json* address = claim->answer.find("address"); address && address->is_string()) {
      std::printf("%s\n", address->as_string().c_str());
      std::fflush(stdout);
    }
    return 0;
  }
  // Every road out of the run lets a later start that waits go first.
  auto stop_waiting = [&running] {
    {
      std::lock_guard lk(running.mu);
      running.host = nullptr;
      running.bridge = nullptr;
      running.ending = true;
    }
    running.cv.notify_all();
  };
  struct StopWaiting {
    std::function<void()> fn;
    ~StopWaiting() { fn(); }
  } stop_waiting_on_return{stop_waiting};
  if (opts.claim_profile) {
    if (auto refused = opts.claim_profile()) {
      std::fprintf(stderr, msg::kFailedToStart, refused->c_str());
      std::fflush(stderr);
      stop_waiting();
      claim->server.reset();
      return 1;
    }
  }

  const bool debug = [] {
    const char* l = std::getenv("QUORVANTEL_LOG");
    return l && std::strstr(l, "debug");
  }();
  LogFn log = opts.log ? opts.log : [debug](LogLevel lv, std::string_view target, std::string_view msg) {
    if (lv == LogLevel::Debug && !debug) return;
    static const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    std::fprintf(stderr, "%s %.*s: %.*s\n", names[static_cast<int>(lv)], static_cast<int>(target.size()), target.data(),
                 static_cast<int>(msg.size()), msg.data());
  };

  ChosenFiles chosen;
  std::unique_ptr<ScriptedDialogs> scripted;
#ifdef QV_TEST_BUILD
  // Started for tests: scripted dialogs, or the test commands alone (a test of
  // the native windows keeps the real dialogs). Neither is on by default.
  auto switched_on = [](const char* name) {
    const char* v = std::getenv(name);
    return v && std::string(v) == "1";
  };
  if (switched_on("QUORVANTEL_SCRIPTED_DIALOGS")) scripted = std::make_unique<ScriptedDialogs>();
  set_test_commands(scripted != nullptr || switched_on("QUORVANTEL_TEST_COMMANDS"));
#endif
  auto router = std::make_shared<ShellRouter>(opts.sink ? opts.sink : make_builtin_sink());

  const std::string state = state_dir();
  BridgeOptions bo;
  if (auto prev = read_bridge_address(state); prev.ok()) bo.preferred_port = prev->port;
  // The last run's address names a credential that no longer opens anything:
  // until this run's commands are all registered, there is none to find.
  (void)::unlink((state + "/bridge.json").c_str());
  bo.log = log;
  bo.grants = opts.grants;
  bo.carries_secrets = opts.carries_secrets;
  auto bridge = Bridge::start(bo, router);
  if (!bridge.ok()) {
    std::fprintf(stderr, msg::kFailedToStart, bridge.error().c_str());
    return 1;
  }
  Bridge& br = **bridge;

  Launcher launcher = [&br](std::string_view label, std::string_view page) { return br.launch_address(label, page); };
  std::unique_ptr<WindowHost> host;
  if (mode == WindowMode::Native) {
    if (!has_display()) {
      std::fputs(msg::kNoDisplay, stderr);
      mode = WindowMode::Headless;
    } else if (auto h = make_native_host(launcher); h.ok()) {
      host = std::move(h).value();
    } else {
      std::fprintf(stderr, msg::kNoNativeWindows, h.error().c_str());
      mode = WindowMode::Headless;
    }
  }
  if (!host) {
    auto printed = std::make_shared<std::atomic<bool>>(false);
    host = make_plain_host(mode, launcher, mode == WindowMode::Browser && has_display(),
                           [printed, mode, &br](const WindowSpec& spec, std::string_view address) {
                             const std::string_view label = spec.label;
                             // The page that asked for a child window opens it as a tab of its
                             // own browser; without a browser it says where the address went.
                             if (!spec.owner.empty()) {
                               Json told = Json::object();
                               told.push("label", Json(spec.label));
                               told.push("address", mode == WindowMode::Browser ? Json(std::string(address)) : Json());
                               br.emit_to(spec.owner, "child-window-opened", told);
                             }
                             if (mode != WindowMode::Headless) return;
                             if (label == "main" && !printed->exchange(true)) {
                               std::printf("%.*s\n", static_cast<int>(address.size()), address.data());
                               std::fflush(stdout);
                             } else {
                               std::fprintf(stderr, "window %.*s: %.*s\n", static_cast<int>(label.size()), label.data(),
                                            static_cast<int>(address.size()), address.data());
                             }
                           });
  }
  std::unique_ptr<DialogProvider> gtk_dialogs;
  DialogProvider* dialogs = scripted.get();
  if (!dialogs) {
    gtk_dialogs = make_gtk_dialogs(*host);
    dialogs = gtk_dialogs.get();
  }
  router->set_services(ShellServices{host.get(), dialogs, &chosen, &br, scripted.get(), {}});
#ifdef QV_TEST_BUILD
  // Started for tests: the setup waits until the named FIFO, opened here
  // for reading, is closed by its writer, so that a test can look at the
  // program while its commands are not yet registered.
  if (const char* gate = std::getenv("QUORVANTEL_TEST_SETUP_GATE"); gate && *gate) {
    if (int fd = ::open(gate, O_RDONLY | O_CLOEXEC); fd >= 0) {
      char c;
      for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      ::close(fd);
    }
  }
#endif
  if (opts.setup) {
    std::optional<std::string> failure;
    ProgramContext ctx{*host,
                       br,
                       chosen,
                       [&router](std::shared_ptr<CommandSink> s) { router->set_next(std::move(s)); },
                       [&failure](std::string message) { failure = std::move(message); },
                       [&router](std::function<Result<std::vector<PairedMachine>, Json>()> list) {
                         router->set_paired_machines(std::move(list));
                       }};
    opts.setup(ctx);
    if (failure) {
      std::fprintf(stderr, msg::kFailedToStart, failure->c_str());
      std::fflush(stderr);
      stop_waiting();
      claim->server.reset();
      br.stop();
      return 1;
    }
  }

  // Written once every command is registered: a command-line call made the
  // moment the file appears finds the program whole.
  if (auto w = write_bridge_address(state, {br.port(), br.cli_credential(), static_cast<long>(::getpid())}); !w.ok())
    log(LogLevel::Warn, "shell", std::string(msg::kAddressNotWritten) + w.error());

  if (auto o = host->open(main_window_spec()); !o.ok()) {
    std::fprintf(stderr, msg::kFailedToStart, o.error().c_str());
    return 1;
  }
  {
    std::lock_guard lk(running.mu);
    running.host = host.get();
    running.bridge = &br;
    running.mode = mode;
  }
  running.cv.notify_all();

  std::thread([&stop_signals, h = host.get(), on_stop = opts.on_stop_signal] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (on_stop) on_stop(*h);
    else h->quit(0);
  }).detach();

  int code = host->run();
  stop_waiting();
  claim->server.reset();
  br.stop();
  std::fflush(stdout);
  // Window and worker threads may still hold references; end here.
  std::_Exit(code);
}

}  // namespace qv::shell
