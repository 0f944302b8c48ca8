// The driver interface's records turned into the program's shared records,
// which carry the wire forms (the two agree field for field and in the order
// of every enumeration).
#pragma once

#include <type_traits>
#include <utility>

#include "qv/core/capabilities.h"
#include "qv/core/plan.h"
#include "qv/core/query.h"
#include "qv/core/server_session.h"
#include "qv/driver/records.h"

namespace qv::session {

template <class To, class From>
To same_enum(From f) {
  return static_cast<To>(static_cast<std::underlying_type_t<From>>(f));
}

Capabilities to_core(const driver::Capabilities& c);
std::optional<ServerVariant> to_core(const std::optional<driver::ServerVariant>& v);
RowChunk to_core(driver::RowChunk&& c);
QueryPlan to_core(const driver::QueryPlan& p);
ServerSession to_core(const driver::ServerSession& s);
driver::Duty to_driver(Duty d);

}  // namespace qv::session
