// Crash records: every fault a task boundary reports, and every real crash
// (an uncaught exception reaching std::terminate, a fatal signal), appends one
// line to "crashes.jsonl" in the log folder. A record holds the version, the
// real operating system and architecture, the place, the class, the thread and
// the time; never the fault's message.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "qv/core/crash.h"
#include "qv/runtime/fault.h"

namespace qv::lifecycle {

struct CrashHookState {
  std::string version;
  std::string os;    // "linux"
  std::string arch;  // "x86_64", "aarch64", ...
  std::string build = std::string(kDevelopmentBuild);
  std::filesystem::path folder;  // the log folder
};

// The operating system and processor this program runs on (uname).
std::string running_os();
std::string running_arch();

// Appends one record to the crash file (created 0600 when missing). Answers
// whether the line was written whole.
bool append_crash_record(const std::filesystem::path& folder, const CrashReport& report);

// The record of one reported fault, stamped now.
CrashReport crash_report_of(const CrashHookState& state, const rt::FaultInfo& fault);

// The log record of a panic: an error under kPanicTarget with kPanicMessage
// and the fields class (the variant's name, "OptionUnwrap") and location
// (kNoPanicLocation when the fault carries no place).
inline constexpr std::string_view kPanicTarget = "quorvantel_diag::crash";
inline constexpr std::string_view kPanicMessage = "panic in quorvantel";
inline constexpr std::string_view kNoPanicLocation = "unknown";
void log_panic(const CrashReport& report);

// The fault hook: writes the record, logs the panic (log_panic), then hands
// the fault to `previous` (the runtime's default words on standard error
// when empty).
rt::FaultHook make_crash_hook(CrashHookState state, rt::FaultHook previous);

// Installs the fault hook, a terminate handler and handlers of the fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on an alternate stack.
// The signal path writes a minimal record with async-signal-safe calls only,
// then lets the signal take its default course. Once per process.
void install_crash_handlers(const CrashHookState& state);

}  // namespace qv::lifecycle
