// The steps of one statement's reading that several files hold, over tokens
// the reading made once (console_statement.cpp). Private to this library:
// the public entry points each tokenize their own text and then take the
// same steps, so a question asked alone and the one reading answer alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qv/sqltext/ast.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/grid.h"
#include "qv/sqltext/params.h"
#include "qv/sqltext/split.h"
#include "qv/sqltext/tokens.h"

namespace qv::sqltext::detail {

// The Statements mode of the splitter over the text's tokens (`failed`: the
// tokenizer stopped at `failure`).
ScriptSplit split_tokens(Dialect dialect, std::string_view text, const std::vector<Token>& toks,
                         const std::optional<TokenizeFailure>& failure);

// COPY ... FROM STDIN among the tokens of a text (PostgreSQL grammar).
std::optional<CopyFromStdinSpan> copy_in_tokens(Dialect dialect, std::string_view text, const std::vector<Token>& toks);
// The first of psql's own lines among the tokens of a text.
std::optional<PsqlLine> psql_line_in_tokens(Dialect dialect, std::string_view text, const std::vector<Token>& toks);

// Parses the significant tokens lying within [from, to) of `text` as
// statements separated by ";"; none when they do not parse.
std::optional<std::vector<Statement>> parse_token_range(Dialect d, std::string_view text,
                                                        const std::vector<Token>& toks, std::uint64_t from,
                                                        std::uint64_t to);

// The class of parsed statements: the strongest of theirs; Unknown for none.
StatementClass statements_class(const std::optional<std::vector<Statement>>& statements);
// The guard's class of a SQL text from its parse and its tokens: the parse's
// class, and for a read, the calls it makes that act outside the transaction;
// for MySQL, the strongest of that and skipped_comments_class.
StatementClass guarded_sql_class(Kind kind, Dialect d, std::string_view text, const std::vector<Token>& toks,
                                 StatementClass parsed);
// The guard's class of a MySQL text read with some of its executable
// comments skipped, as a server may skip them (Read when it holds none, and
// for every other grammar): the strongest over every choice of them.
StatementClass skipped_comments_class(Kind kind, Dialect d, std::string_view text, const std::vector<Token>& toks);
// guarded_sql_class with the skipped comments' class already known.
StatementClass guarded_sql_class(Kind kind, Dialect d, std::string_view text, const std::vector<Token>& toks,
                                 StatementClass parsed, StatementClass skipped);

// The grid's questions over the one query of a text.
std::optional<PageableQuery> pageable_of(Kind kind, std::string_view text, const std::vector<Token>& toks,
                                         const OneQuery& one);
bool filterable_of(Kind kind, const OneQuery& one);
bool countable_of(Kind kind, const OneQuery& one);

// The parameter scan over the first `scanned` bytes of a statement.
std::vector<ParameterSite> parameter_sites_within(Kind kind, std::string_view statement, std::size_t scanned);

}  // namespace qv::sqltext::detail
