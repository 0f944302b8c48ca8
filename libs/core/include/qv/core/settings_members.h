// The members of the settings document by their wire names: a window that
// saved from a copy another window's save had overtaken names the members it
// changed, and only those are taken into the document on disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv/core/settings.h"

namespace qv {

// The wire names of the document's members, in field order.
std::vector<std::string> settings_member_names();

// The first of `names` that names no member of the document, or none.
std::optional<std::string> first_unknown_member(const std::vector<std::string>& names);

// Copies the members named in `names` from `from` into `into`, leaving every
// other member as it was; a name of no member is skipped.
void take_members(Settings& into, const Settings& from, const std::vector<std::string>& names);

}  // namespace qv
