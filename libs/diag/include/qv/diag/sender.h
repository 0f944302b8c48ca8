// The telemetry sender: one task from start-up to the end of the program,
// in cycles. Each cycle takes what the telemetry state queued, sends the
// crash records not yet sent and the window faults (when a crash target
// exists), then "app_started" and the commands used (when a usage key
// exists and the person agreed), one request at a time; then waits 60
// seconds or until the settings change.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qv/core/workspace.h"
#include "qv/diag/crash_delivery.h"
#include "qv/diag/telemetry_state.h"
#include "qv/runtime/cancel.h"

namespace qv::http {
class Client;
}
namespace qv::rt {
class Runtime;
class Clock;
}  // namespace qv::rt

namespace qv::diag {

inline constexpr auto kSenderPeriod = std::chrono::seconds(60);

struct SenderInputs {
  rt::Runtime* runtime = nullptr;
  rt::Clock* clock = nullptr;  // the system clock when null
  std::shared_ptr<TelemetryState> state;
  std::filesystem::path log_folder;
  AppInfo info;
  std::optional<std::string> usage_key;  // trimmed; none when empty
  std::string usage_endpoint;            // the regional address for the key
  std::optional<CrashTarget> target;
  std::optional<std::string> ca_file;  // test builds: trusted instead of the system's bundle
  rt::CancelSignal stop;               // tests end the task with it; the program never does
};

// What the task keeps for its whole life.
struct SenderContext {
  SenderInputs in;
  std::shared_ptr<http::Client> client;
  std::string session_id;
};

// The task's first step: the client (TLS verified against the system's
// bundle, or the test CA file) and the session id. None, after the "client"
// warning, when the client cannot be built.
std::optional<SenderContext> start_sender(SenderInputs in);

// One cycle (without its wait).
boost::asio::awaitable<void> sender_cycle(SenderContext& ctx);

// The whole task.
boost::asio::awaitable<void> usage_sender(SenderInputs in);

}  // namespace qv::diag
