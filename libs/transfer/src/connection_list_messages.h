// The sentences the connection list reader fails with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::transfer::msg {

inline std::string not_json_at(std::uint64_t line, std::uint64_t column) {
  return "this file is not JSON, at line " + std::to_string(line) + " column " + std::to_string(column);
}
inline constexpr std::string_view not_tableplus_list = "this file is JSON, but not a list of TablePlus connections";
inline std::string not_xml_at(std::size_t offset) {
  return "this file is not well-formed XML, at byte " + std::to_string(offset);
}
inline constexpr std::string_view no_jump_host_element =
    "the file beside this one holds no element at all, so it is not a list of jump hosts";
inline constexpr std::string_view no_connections =
    "this file holds no connections, or its format is not the one this build reads";

}  // namespace qv::transfer::msg
