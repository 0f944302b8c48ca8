// Every record listed in the headers of libs/core, registered once into the
// program-wide registry of descriptions (global_registry() does it on first
// use). tools/gen-record-list writes the lists.
#pragma once

#include "qv/core/describe.h"

namespace qv::core {

namespace detail {
void register_records_1(desc::Registry& r);
void register_records_2(desc::Registry& r);
void register_records_3(desc::Registry& r);
void register_records_4(desc::Registry& r);
}  // namespace detail

inline void register_all_records(desc::Registry& r) {
  detail::register_records_1(r);
  detail::register_records_2(r);
  detail::register_records_3(r);
  detail::register_records_4(r);
}

}  // namespace qv::core
