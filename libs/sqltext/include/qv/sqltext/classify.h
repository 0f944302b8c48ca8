// Statement classes: what running a text would do (read, write, unguarded
// write, destructive, unknown), for SQL, MongoDB command documents, Redis
// command lines and broker-console lines. Nothing here fails: whatever cannot
// be read is Unknown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/sqltext/ast.h"
#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

// The class of one console statement of a kind.
StatementClass statement_kind(Kind kind, std::string_view text);
// The SQL path with a grammar directly.
StatementClass sql_text_class(Dialect d, std::string_view text);
StatementClass sql_statement_class(const Statement& s);
StatementClass query_class(const Query& q);

// MongoDB: the command document's first key, looked up in the command table.
StatementClass mongo_command_class(std::string_view text);
// The class of a MongoDB command name, exactly as written; none when unknown.
std::optional<StatementClass> mongo_table_class(std::string_view name);

// Redis: the entry of exactly this (already lower-cased) name, or none.
std::optional<StatementClass> redis_command_class(std::string_view name);
// Redis: one command line (pair first, then the command alone).
StatementClass redis_line_class(std::string_view text);
// Redis: the same for the line's arguments (`redis_arguments`) already cut.
StatementClass redis_arguments_class(const std::optional<std::vector<std::string>>& args);

// One broker-console line: "tail" reads, "get" takes messages unless
// "--peek" is given; anything else is unknown.
StatementClass broker_command_class(std::string_view line);

}  // namespace qv::sqltext
