#include "qv/core/settings_members.h"

#include <algorithm>
#include <tuple>

namespace qv {

namespace {

std::string member_name(const auto& field) { return desc::wire_name(field.name, desc::Rename::Camel, field.marks); }

bool among(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<std::string> settings_member_names() {
  std::vector<std::string> names;
  std::apply([&](const auto&... f) { (names.push_back(member_name(f)), ...); }, desc::Describe<Settings>::fields());
  return names;
}

std::optional<std::string> first_unknown_member(const std::vector<std::string>& names) {
  const std::vector<std::string> known = settings_member_names();
  for (const auto& n : names)
    if (!among(known, n)) return n;
  return std::nullopt;
}

void take_members(Settings& into, const Settings& from, const std::vector<std::string>& names) {
  auto take = [&](const auto& f) {
    if (among(names, member_name(f))) into.*(f.ptr) = from.*(f.ptr);
  };
  std::apply([&](const auto&... f) { (take(f), ...); }, desc::Describe<Settings>::fields());
}

}  // namespace qv
