// The writer: a command as the array of byte strings the server reads, and
// any value in the reply form a server would send (for fixtures, tests and
// the fuzz target's round trip).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/resp3/value.h"

namespace qv::resp3 {

using Args = std::vector<std::string>;

void append_command(std::string& out, const Args& args);
std::string command_bytes(const Args& args);

void append_value(std::string& out, const Value& value);
std::string value_bytes(const Value& value);

// The shortest decimal that reads back as the same double, without exponent;
// "inf", "-inf" and "nan" for the others.
std::string double_text(double value);

}  // namespace qv::resp3
