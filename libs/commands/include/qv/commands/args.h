// The argument reader: reads one argument of a call from its argument object,
// with the exact refusal texts the windows expect:
//   "invalid args `KEY` for command `CMD`: command CMD missing required key KEY"
//   "invalid args `KEY` for command `CMD`: " + the JSON reader's own words
// An optional argument reads as absent when it is missing or null; keys the
// command does not ask for are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/core/describe.h"

namespace qv::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why);
std::string missing_key(std::string_view key, std::string_view command);

// The member `key` of `args` (the last one, when the page sent it twice), or null.
const Json* arg_value(const Json& args, std::string_view key);

template <class T>
Result<T, std::string> read_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = arg_value(args, key);
  if (!v) {
    if constexpr (desc::is_optional<T>::value) return T{};
    return err(missing_key(key, command));
  }
  T out{};
  if (auto refusal = desc::read(*v, out)) return err(invalid_args(key, command, *refusal));
  return out;
}

}  // namespace qv::commands
