// The diagnostics commands: the log's status and folder, the crash list and
// its clearing, the telemetry notes (commands used, parts of the window that
// failed to draw), problem reports in the person's mail program, client
// libraries found on this machine, and the three update commands.
//
// Nothing answered carries a path of the machine: a file name at most, and
// a failure that concerns a folder or a process ends with its kind's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv/commands/dispatcher.h"
#include "qv/core/workspace.h"
#include "qv/diag/foreign_library.h"
#include "qv/diag/telemetry_state.h"
#include "qv/diag/update_slots.h"
#include "qv/diag/updater.h"

namespace qv::http {
class Client;
}

namespace qv::commands {

struct DiagServices {
  rt::Runtime* runtime = nullptr;
  std::function<LogStatus()> log_status;  // today's file and why the log is not what it should be
  // The folder the log file is written in; none when no file sink opened.
  std::function<std::optional<std::filesystem::path>()> log_folder;
  std::filesystem::path crash_folder;  // where "crashes.jsonl" lies
  std::shared_ptr<diag::TelemetryState> usage;
  std::shared_ptr<diag::UpdateSlots> updates;
  std::string report_address;
  // The updater's settings; an empty address means the build has none.
  diag::UpdaterConfig updater;
  std::optional<std::string> ca_file;  // test builds: the CA file trusted instead of the system's
  // The quiet check's gate (blocking): whether to ask now, having recorded the time.
  std::function<bool(std::uint64_t now_ms)> quiet_check_due;
  // Starts the orderly exit without waiting for it.
  std::function<void()> start_exit;
  // Where to look for client libraries (this process's search when empty).
  std::function<diag::LibrarySearch()> library_search;
  rt::Clock* clock = nullptr;  // the system clock when null
};

void register_diag(Dispatcher& d, DiagServices services);

// The check time's record (blocking); a failed write is logged, never told.
void note_update_check_time(store::Store& store, std::uint64_t now_ms);

}  // namespace qv::commands
