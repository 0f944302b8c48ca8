// The history commands: remember_statement, settle_transaction,
// clear_history and history_page.
#pragma once

#include <cstdint>

#include "qv/store/store.h"

namespace qv::rt {
class Runtime;
}

namespace qv::commands {

class Dispatcher;

// A count answered as an unsigned 32-bit number, saturated.
constexpr std::uint32_t saturate_u32(std::uint64_t n) {
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

void register_history(Dispatcher& d, rt::Runtime& runtime, store::StoreHandle store);

}  // namespace qv::commands
