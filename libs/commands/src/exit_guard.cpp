#include "qv/commands/exit_guard.h"

#include "qv/commands/dispatcher.h"
#include "qv/runtime/task.h"

namespace qv::commands {
namespace {

Answer task_failed(const rt::TaskError& e) { return answer_error(AppError::internal(std::string(e.text()))); }

}  // namespace

void register_exit_guard(Dispatcher& d, rt::Runtime& runtime, ExitGuard guard) {
  d.on_async("mark_unsaved", [&runtime, held = guard.held](Call& c) -> boost::asio::awaitable<Answer> {
    auto count = c.arg<std::uint32_t>("count");
    if (!count) co_return Answer::refused(count.error());
    auto job = [held, n = *count] { held->store(n); };
    auto done = co_await rt::run_blocking(runtime, std::move(job));
    if (!done) co_return task_failed(done.error());
    co_return Answer::ok(Json());
  });
  d.on_async("confirm_exit", [&runtime, gate = guard.gate](Call&) -> boost::asio::awaitable<Answer> {
    // The answer goes back before anything closes: the window is about to go.
    auto job = [gate] { gate.cancel(); };
    auto done = co_await rt::run_blocking(runtime, std::move(job));
    if (!done) co_return task_failed(done.error());
    co_return Answer::ok(Json());
  });
}

}  // namespace qv::commands
