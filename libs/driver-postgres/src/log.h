// The driver's log events go to the program's log through the store's sink,
// as every library's do. Private to this library.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/store/log.h"

namespace qv::driver::postgres {

using LogFields = std::vector<std::pair<std::string, std::string>>;

inline void log_event(store::LogLevel level, std::string_view target, std::string_view message, LogFields fields = {}) {
  store::log_event(store::LogEvent{level, std::string(target), std::string(message), std::move(fields)});
}

}  // namespace qv::driver::postgres
