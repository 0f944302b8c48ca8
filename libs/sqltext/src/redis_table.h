#pragma once

#include <cstddef>
#include <string_view>

#include "qv/sqltext/kinds.h"

namespace qv::sqltext::detail {

struct RedisEntry {
  std::string_view name;
  StatementClass cls;
};
extern const RedisEntry kRedisCommands[];
extern const std::size_t kRedisCommandCount;

}  // namespace qv::sqltext::detail
