// The sharing commands' operations on the one Sharing object. Lock order:
// the listener slot, then the doorway; the doorway's lock is never held
// while the Answerer works or a listener stops.
#include "qv/serve/sharing.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "lock.h"
#include "qv/runtime/runtime.h"
#include "qv/serve/messages.h"

namespace qv::serve {

using boost::asio::awaitable;

awaitable<void> sweep_stale_devices(std::shared_ptr<GuardedDoorway> doorway, std::shared_ptr<Answerer> answerer,
                                    rt::Clock& clock, rt::CancelSignal stop) {
  auto next = clock.steady_now();
  while (!stop.is_cancelled()) {
    std::vector<DeviceId> stale;
    {
      auto g = co_await detail::take(doorway->lock);
      stale = doorway->doorway.list_stale_devices(clock.unix_ms() - kPresenceWindowMs);
    }
    for (const auto& id : stale) {
      if (stop.is_cancelled()) co_return;
      co_await answerer->let_go(id);
    }
    // Ticks missed while the process was held up are skipped, not delivered
    // in a burst.
    next += kSweepPeriod;
    const auto now = clock.steady_now();
    while (next <= now) next += kSweepPeriod;
    if (!co_await clock.sleep_until(next, stop)) co_return;
  }
}

Sharing::Sharing(rt::Runtime& runtime, std::shared_ptr<Answerer> answerer, std::shared_ptr<const DoorFiles> door_files,
                 SharingOptions options)
    : runtime_(runtime), options_(std::move(options)) {
  routes_.doorway = std::make_shared<GuardedDoorway>(options_.random);
  routes_.answerer = std::move(answerer);
  routes_.door_files = std::move(door_files);
  routes_.clock = &clock();
}

Sharing::~Sharing() {
  if (slot_.sweep) slot_.sweep->cancel();
  if (slot_.running) slot_.running->close();
}

rt::Clock& Sharing::clock() const { return options_.clock ? *options_.clock : rt::system_clock(); }

awaitable<SharingState> Sharing::describe_sharing() {
  SharingState s;
  std::vector<PairedDevice> rows;
  {
    auto g = co_await detail::take(routes_.doorway->lock);
    const std::int64_t now = clock().unix_ms();
    s.code = routes_.doorway->doorway.current_code(now);
    s.offer_ended = routes_.doorway->doorway.offer_ended(now);
    s.wrong_codes = routes_.doorway->doorway.wrong_codes();
    rows = routes_.doorway->doorway.list_paired_devices();
  }
  for (auto& row : rows) row.open = co_await routes_.answerer->device_holdings(row.id);
  s.devices = std::move(rows);
  if (slot_.running) {
    std::string lan = options_.lan_address ? options_.lan_address() : find_lan_address();
    s.reachable_at = address_with_port(lan, slot_.port);
    s.fingerprint = slot_.fingerprint;
  }
  co_return s;
}

awaitable<void> Sharing::stop_running() {
  if (slot_.sweep) {
    slot_.sweep->cancel();
    slot_.sweep.reset();
  }
  if (auto running = std::move(slot_.running)) co_await running->stop();
  slot_.running.reset();
}

awaitable<Result<SharingState, AppError>> Sharing::start(std::uint16_t port) {
  auto g = co_await detail::take(slot_lock_);
  if (slot_.running) co_await slot_.running->stop();
  slot_.running.reset();
  if (!slot_.identity) {
    std::string lan = options_.lan_address ? options_.lan_address() : find_lan_address();
    auto made = make_identity(lan);
    if (!made) {
      if (slot_.sweep) slot_.sweep->cancel();
      slot_.sweep.reset();
      co_return err(AppError::internal(std::string(msg::kNoCertificate) + made.error()));
    }
    slot_.identity = std::move(*made);
  }
  auto started = start_listener(runtime_, *slot_.identity, routes_, port, options_.limits, options_.bind_address);
  if (!started) {
    // The earlier listener is stopped already; sharing is off.
    if (slot_.sweep) slot_.sweep->cancel();
    slot_.sweep.reset();
    co_return err(std::move(started).error());
  }
  slot_.running = std::move(*started);
  slot_.port = slot_.running->port();
  slot_.fingerprint = slot_.identity->fingerprint;
  if (slot_.sweep) slot_.sweep->cancel();
  rt::CancelSignal sweep;
  slot_.sweep = sweep;
  rt::spawn(runtime_, sweep_stale_devices(routes_.doorway, routes_.answerer, clock(), sweep), sweep);
  co_return co_await describe_sharing();
}

awaitable<SharingState> Sharing::stop() {
  auto g = co_await detail::take(slot_lock_);
  co_await stop_running();
  std::vector<PairedDevice> rows;
  {
    auto d = co_await detail::take(routes_.doorway->lock);
    routes_.doorway->doorway.withdraw_code(clock().unix_ms());
    rows = routes_.doorway->doorway.list_paired_devices();
  }
  for (const auto& row : rows) co_await routes_.answerer->let_go(row.id);
  co_return co_await describe_sharing();
}

awaitable<SharingState> Sharing::state() {
  auto g = co_await detail::take(slot_lock_);
  co_return co_await describe_sharing();
}

awaitable<SharingState> Sharing::offer() {
  auto g = co_await detail::take(slot_lock_);
  if (slot_.running) {
    auto d = co_await detail::take(routes_.doorway->lock);
    routes_.doorway->doorway.offer_code(clock().unix_ms());
  }
  co_return co_await describe_sharing();
}

awaitable<SharingState> Sharing::withdraw() {
  auto g = co_await detail::take(slot_lock_);
  {
    auto d = co_await detail::take(routes_.doorway->lock);
    routes_.doorway->doorway.withdraw_code(clock().unix_ms());
  }
  co_return co_await describe_sharing();
}

awaitable<SharingState> Sharing::forget(DeviceId device) {
  auto g = co_await detail::take(slot_lock_);
  {
    auto d = co_await detail::take(routes_.doorway->lock);
    routes_.doorway->doorway.forget(device);
    routes_.doorway->mark_forgotten(device);
    ++routes_.doorway->forgotten;
  }
  co_await routes_.answerer->let_go(device);
  co_return co_await describe_sharing();
}

awaitable<SharingState> Sharing::allow(DeviceId device, bool allowed) {
  auto g = co_await detail::take(slot_lock_);
  bool found = false;
  {
    auto d = co_await detail::take(routes_.doorway->lock);
    found = routes_.doorway->doorway.allow_writing(device, allowed);
  }
  if (found) co_await routes_.answerer->let_go(device);
  co_return co_await describe_sharing();
}

awaitable<std::vector<Someone>> Sharing::who_is_here() {
  co_return co_await devices_present(*routes_.doorway, *routes_.answerer, clock().unix_ms(), std::nullopt);
}

}  // namespace qv::serve
