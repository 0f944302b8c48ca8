// SQL layout: breaks lines at the clauses, indents subqueries, decides the
// gaps between tokens and sets the letter case of keywords. Every token is
// copied from the input by its span; a layout that would differ from the
// input in anything but white space and letter case gives the input back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

enum class KeywordCase { Lower, Upper, AsIs };

// Body of `format_sql`: the laid-out text, the input unchanged when it does
// not tokenize, or none for a kind without a SQL grammar (Redis, MongoDB).
std::optional<std::string> lay_out_sql(Kind kind, std::string_view text, KeywordCase keyword_case);
// The same with a grammar directly.
std::string lay_out_sql_text(Dialect d, std::string_view text, KeywordCase keyword_case);

// Appends "\n" and two spaces per level.
void newline_indent(std::string& out, int depth);
// Removes Unicode White_Space and lower-cases letters.
std::string squeeze_for_compare(std::string_view text);

}  // namespace qv::sqltext
