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

// The lower case of one character of a name: Unicode's simple (one for one)
// lower-case mapping of the capitals of ASCII, Latin-1, Latin Extended-A,
// Greek and Coptic, and Cyrillic (U+0000 to U+017F and U+0370 to U+04FF; so
// İ U+0130 becomes i, Ÿ becomes ÿ); any other scalar as it stands.
char32_t name_lower_scalar(char32_t c);

}  // namespace qv::text
