// Sentences of the MySQL family's driver. Private to this library.
#pragma once

#include <string_view>

namespace qv::driver::mysql::msg {

// The statement classes and the grid's conditions are read with backslash
// escapes; a session that reads the same text without them would run
// another statement than the one checked.
inline constexpr std::string_view kMisreadBackslash =
    "this session reads quoted texts without backslash escapes (NO_BACKSLASH_ESCAPES in its sql_mode), and a "
    "backslash before a quote in this text would end a quoted text where this program reads on: write a quote "
    "inside a quoted text as two quotes, and a backslash at its end with char(92)";

}  // namespace qv::driver::mysql::msg
