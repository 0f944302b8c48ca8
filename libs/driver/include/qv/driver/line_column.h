// Placing a server's "line L, column C" report inside the statement it was
// about, for drivers whose servers point at errors that way.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::driver {

// The 1-based character position of 1-based `line` and `column` in `text`,
// or none when that place is outside it. Lines end at line feeds; columns
// count characters (not bytes), and the column just past a line's last
// character is still inside. In an empty text only 1:1 is inside.
std::optional<std::uint32_t> position_of_line_column(std::string_view text, std::uint64_t line, std::uint64_t column);

}  // namespace qv::driver
