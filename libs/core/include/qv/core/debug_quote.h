// A text as it is shown inside a message: between double quotes, with
// quotes, backslashes and control bytes escaped, so the message says exactly
// what was found.
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

// '"' and '\' take a backslash; newline, return, tab and a zero byte are
// \n, \r, \t and \0; any other control byte (and DEL) is \u{hex}. Every
// other byte stays as it is.
std::string debug_quote(std::string_view s);

}  // namespace qv::text
