// A commit whose answer the connection lost, when nothing could tell whether
// it landed: the history keeps its statements "pending", and the next start
// must not settle them as rolled back (the person would run the work again).
// Both roads of a commit meet it: the Commit button (run_transaction) and a
// commit typed in the console (execute_query).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv/core/ascii_case.h"
#include "qv/core/error.h"
#include "qv/driver/messages.h"
#include "qv/session/session.h"
#include "qv/store/blocking.h"
#include "qv/store/log.h"
#include "qv/store/projects.h"

namespace qv::commands::detail {

// The saved connection a session runs on, or none when the session is gone.
// Asked before the statement: a session whose connection was lost may have
// left the registry by the time its answer comes.
inline std::optional<std::string> connection_of(session::SessionRegistry& sessions, const std::string& session_id) {
  auto guard = sessions.lock_sessions();
  if (!guard) return std::nullopt;
  auto it = (*guard)->find(session_id);
  if (it == (*guard)->end()) return std::nullopt;
  return it->second.info.connection_id.value;
}

inline bool commit_fate_unknown(const AppError& e) {
  const auto* lost = std::get_if<AppError::Connection>(&e.value);
  return lost && lost->message == driver::msg::kCommitFateUnknown;
}

// What the server said of a commit whose answer the connection lost, as the
// word every window is told of an end: none when nothing could say, or when
// the failure was no lost commit.
inline std::optional<std::string_view> lost_commit_outcome(const AppError& e) {
  const auto* lost = std::get_if<AppError::Connection>(&e.value);
  if (!lost) return std::nullopt;
  if (lost->message == driver::msg::kCommitLandedConnectionLost) return "executed";
  if (lost->message == driver::msg::kCommitAbortedConnectionLost || lost->message == driver::msg::kCommitWroteNothing)
    return "rolledBack";
  return std::nullopt;
}

// Whether a statement hands its transaction to the server to keep, for a
// commit or rollback by name later (PostgreSQL's prepare transaction, XA's
// prepare): its statements were neither committed nor rolled back.
inline bool prepares_transaction(std::string_view sql) {
  auto word = [&sql](std::size_t& i) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::size_t j = i;
    while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
    const std::string w = qv::text::ascii_lower(sql.substr(i, j - i));
    i = j;
    return w;
  };
  std::size_t i = 0;
  const std::string first = word(i);
  const std::string second = word(i);
  return (first == "prepare" && second == "transaction") || (first == "xa" && second == "prepare");
}

// Keeps the connection's open transactions out of the start-up settle. The
// person has been told the commit's fate is unknown either way (or the
// transaction was prepared), so a store that cannot be written is logged,
// not answered.
inline boost::asio::awaitable<void> keep_unknown_commit_open(
    rt::Runtime& runtime, store::StoreHandle store, std::string connection_id,
    std::string_view why = "a commit's fate is unknown, but the history could not keep it open") {
  auto job = [id = std::move(connection_id)](store::Store& s) { return store::keep_unknown_commits_open(s, id); };
  auto kept = co_await store::on_store(runtime, std::move(store), std::move(job));
  if (!kept)
    store::log_event(store::LogEvent{store::LogLevel::Warn,
                                     "quorvantel_commands::history",
                                     std::string(why),
                                     {{"error", store::error_message(kept.error())}}});
}

}  // namespace qv::commands::detail
