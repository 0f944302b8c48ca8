#include "connection.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/task.h"

namespace qv::brokers::rabbit {

boost::asio::awaitable<void> keep_link(rt::Runtime& runtime, std::shared_ptr<LinkState> state, rt::Clock& clock,
                                       std::chrono::seconds interval, rt::CancelSignal stop) {
  for (;;) {
    if (!co_await clock.sleep_for(interval, stop)) co_return;
    // A get in progress services the link itself; the keeper does not queue
    // behind it.
    auto guard = state->lock.try_lock();
    if (!guard) continue;
    if (!state->link) co_return;
    if (!state->link->is_open()) continue;
    // The job holds the lock itself: were this await abandoned, the link
    // would still not be touched by two threads at once.
    auto job = [state, held = std::move(*guard)]() mutable {
      auto lock = std::move(held);  // let go as the job returns
      state->link->service();
    };
    (void)co_await rt::run_blocking(runtime, std::move(job));
  }
}

}  // namespace qv::brokers::rabbit
