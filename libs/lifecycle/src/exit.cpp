#include "qv/lifecycle/exit.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <set>

#include "qv/core/describe.h"
#include "qv/lifecycle/logging.h"
#include "qv/runtime/runtime.h"

namespace qv::lifecycle {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

rt::Clock& clock_of(const ExitDeps& d) {
  if (d.clock) return *d.clock;
  if (d.sessions) return d.sessions->clock();
  return rt::system_clock();
}

bool at_risk_by_state(const Result<driver::TxStatus, AppError>& st, const SessionInfo& info) {
  if (!st.ok()) return false;  // a failing question does not hold the exit
  switch (st->state) {
    case driver::TxState::Open:
    case driver::TxState::Failed: return true;
    case driver::TxState::Unknown: return info.capabilities.transactions;
    case driver::TxState::Idle: return false;
  }
  return false;
}

using CloseOne = std::function<awaitable<Result<void, AppError>>(std::string)>;

struct SideState {
  std::atomic<std::uint64_t> closed{0};
  std::atomic<std::size_t> remaining{0};
  rt::CancelSignal all_done;
};

awaitable<void> close_counted(std::shared_ptr<SideState> side, CloseOne close_one, std::string id) {
  auto r = co_await close_one(std::move(id));
  if (r.ok()) side->closed.fetch_add(1);
  if (side->remaining.fetch_sub(1) == 1) side->all_done.cancel();
}

// Starts every closing at once and waits for all of them or the limit; the
// closings still under way then are cancelled where they stand.
awaitable<std::uint64_t> close_side(rt::Runtime& runtime, rt::Clock& clock, std::chrono::steady_clock::duration limit,
                                    std::vector<std::string> ids, CloseOne close_one) {
  if (ids.empty()) co_return 0;
  auto side = std::make_shared<SideState>();
  side->remaining = ids.size();
  rt::CancelSignal abandon;
  for (auto& id : ids) rt::spawn(runtime, close_counted(side, close_one, std::move(id)), abandon);
  (void)co_await (side->all_done.wait() || clock.sleep_for(limit));
  const std::uint64_t closed = side->closed.load();
  abandon.cancel();
  co_return closed;
}

Json exit_blocked_payload(const std::vector<SessionInfo>& list) {
  Json payload = Json::array();
  for (const auto& s : list) payload.push_back(to_json(s));
  return payload;
}

}  // namespace

awaitable<Result<std::vector<SessionInfo>, AppError>> at_risk(session::Registry sessions, rt::Clock& clock) {
  struct Copy {
    SessionInfo info;
    session::SharedHandle work;
  };
  std::vector<Copy> copies;
  {
    auto g = sessions->lock_sessions();
    if (!g.ok()) co_return err(g.error());
    for (auto& [id, entry] : **g) copies.push_back({entry.info, entry.work_handle});
  }
  std::vector<SessionInfo> out;
  for (auto& c : copies) {
    if (!c.work || !c.work->conn) continue;
    // A statement the person stopped that the server still runs: leaving
    // ends it, and with it any transaction it runs in.
    if (c.work->left()) {
      out.push_back(c.info);
      continue;
    }
    std::optional<rt::AsyncMutex::Guard> guard = c.work->lock.try_lock();
    rt::Clock::SteadyTime deadline;
    if (!guard) {
      auto busy = sessions->session_is_busy(c.info.id.value);
      if (!busy.ok()) co_return err(busy.error());
      if (*busy) {
        out.push_back(c.info);
        continue;
      }
      deadline = clock.steady_now() + kAtRiskWait;
      auto raced = co_await (c.work->lock.lock() || clock.sleep_until(deadline));
      if (raced.index() == 1 || !std::get<0>(raced).ok()) {
        out.push_back(c.info);
        continue;
      }
      guard.emplace(std::move(std::get<0>(raced)).value());
    } else {
      deadline = clock.steady_now() + kAtRiskWait;
    }
    auto asked = co_await (c.work->conn->transaction_state() || clock.sleep_until(deadline));
    if (asked.index() == 1) {
      out.push_back(c.info);
      continue;
    }
    if (at_risk_by_state(std::get<0>(asked), c.info)) out.push_back(c.info);
  }
  co_return out;
}

awaitable<ClosingCounts> close_every_connection(ExitDeps deps) {
  rt::Clock& clock = clock_of(deps);
  rt::Runtime& runtime = *deps.runtime;
  auto sessions_side = [&]() -> awaitable<std::uint64_t> {
    if (!deps.sessions) co_return 0;
    std::vector<std::string> ids;
    {
      auto g = deps.sessions->lock_sessions();
      if (!g.ok()) co_return 0;
      for (auto& [id, entry] : **g) ids.push_back(id);
    }
    session::Registry reg = deps.sessions;
    CloseOne one = [reg](std::string id) { return session::close_sessions(reg, std::move(id)); };
    co_return co_await close_side(runtime, clock, deps.closing_limit, std::move(ids), std::move(one));
  };
  auto brokers_side = [&]() -> awaitable<std::uint64_t> {
    if (!deps.brokers) co_return 0;
    auto ids = deps.brokers->open_ids();
    if (!ids.ok()) co_return 0;
    auto brokers = deps.brokers;
    CloseOne one = [brokers](std::string id) { return brokers->close_broker_connection(std::move(id)); };
    co_return co_await close_side(runtime, clock, deps.closing_limit, std::move(ids).value(), std::move(one));
  };
  auto [closed, detached] = co_await (sessions_side() && brokers_side());
  log(Level::Info, "quorvantel", "closing every connection before the window goes",
      {{"closed", std::to_string(closed)}, {"detached", std::to_string(detached)}});
  // A package that install_update kept is installed only now, with every
  // connection closed; the flag is taken back either way.
  std::optional<std::filesystem::path> launcher;
  if (deps.updates) {
    if (deps.install) launcher = deps.install(*deps.updates);
    else (void)deps.updates->install_at_exit.exchange(false);
  }
  if (launcher && deps.restart) deps.restart(*launcher);
  else if (deps.request_exit) deps.request_exit(0);
  co_return ClosingCounts{closed, detached};
}

awaitable<void> exit_routine(ExitDeps deps) {
  std::vector<SessionInfo> list;
  if (deps.sessions) {
    auto r = co_await at_risk(deps.sessions, clock_of(deps));
    if (r.ok()) list = std::move(r).value();
  }
  const std::uint32_t unsaved = deps.unsaved ? deps.unsaved->total() : 0;
  if (!list.empty() || unsaved != 0) {
    if (deps.window_exists && deps.window_exists("main") && deps.emit &&
        deps.emit("exit-blocked", exit_blocked_payload(list)))
      co_return;
  }
  co_await close_every_connection(std::move(deps));
}

awaitable<ClosingCounts> stop_routine(ExitDeps deps) {
  if (deps.unsaved && deps.emit) {
    rt::CancelSignal flushed = deps.unsaved->begin_flush();
    if (!flushed.is_cancelled() && deps.emit("exit-flush", Json())) {
      auto raced = co_await (flushed.wait() || clock_of(deps).sleep_for(deps.flush_limit));
      const bool all = raced.index() == 0;
      log(Level::Info, "quorvantel",
          all ? "every page handed its unsaved work over before the exit"
              : "a page did not hand its unsaved work over in time");
    }
  }
  co_return co_await close_every_connection(std::move(deps));
}

void on_main_close(const ExitDeps& deps) {
  if (deps.updates) deps.updates->install_at_exit.store(false);
  rt::spawn(*deps.runtime, exit_routine(deps));
}

awaitable<void> exit_watcher(rt::CancelSignal gate, ExitDeps deps) {
  if (!gate.can_fire()) co_return;
  if (!gate.is_cancelled() && !co_await gate.wait()) co_return;
  co_await close_every_connection(std::move(deps));
}

awaitable<std::vector<std::string>> ticker_tick(session::Registry sessions,
                                                std::shared_ptr<session::CatalogForget> catalog,
                                                std::function<bool(std::string_view, const Json&)> emit) {
  std::vector<std::string> closed;
  if (!sessions) co_return closed;
  const std::uint32_t minutes = sessions->idle_disconnect_minutes();
  if (minutes == 0) co_return closed;
  rt::Clock& clock = sessions->clock();
  const auto limit = std::chrono::duration_cast<rt::Clock::Duration>(std::chrono::minutes(minutes));
  auto idle = [&](const session::SessionEntry& e) {
    auto now = clock.steady_now();
    auto idle_for = now > e.last_used ? now - e.last_used : rt::Clock::Duration::zero();
    return idle_for >= limit;
  };
  std::vector<std::string> candidates;
  {
    auto g = sessions->lock_sessions();
    if (!g.ok()) co_return closed;
    for (auto& [id, entry] : **g)
      if (idle(entry)) candidates.push_back(id);
  }
  if (candidates.empty()) co_return closed;
  auto risk = co_await at_risk(sessions, clock);
  if (!risk.ok()) co_return closed;
  std::set<std::string> held;
  for (const auto& s : *risk) held.insert(s.id.value);
  for (const auto& id : candidates) {
    if (held.count(id)) continue;
    {
      auto g = sessions->lock_sessions();
      if (!g.ok()) co_return closed;  // the tick ends here: no cache drop, no event
      auto it = (*g)->find(id);
      if (it == (*g)->end() || !idle(it->second)) continue;
    }
    auto r = co_await session::close_sessions(sessions, id);
    if (r.ok()) closed.push_back(id);
  }
  if (!closed.empty()) {
    for (const auto& id : closed)
      if (catalog) (void)catalog->forget_connection_catalog(id);
    if (emit) (void)emit("sessions-changed", Json());
  }
  co_return closed;
}

awaitable<void> session_ticker(session::Registry sessions, std::shared_ptr<session::CatalogForget> catalog,
                               std::function<bool(std::string_view, const Json&)> emit, rt::CancelSignal stop) {
  if (!sessions) co_return;
  rt::Clock& clock = sessions->clock();
  for (;;) {
    if (!co_await clock.sleep_for(kTickerPeriod, stop)) co_return;
    if (stop.is_cancelled()) co_return;
    (void)co_await ticker_tick(sessions, catalog, emit);
  }
}

}  // namespace qv::lifecycle
