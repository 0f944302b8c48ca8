#include "qv/lifecycle/crash_records.h"
#include "qv/core/ascii_case.h"
#include "qv/diag/crash_delivery.h"
#include "qv/lifecycle/logging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

namespace qv::lifecycle {

std::string running_os() {
  struct utsname u {};
  if (::uname(&u) != 0) return "linux";
  return qv::text::ascii_lower(u.sysname);
}

std::string running_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

namespace {

// The crash file of the installed handlers, opened at start-up: a crash that
// comes from running out of descriptors could not open it any more.
std::atomic<int> g_crash_fd{-1};
char g_crash_folder[4096];

int open_crash_file(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
}

}  // namespace

bool append_crash_record(const std::filesystem::path& folder, const CrashReport& report) {
  const std::string line = crash_line(report);
  int fd = open_crash_file((folder / std::string(kCrashFileName)).c_str());
  bool kept = false;
  if (fd < 0 && g_crash_fd >= 0 && folder == std::filesystem::path(g_crash_folder)) {
    fd = g_crash_fd;
    kept = true;
  }
  if (fd < 0) return false;
  // One write call: appends of whole lines do not interleave.
  ssize_t n = ::write(fd, line.data(), line.size());
  if (!kept) ::close(fd);
  return n == static_cast<ssize_t>(line.size());
}

CrashReport crash_report_of(const CrashHookState& state, const rt::FaultInfo& fault) {
  CrashReport r;
  r.version = state.version;
  r.os = state.os;
  r.arch = state.arch;
  r.location = fault.location;
  r.class_ = rt::to_panic_class(fault.fault_class);
  r.thread = fault.thread.empty() ? "unnamed" : fault.thread;
  r.at = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  r.build = state.build;
  return r;
}

void log_panic(const CrashReport& report) {
  log(Level::Error, kPanicTarget, kPanicMessage,
      {{"class", std::string(diag::exception_type(report.class_))},
       {"location", report.location.value_or(std::string(kNoPanicLocation))}});
}

rt::FaultHook make_crash_hook(CrashHookState state, rt::FaultHook previous) {
  return [state = std::move(state), previous = std::move(previous)](const rt::FaultInfo& fault) {
    const CrashReport report = crash_report_of(state, fault);
    (void)append_crash_record(state.folder, report);
    // Whatever became of the record, the log says that a task panicked, and
    // where: the class and the place, which name nobody; never the message.
    log_panic(report);
    if (previous) {
      previous(fault);
    } else {
      std::fprintf(stderr, "a background task panicked: class %.*s at %s in thread %s\n",
                   static_cast<int>(fault.fault_class.size()), fault.fault_class.data(),
                   fault.location ? fault.location->c_str() : "an unknown place", fault.thread.c_str());
    }
  };
}

// ---- real crashes ----------------------------------------------------------------------------

namespace {

// Everything the signal path needs, made before any crash.
char g_crash_path[4096];
char g_line_head[1024];   // up to the thread's name
char g_line_middle[256];  // from the thread's name to the time
char g_line_tail[256];    // after the time
std::atomic<bool> g_recorded{false};
std::atomic<bool> g_installed{false};
CrashHookState* g_state = nullptr;

std::size_t copy_text(char* out, std::size_t at, std::size_t cap, const char* s) {
  while (*s && at + 1 < cap) out[at++] = *s++;
  return at;
}

void write_minimal_record() {
  char line[2048];
  std::size_t n = 0;
  n = copy_text(line, n, sizeof line, g_line_head);
  char name[32] = "main";
  if (::syscall(SYS_gettid) != ::getpid()) {
    char raw[17] = {0};
    if (::prctl(PR_GET_NAME, raw, 0, 0, 0) != 0 || raw[0] == 0) {
      std::memcpy(name, "unnamed", 8);
    } else {
      std::size_t i = 0;
      for (; raw[i] && i < 16; ++i) {
        char c = raw[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        name[i] = plain ? c : '_';
      }
      name[i] = 0;
    }
  }
  n = copy_text(line, n, sizeof line, name);
  n = copy_text(line, n, sizeof line, g_line_middle);
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long ms =
      static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + static_cast<unsigned long long>(ts.tv_nsec / 1000000);
  char digits[24];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + ms % 10);
    ms /= 10;
  } while (ms && d < 23);
  while (d > 0 && n + 1 < sizeof line) line[n++] = digits[--d];
  n = copy_text(line, n, sizeof line, g_line_tail);
  int fd = open_crash_file(g_crash_path);
  const bool kept = fd < 0;
  if (kept) fd = g_crash_fd;
  if (fd < 0) return;
  ssize_t w = ::write(fd, line, n);
  (void)w;
  if (!kept) ::close(fd);
}

void on_fatal_signal(int sig) {
  if (!g_recorded.exchange(true)) write_minimal_record();
  // SA_RESETHAND put the default action back: the re-raised signal ends the
  // process once this handler returns (a faulting instruction faults again).
  ::raise(sig);
}

void on_terminate() {
  if (!g_recorded.exchange(true) && g_state) {
    rt::FaultInfo info;
    std::exception_ptr e = std::current_exception();
    info.fault_class = rt::classify_fault(e);
    info.thread = rt::current_thread_name();
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const rt::Bug& b) {
        info.location = rt::format_location(b.where());
      } catch (...) {
      }
    }
    (void)append_crash_record(g_state->folder, crash_report_of(*g_state, info));
  }
  std::abort();
}

void prepare_minimal_line(const CrashHookState& state) {
  CrashReport r;
  r.version = state.version;
  r.os = state.os;
  r.arch = state.arch;
  r.class_ = PanicClass::Unclassified;
  r.thread = "@THREAD@";
  r.at = 0;
  r.build = state.build;
  const std::string line = crash_line(r);
  const std::size_t t = line.find("@THREAD@");
  const std::size_t a = line.find("\"at\":\"0\"");
  if (t == std::string::npos || a == std::string::npos) return;
  const std::size_t digit = a + 6;
  const std::string head = line.substr(0, t);
  const std::string middle = line.substr(t + 8, digit - (t + 8));
  const std::string tail = line.substr(digit + 1);
  if (head.size() >= sizeof g_line_head || middle.size() >= sizeof g_line_middle || tail.size() >= sizeof g_line_tail)
    return;
  std::memcpy(g_line_head, head.c_str(), head.size() + 1);
  std::memcpy(g_line_middle, middle.c_str(), middle.size() + 1);
  std::memcpy(g_line_tail, tail.c_str(), tail.size() + 1);
}

}  // namespace

void install_crash_handlers(const CrashHookState& state) {
  if (g_installed.exchange(true)) return;
  g_state = new CrashHookState(state);  // lives as long as the process
  const std::string path = (state.folder / std::string(kCrashFileName)).string();
  if (path.size() < sizeof g_crash_path) std::memcpy(g_crash_path, path.c_str(), path.size() + 1);
  const std::string folder = state.folder.string();
  if (folder.size() < sizeof g_crash_folder && path.size() < sizeof g_crash_path) {
    std::memcpy(g_crash_folder, folder.c_str(), folder.size() + 1);
    g_crash_fd = open_crash_file(g_crash_path);
  }
  prepare_minimal_line(state);

  rt::FaultHook previous = rt::set_fault_hook({});
  rt::set_fault_hook(make_crash_hook(state, std::move(previous)));
  std::set_terminate(on_terminate);

  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace qv::lifecycle
