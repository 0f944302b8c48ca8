// Every sentence the Arrow reader says to a person about a cell it cannot
// show.
#pragma once

#include <string>
#include <string_view>

namespace qv::arrow::msg {

inline std::string type_not_read(std::string_view type_name) {
  return "the Arrow type " + std::string(type_name) + " is not one this build reads";
}
inline constexpr std::string_view kMapWithoutEntries = "a map without its entries";
// The cell text that stands for a value the type cannot show.
inline std::string cast_error(std::string_view value, std::string_view what, std::string_view type_text) {
  return "ERROR: Cast error: Failed to convert " + std::string(value) + " to " + std::string(what) + " for " +
         std::string(type_text);
}

}  // namespace qv::arrow::msg
