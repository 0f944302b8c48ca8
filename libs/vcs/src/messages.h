// The sentence the git reader says when git itself said nothing. Private to
// this library.
#pragma once

#include <string_view>

namespace qv::vcs::msg {

inline constexpr std::string_view kNoReason = "git did not say why";

}  // namespace qv::vcs::msg
