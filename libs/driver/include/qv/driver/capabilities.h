// What each kind can do before any connection exists: the capability table
// of the sixteen kinds, and the narrowing of a record to a list of duties.
#pragma once

#include <string_view>

#include "qv/core/connection.h"
#include "qv/driver/records.h"

namespace qv::driver {

// The kind's record, built fresh: shapes [Rows], its transactions flag, its
// duties in the order its driver lists them, and cancelDiscardsTransaction.
Capabilities kind_capabilities_of(DbKind kind);

// `base` keeping only the duties in `keep`, in the order of the duty numbers.
Capabilities narrowed(const Capabilities& base, bool transactions, std::initializer_list<Duty> keep);

// "edit", "insertScript", "cancelSession", ...
std::string_view wire_name(Duty duty);
std::string_view wire_name(ServerVariant variant);

}  // namespace qv::driver
