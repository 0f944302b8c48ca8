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

#include "qv/core/settings.h"
#include "qv/runtime/cancel.h"
#include "qv/session/session.h"

namespace qv::store {
class Store;
}
namespace qv::secrets {
class SecretsHandle;
}

namespace qv::commands {

// What the exit guard commands touch: the number of unsaved documents the
// interface reported last, and the exit gate (raised once the person chose to
// leave; it stays raised).
struct ExitGuard {
  std::shared_ptr<std::atomic<std::uint32_t>> held = std::make_shared<std::atomic<std::uint32_t>>(0);
  rt::CancelSignal gate;
};

// Crash reports and usage counts: what the build can send, and what the
// settings allow. A switch that is off drops what was queued for it.
class TelemetryState {
 public:
  TelemetryState(bool reports_possible, bool counts_possible)
      : reports_possible_(reports_possible), counts_possible_(counts_possible) {}
  bool reports_possible() const { return reports_possible_; }
  bool counts_possible() const { return counts_possible_; }
  bool reports_on() const { return reports_on_.load(); }
  bool counts_on() const { return counts_on_.load(); }
  Language language() const { return language_.load(); }
  // Puts crashReports, usageCounts (null counts as off) and language in force.
  void apply(const Settings& s);
  std::uint64_t queued_counts() const;
  void queue_count();

 private:
  bool reports_possible_;
  bool counts_possible_;
  std::atomic<bool> reports_on_{false};
  std::atomic<bool> counts_on_{false};
  std::atomic<Language> language_{Language::En};
  mutable std::mutex m_;
  std::uint64_t queued_counts_ = 0;
};

// The update state: the store for the quiet check's gate, and the
// install-on-exit flag that a close of the main window clears. Downloaded
// releases are held here once the updater exists.
struct UpdateState {
  explicit UpdateState(std::shared_ptr<store::Store> s) : store(std::move(s)) {}
  std::shared_ptr<store::Store> store;
  std::atomic<bool> install_on_exit{false};
};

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
