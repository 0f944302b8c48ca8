// One console statement read once. The read-only guard, the grid, the pager
// and the driver each used to read the text again their own way (tokenizing
// and parsing it once per question), so that nothing made them judge and
// send the same thing. A run now reads the text once into this value and
// hands it on: the guard reads its class, the pager its page shape, the
// driver its pieces, its COPY data and, for Redis, the argument list that
// goes to the server, the very list the class was judged on.
//
// The single questions (`statement_kind`, `find_pageable_query`,
// `parse_grid_query`, ...) remain for callers that ask one of them; each
// answers what this reading answers for the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/sqltext/ast.h"
#include "qv/sqltext/grid.h"
#include "qv/sqltext/kinds.h"
#include "qv/sqltext/params.h"
#include "qv/sqltext/split.h"
#include "qv/sqltext/tokens.h"

namespace qv::sqltext {

// COPY ... FROM STDIN within the text, as byte offsets: the statement (first
// to last significant token, without its ";") and the lines after it that
// are its data (each with its line feed, without the closing "\." line);
// no data when no line follows the statement.
struct CopyFromStdinSpan {
  std::uint64_t command_start = 0;
  std::uint64_t command_end = 0;
  std::optional<std::uint64_t> data_start;
  std::uint64_t data_end = 0;
  bool operator==(const CopyFromStdinSpan&) const = default;
};

// The text's one query, when it is exactly one statement (read to its end)
// and that statement is a query that reads: the grammar it was parsed with,
// its piece, and its tree.
struct OneQuery {
  Dialect grammar = Dialect::Generic;
  SplitPiece piece;
  Query query;
};

struct ConsoleStatement {
  Kind kind = Kind::Postgres;
  std::string text;
  // Kinds with a SQL grammar: every token of the text, in order; when the
  // tokenizer could not read to the end, the tokens before `unreadable`.
  // Empty for Redis and MongoDB.
  std::vector<Token> tokens;
  std::optional<TokenizeFailure> unreadable;
  // Its pieces in the kind's console language (statements, lines, documents).
  ScriptSplit split;
  // SQL: the text parsed whole, statements separated by ";"; none when it
  // does not parse.
  std::optional<std::vector<Statement>> statements;
  // What the read-only guard judges (`statement_kind`).
  StatementClass statement_class = StatementClass::Unknown;
  // SQL: the class of the parse alone, before the calls a read makes are
  // looked at (`sql_text_class`); Unknown for Redis and MongoDB.
  StatementClass syntax_class = StatementClass::Unknown;
  // PostgreSQL grammar: COPY ... FROM STDIN, and the first line of psql's own.
  std::optional<CopyFromStdinSpan> copy;
  std::optional<PsqlLine> psql_line;
  // The parameters it asks for (`parameter_sites`).
  std::vector<ParameterSite> parameters;
  // Redis: the arguments the server receives (`redis_arguments`); none when
  // a quote never closes, and nothing is sent then.
  std::optional<std::vector<std::string>> arguments;
  // The one query, and what the grid may do with it.
  std::optional<OneQuery> query;
  std::optional<PageableQuery> page;  // `find_pageable_query`
  bool filterable = false;            // `parse_grid_query` answers
  bool sortable = false;              // filterable, and no ORDER BY of its own
  bool countable = false;             // `parse_single_query` answers
};

// Reads one console statement of a kind. Pure; never fails.
ConsoleStatement read_console_statement(Kind kind, std::string text);

// The grid's condition and order put into a statement read once
// (`rewrite_for_grid`), and the rewritten text read: none when refused.
std::optional<ConsoleStatement> rewrite_console_statement(const ConsoleStatement& read,
                                                          const std::optional<std::string>& condition,
                                                          const std::optional<std::string>& order);

// One page of a pageable statement (`paged_text`), read from the reading of
// the statement and the window appended to it: its text, its tokens, its one
// piece and its class (a window keeps a read a read). A page is asked no
// further grid questions: its page, query and parse are none. `read.page`
// must be set.
ConsoleStatement page_console_statement(const ConsoleStatement& read, const std::vector<std::uint32_t>& key,
                                        std::uint64_t offset, std::uint64_t limit);

// The COPY statement and its data as views into the reading's text.
std::optional<CopyFromStdin> copy_from_stdin(const ConsoleStatement& read);

}  // namespace qv::sqltext
