// Unicode case mapping for matching names the way people read them.
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

// The Unicode standard's default lower-casing of a UTF-8 string: full case
// mapping (one character may become several), the final-sigma rule
// included, no locale's tailoring. Invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view utf8);

// The default upper-casing, with full case mapping ("ß" becomes "SS").
std::string unicode_upper(std::string_view utf8);

}  // namespace qv::text
