// Setup: opens the local store (migrating it, with the copy before), loads
// the settings, selects the secret store and makes every shared service
// object, in order. Only a failure of the store stops the start; the
// settings, the build-time values and the secret store fall back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/commands/app_state.h"
#include "qv/core/result.h"
#include "qv/core/workspace.h"
#include "qv/diag/crash_delivery.h"
#include "qv/driver/driver.h"
#include "qv/lifecycle/exit.h"
#include "qv/lifecycle/logging.h"
#include "qv/secrets/secrets.h"
#include "qv/session/session.h"
#include "qv/session/ssh_tunnels.h"
#include "qv/store/store.h"

namespace qv::shell {
class ChosenFiles;
}
namespace qv::catalog {
class CatalogCache;
}
namespace qv::serve {
class Sharing;
}

namespace qv::lifecycle {

inline constexpr const char* kVersion = "0.1.0";

enum class StartFailureKind : std::uint8_t { Window, LocalDatabase };
struct StartFailure {
  std::string message;
  StartFailureKind kind = StartFailureKind::LocalDatabase;
};

// The values fixed when the program is built (each may be empty).
struct BuildValues {
  std::string crash_report_address;
  std::string usage_key;
  std::string update_manifest_address;
  std::string update_public_key;  // base64 of a minisign public-key file
  std::string usage_url_eu;       // the usage service's address for keys of region EU
  std::string usage_url_us;       // ... and for every other key
  // Test builds: a PEM bundle the telemetry and update clients trust
  // instead of the system's.
  std::optional<std::string> ca_file;
};
// The build's values; a test build takes each from its QUORVANTEL_TEST_
// variable when that is set.
BuildValues build_values();
// The usage key trimmed, or none when that leaves nothing.
std::optional<std::string> usage_key_of(const BuildValues& b);

// Where crash reports go, read from the crash-report address.
using CrashTarget = diag::CrashTarget;
std::optional<CrashTarget> parse_crash_address(std::string_view text);
// Whether an update-manifest address is usable: an absolute http(s) address.
bool usable_update_address(std::string_view text);

// Every shared service object of the running program.
struct Services {
  std::shared_ptr<LogStatusHandle> log_status;
  std::filesystem::path log_folder;
  std::filesystem::path config_folder;
  store::StoreHandle store;
  std::shared_ptr<secrets::SecretsHandle> secrets;
  commands::ExitGuard exit_guard;
  shell::ChosenFiles* chosen = nullptr;  // owned by the shell
  std::shared_ptr<catalog::CatalogCache> catalog;
  session::Registry sessions;
  std::shared_ptr<qv::brokers::BrokerRegistry> brokers;
  std::shared_ptr<serve::Sharing> sharing;  // the sharing server
  std::shared_ptr<commands::TelemetryState> telemetry;
  std::shared_ptr<commands::UpdateState> updates;
  AppInfo app_info;
  BuildValues build;
  // Starts the orderly exit without waiting (install_update uses it).
  std::function<void()> start_exit;

  commands::SettingsHolders settings_holders() const { return {sessions, secrets, telemetry}; }
};

struct SetupInputs {
  rt::Runtime* runtime = nullptr;
  std::filesystem::path data_folder;
  std::filesystem::path config_folder;
  std::string version = kVersion;
  std::shared_ptr<LogStatusHandle> log_status;
  std::filesystem::path log_folder;
  shell::ChosenFiles* chosen = nullptr;
  BuildValues build;
  // Starts the orderly exit without waiting (install_update uses it).
  std::function<void()> start_exit;
  // Test seams.
  rt::Clock* clock = nullptr;
  std::shared_ptr<const driver::DriverRegistry> drivers;  // every built driver when null
  secrets::SecretsHandle::Options secrets_options;
};

// How the program's one SSH tunnel opener is made: the agent named by
// SSH_AUTH_SOCK when the program starts, the user's known_hosts, the
// tunnel library's deadline. The vault's secrets and the store's host-key
// pins are read by the session layer for each opening and handed in.
session::SshTunnelOptions ssh_tunnel_options();

// The drivers this build carries.
std::shared_ptr<const driver::DriverRegistry> built_drivers(rt::Runtime& runtime);
// The broker back ends this build carries; a kind without one refuses to open.
std::shared_ptr<const qv::brokers::BrokerDriverTable> built_broker_drivers(rt::Runtime& runtime);

Result<Services, StartFailure> setup_app(SetupInputs in);

// The quiet update check's gate.
enum class QuietCheckDecision : std::uint8_t { AskNow, SwitchedOff, AskedRecently };
inline constexpr const char* kUpdateCheckedKey = "update_checked_at";
inline constexpr std::uint64_t kDayMs = 86'400'000;
// Blocking (the store). Never fails.
QuietCheckDecision decide_quiet_check(store::Store& store, const std::filesystem::path& config_folder,
                                      std::uint64_t now_ms);
// "+"? digits, at most 18446744073709551615; anything else is none.
std::optional<std::uint64_t> parse_check_time(std::string_view text);

}  // namespace qv::lifecycle
