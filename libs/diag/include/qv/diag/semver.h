// Semantic versions and their precedence: which release counts as newer.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::diag {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the pre-release identifiers; empty for a release
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5" (build metadata is read and
// ignored); one leading "v" is allowed. None for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release;
// identifiers one by one, numeric ones by value and below alphanumeric ones,
// a shorter list before a longer one that begins with it.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace qv::diag
