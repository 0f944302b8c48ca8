// Every sentence the catalogue cache says. Public: the tests compare the
// cache's answers with them.
#pragma once

#include <string_view>

namespace qv::catalog {

inline constexpr std::string_view kPoisoned = "catalog cache poisoned";
inline constexpr std::string_view kWarmOnSchema = "an outline is warmed on a schema";

}  // namespace qv::catalog
