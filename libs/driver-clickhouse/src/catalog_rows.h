// The cells of catalogue rows as the duty files read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::driver::clickhouse {

// Whether a text holds nothing but white space, Unicode's included.
bool unicode_space_only(std::string_view s);
const std::string& cell_or_empty(const std::optional<std::string>& c);
std::optional<std::uint64_t> rows_of(const std::optional<std::string>& c);
bool nullable_type(std::string_view type);

}  // namespace qv::driver::clickhouse
