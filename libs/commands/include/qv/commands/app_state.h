// Service objects of the running program that commands share with the
// start-up code: the exit guard's two values, the telemetry switches, the
// update state, and the one place where the settings are put in force on the
// objects that hold them (at start, and after each save or import).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv/commands/console_copies.h"
#include "qv/commands/unsaved.h"
#include "qv/core/settings.h"
#include "qv/diag/telemetry_state.h"
#include "qv/diag/update_slots.h"
#include "qv/runtime/cancel.h"
#include "qv/session/session.h"

namespace qv::store {
class Store;
}
namespace qv::secrets {
class SecretsHandle;
}
namespace qv::shell {
class ChosenFiles;
}

namespace qv::commands {

// What the exit guard commands touch: the number of unsaved documents each
// page reported last, and the exit gate (raised once the person chose to
// leave; it stays raised).
struct ExitGuard {
  std::shared_ptr<UnsavedCounts> held = std::make_shared<UnsavedCounts>();
  rt::CancelSignal gate;
  // The consoles' recovery copies; none where nothing is kept (some tests).
  std::shared_ptr<ConsoleCopies> copies;
  // A copy's file is one the person chose in the program's dialogs: it is let
  // back in when the copy is taken, so the console reads that file again.
  shell::ChosenFiles* chosen = nullptr;
};

// The telemetry switches and queues, and the update state: the
// diagnostics library's, shared with the start-up code and the exit.
using TelemetryState = diag::TelemetryState;
using UpdateState = diag::UpdateSlots;

// The holders of values taken from the settings.
struct SettingsHolders {
  session::Registry sessions;
  std::shared_ptr<const secrets::SecretsHandle> secrets;
  std::shared_ptr<TelemetryState> telemetry;
};

// Puts the settings in force on every holder that is present: the session
// registry's four values, the vault's idle relock interval, the telemetry
// switches. secretStore is not among them: it takes effect at the next start.
// Never fails.
void apply_settings(const SettingsHolders& holders, const Settings& settings);

}  // namespace qv::commands
