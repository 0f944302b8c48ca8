// Reading the two schemas of a comparison: each on its own session's
// catalogue connection, both at once, so that a comparison costs the slower
// read rather than the sum of both.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qv/core/capabilities.h"
#include "qv/session/session.h"

namespace qv::session {

using namespace boost::asio::experimental::awaitable_operators;

Answer<SchemaSnapshot> read_schema_snapshot(Registry registry, std::string session, driver::ObjectPath path) {
  auto has = registry->session_has_duty(session, Duty::Snapshot);
  if (!has) co_return err(has.error());
  if (!*has) co_return err(AppError::refused(std::string(*duty_refusal(Duty::Snapshot))));
  auto handle = registry->find_session(session);
  if (!handle) co_return err(handle.error());
  // The cancellable wait, so that a read abandoned while queued behind other
  // catalogue requests leaves the queue instead of taking the lock later.
  auto held = co_await until_cancelled(std::move(*handle), rt::CancelSignal::none());
  if (!held) co_return err(held.error());
  co_return co_await (*held)->snapshot(std::move(path));
}

boost::asio::awaitable<std::optional<SnapshotTable>> describe_relation(Registry registry, std::string session,
                                                                       driver::ObjectPath path) {
  auto duty = registry->session_has_duty(session, Duty::Snapshot);
  if (!duty || !*duty || path.value.size() < 2) co_return std::nullopt;
  auto handle = registry->find_session(session);
  if (!handle) co_return std::nullopt;
  auto held = co_await hold(std::move(*handle));
  if (!held) co_return std::nullopt;
  const std::string& name = path.value.back();
  for (std::size_t depth = path.value.size() - 1; depth >= 1; --depth) {
    driver::ObjectPath schema{std::vector<std::string>(path.value.begin(), path.value.begin() + depth)};
    auto snap = co_await (*held)->snapshot(std::move(schema));
    if (!snap) continue;
    for (auto& t : snap->tables)
      if (t.name == name) co_return std::move(t);
    co_return std::nullopt;
  }
  co_return std::nullopt;
}

Answer<SnapshotPair> read_schema_snapshots(Registry registry, SchemaSide left, SchemaSide right) {
  SnapshotPair pair;
  bool have_left = false, have_right = false;
  rt::CancelSignal both_read;
  // Each side ends the joint wait only by failing, or by being the second to
  // succeed; the first success waits for the other. Ending the wait cancels
  // the other side's lock wait or driver call, and its lock goes with it.
  auto side = [&](Answer<SchemaSnapshot> read, SchemaSnapshot& slot,
                  bool& have) -> boost::asio::awaitable<std::optional<AppError>> {
    auto got = co_await std::move(read);
    if (!got) co_return std::move(got.error());
    slot = std::move(*got);
    have = true;
    if (have_left && have_right) both_read.cancel();
    else co_await both_read.wait();
    co_return std::nullopt;
  };
  auto ended = co_await (
      side(read_schema_snapshot(registry, std::move(left.session), std::move(left.path)), pair.left, have_left) ||
      side(read_schema_snapshot(registry, std::move(right.session), std::move(right.path)), pair.right, have_right));
  std::optional<AppError> failure = std::visit([](auto& e) { return std::move(e); }, ended);
  if (failure) co_return err(std::move(*failure));
  if (!have_left || !have_right) co_return err(AppError::cancelled());
  co_return std::move(pair);
}

}  // namespace qv::session
