// The compile-time check that a connection class overrides exactly the
// operations its kind's duties promise: an operation whose duty the kind
// lists is answered by the driver, and one whose duty it lacks keeps the
// interface's refusal. A driver states it once, beside its class:
//
//   static_assert(offers_its_duties<CassandraConnection>(DbKind::Cassandra));
//
// Estimate is not checked: its default answer (none) is also what a driver
// with the duty may answer (SQLite's planner gives no estimate), and a driver
// without it may still answer none in its own way (after a closed check).
// type_members has no duty. Cancel names no operation. transaction_verb
// follows ends_transactions, which a kind's transactions flag implies.
#pragma once

#include <type_traits>

#include "qv/driver/capabilities.h"
#include "qv/driver/driver.h"

namespace qv::driver {

namespace offered_detail {
template <class M>
struct owner;
template <class R, class K, class... A>
struct owner<R (K::*)(A...)> {
  using type = K;
};
// Whether the member a pointer names is the interface's own, not overridden.
template <class M>
constexpr bool is_default(M) {
  return std::is_same_v<typename owner<M>::type, DriverConnection>;
}
}  // namespace offered_detail

template <class C>
constexpr bool offers_its_duties(DbKind kind) {
  using offered_detail::is_default;
  const KindDuties row = kind_duties(kind);
  // Answered when the kind lists the duty, refused by default when it does not.
  auto agrees = [&](bool listed, auto... members) { return ((listed == !is_default(members)) && ...); };
  return agrees(row.has(Duty::Edit), &C::editability, &C::write_edits, &C::render_edits) &&
         agrees(row.has(Duty::Dump), &C::dump_plan) && agrees(row.has(Duty::InsertScript), &C::insert_script) &&
         agrees(row.has(Duty::Search), &C::search) && agrees(row.has(Duty::Explain), &C::explain) &&
         agrees(row.has(Duty::Load), &C::load) && agrees(row.has(Duty::Diagram), &C::diagram) &&
         agrees(row.has(Duty::Snapshot), &C::snapshot) && agrees(row.has(Duty::Usages), &C::usages) &&
         agrees(row.has(Duty::Sessions), &C::server_sessions, &C::own_session_ids) &&
         agrees(row.has(Duty::Ddl), &C::render_ddl, &C::execute_ddl) &&
         agrees(row.has(Duty::CancelSession), &C::cancel_session) &&
         agrees(row.has(Duty::EndSession), &C::end_session) && agrees(ends_transactions(kind), &C::transaction_verb);
}

}  // namespace qv::driver
