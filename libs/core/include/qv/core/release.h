// The release number of the product that answered, taken out of a server's
// version text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// "16.2" out of "PostgreSQL 16.2 on x86_64...". With a marker word, the number
// is read after the marker's first occurrence (ASCII letters folded); at most
// three pieces of one to six digits.
std::optional<std::string> release_of(std::string_view version, std::optional<std::string_view> marker);

}  // namespace qv
