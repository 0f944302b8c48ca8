// Small helpers the connection, project, history, edit and transaction
// commands share: running store and vault work on the blocking pool,
// broadcasting without letting a shell fault escape, and the argument
// refusal as an answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qv/commands/dispatcher.h"
#include "qv/core/error.h"
#include "qv/core/json.h"
#include "qv/runtime/task.h"
#include "qv/shell/command_sink.h"

namespace qv::commands::detail {

// fn() answers Result<T, AppError>; a worker that ends badly answers
// "a background task panicked" / "a background task was cancelled".
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> blocking(rt::Runtime& runtime, F fn) {
  auto waiting = rt::run_blocking(runtime, std::move(fn));
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return err(AppError::internal(std::string(outcome.error().text())));
  co_return std::move(*outcome);
}

// Broadcasts to every window; a fault of the shell answers Internal with its text.
inline Result<void, AppError> broadcast(shell::EventSink& events, std::string_view event, const Json& payload) {
  try {
    events.emit(event, payload);
  } catch (const std::exception& e) {
    return err(AppError::internal(e.what()));
  } catch (...) {
    return err(AppError::internal("the windows could not be told"));
  }
  return {};
}

}  // namespace qv::commands::detail
