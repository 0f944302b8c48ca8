// The driver's own sentences beyond those its header names. Private to this
// library.
#pragma once

#include <string>
#include <string_view>

namespace qv::driver::redis::messages {

// A reply of a shape the command never answers: "the server answered SCAN
// with something other than a cursor and a list of keys".
inline std::string unexpected_reply(std::string_view command, std::string_view what) {
  return "the server answered " + std::string(command) + " with " + std::string(what);
}
inline constexpr std::string_view kNotCursorAndKeys = "something other than a cursor and a list of keys";
inline constexpr std::string_view kNotCursorAndList = "something other than a cursor and a list";
inline constexpr std::string_view kKeyNotString = "a key that is not a string";
inline constexpr std::string_view kItemNotString = "an item that is not a string";
inline constexpr std::string_view kNotText = "something other than text";
inline constexpr std::string_view kNotNumber = "something other than a number";

// A key of a type this build does not read.
inline std::string unread_type(std::string_view type) {
  return "this build reads the six types Redis answers `TYPE` with, and this key holds `" + std::string(type) + "`";
}

}  // namespace qv::driver::redis::messages
