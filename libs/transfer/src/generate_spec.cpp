#include "qv/transfer/generate_spec.h"

#include <set>

#include "messages.h"

QV_CODEC(qv::ColumnRule);
QV_CODEC(qv::GenerateSpec);

namespace qv::transfer {

namespace {

// The rule reader takes an object's members by key, and a key given twice
// would quietly mean its last value; a spec is refused for it instead, as for
// any other field given twice.
std::optional<std::string> repeated_rule_member(const Json& spec) {
  const Json* rules = nullptr;
  if (spec.is_array() && spec.as_array().size() > 1) rules = &spec.as_array()[1];
  if (spec.is_object())
    for (const auto& [key, value] : spec.as_object())
      if (key == "rules") rules = &value;
  if (!rules || !rules->is_array()) return std::nullopt;
  for (const auto& rule : rules->as_array()) {
    if (!rule.is_object()) continue;
    std::set<std::string, std::less<>> seen;
    for (const auto& [key, value] : rule.as_object())
      if (!seen.insert(key).second) return msg::duplicate_field(key);
  }
  return std::nullopt;
}

}  // namespace

Result<GenerateSpec, std::string> read_generate_spec(const Json& spec) {
  auto read = from_json<GenerateSpec>(spec);
  if (!read) return read;
  if (auto repeated = repeated_rule_member(spec)) return err(std::move(*repeated));
  return read;
}

}  // namespace qv::transfer
