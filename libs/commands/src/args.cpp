#include "qv/commands/args.h"

namespace qv::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(why);
  return s;
}

std::string missing_key(std::string_view key, std::string_view command) {
  std::string why = "command ";
  why.append(command).append(" missing required key ").append(key);
  return invalid_args(key, command, why);
}

const Json* arg_value(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [k, v] : args.as_object())
    if (k == key) found = &v;
  return found;
}

}  // namespace qv::commands
