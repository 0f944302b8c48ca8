// Leaving the program in order: which sessions would lose work (at_risk), the
// exit routine that a close of the main window starts, closing every session
// and broker connection within its bounds, and the two lifelong tasks (the
// exit watcher on the exit gate, and the session ticker that closes idle
// sessions once a minute).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv/brokers/registry.h"
#include "qv/commands/app_state.h"
#include "qv/core/json.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/clock.h"
#include "qv/session/session.h"

namespace qv::lifecycle {

inline constexpr auto kAtRiskWait = std::chrono::seconds(2);
inline constexpr auto kClosingLimit = std::chrono::seconds(5);
inline constexpr auto kTickerPeriod = std::chrono::seconds(60);
// How long an exit nobody can refuse waits for the pages' last console copies.
inline constexpr auto kFlushLimit = std::chrono::seconds(2);

// What the exit side needs of the program.
struct ExitDeps {
  rt::Runtime* runtime = nullptr;
  session::Registry sessions;                            // may be null
  std::shared_ptr<qv::brokers::BrokerRegistry> brokers;  // may be null
  std::shared_ptr<commands::UpdateState> updates;        // may be null
  std::shared_ptr<commands::UnsavedCounts> unsaved;
  rt::Clock* clock = nullptr;  // the system clock when null
  std::chrono::steady_clock::duration closing_limit = kClosingLimit;
  std::chrono::steady_clock::duration flush_limit = kFlushLimit;
  // Broadcasts an event; false when it could not be sent.
  std::function<bool(std::string_view event, const Json& payload)> emit;
  // Whether a window with the label stands.
  std::function<bool(std::string_view label)> window_exists;
  // Ends the event loop with the status.
  std::function<void(int status)> request_exit;
  // The install step of the exit: the launcher to start again when a
  // package was (or failed to be) installed, none for a plain exit.
  std::function<std::optional<std::filesystem::path>(commands::UpdateState&)> install;
  // Starts the program at the launcher in place of this one.
  std::function<void(const std::filesystem::path& launcher)> restart;
};

// The sessions whose work would be lost: a begun request while the
// connection is held, no answer within 2 seconds, a transaction Open or
// Failed, or Unknown on a connection with transactions.
boost::asio::awaitable<Result<std::vector<SessionInfo>, AppError>> at_risk(session::Registry sessions,
                                                                           rt::Clock& clock);

struct ClosingCounts {
  std::uint64_t closed = 0;    // sessions closed in time
  std::uint64_t detached = 0;  // broker connections closed in time
};

// Closes every session and broker connection side by side, each side within
// the closing limit, logs the counts, runs the install step and then either
// restarts at the launcher it names or asks for the exit with status 0.
boost::asio::awaitable<ClosingCounts> close_every_connection(ExitDeps deps);

// The exit routine: asks at_risk and the unsaved count; broadcasts
// "exit-blocked" with the sessions at risk when anything is, or closes
// everything when nothing is (or nobody can be asked).
boost::asio::awaitable<void> exit_routine(ExitDeps deps);

// What a close request of the main window does (on the event loop, without
// waiting): clears the install-on-exit flag and starts the exit routine.
void on_main_close(const ExitDeps& deps);

// An exit that cannot be refused (SIGTERM, SIGINT): when a page holds
// unsaved work, broadcasts "exit-flush" and waits, within the flush limit,
// until every such page has handed its console's last copy over or gone;
// then closes everything as close_every_connection does.
boost::asio::awaitable<ClosingCounts> stop_routine(ExitDeps deps);

// Waits for the exit gate, then closes everything without asking again.
boost::asio::awaitable<void> exit_watcher(rt::CancelSignal gate, ExitDeps deps);

// Once a minute (60 s after each tick's work) closes the sessions idle for at
// least idleDisconnectMinutes unless at_risk names them; after a tick that
// closed any, drops their catalogue entries and broadcasts
// "sessions-changed" once. Ends when `stop` fires.
boost::asio::awaitable<void> session_ticker(session::Registry sessions, std::shared_ptr<session::CatalogForget> catalog,
                                            std::function<bool(std::string_view, const Json&)> emit,
                                            rt::CancelSignal stop = rt::CancelSignal::none());
// One tick's work (steps after the wait); answers the ids it closed.
boost::asio::awaitable<std::vector<std::string>> ticker_tick(session::Registry sessions,
                                                             std::shared_ptr<session::CatalogForget> catalog,
                                                             std::function<bool(std::string_view, const Json&)> emit);

}  // namespace qv::lifecycle
