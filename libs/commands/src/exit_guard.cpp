#include "qv/commands/exit_guard.h"

#include "qv/commands/dispatcher.h"
#include "qv/runtime/task.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace qv::commands {
namespace {

Answer task_failed(const rt::TaskError& e) { return answer_error(AppError::internal(std::string(e.text()))); }

}  // namespace

void register_exit_guard(Dispatcher& d, rt::Runtime& runtime, ExitGuard guard) {
  d.on_async("mark_unsaved", [&runtime, held = guard.held](Call& c) -> boost::asio::awaitable<Answer> {
    auto count = c.arg<std::uint32_t>("count");
    if (!count) co_return Answer::refused(count.error());
    auto job = [held, page = c.connection(), n = *count] { held->set(page, n); };
    auto done = co_await rt::run_blocking(runtime, std::move(job));
    if (!done) co_return task_failed(done.error());
    co_return Answer::ok(Json());
  });
  // A closed tab's work is the browser's to ask about, not the program's.
  d.on_connection_closed([held = guard.held](std::uint64_t page) { held->drop(page); });
  d.on_async("confirm_exit", [gate = guard.gate](Call&) -> boost::asio::awaitable<Answer> {
    // The answer goes back before anything closes: the window is about to go.
    // The gate opens in a step queued behind this one on the call's strand,
    // which hands the answer to the window before it takes the next step;
    // opening it here would let the exit race the answer out of the socket.
    auto strand = co_await boost::asio::this_coro::executor;
    boost::asio::post(strand, [gate] { gate.cancel(); });
    co_return Answer::ok(Json());
  });
}

}  // namespace qv::commands
