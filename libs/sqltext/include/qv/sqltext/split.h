// Cutting a console buffer into statements, and the statement under a caret.
//
// Inside, positions are byte offsets into UTF-8 text. What crosses to the
// interface (a caret, a StatementSpan) counts UTF-16 code units, converted
// only here. Nothing here fails on what a person typed: an unreadable rest is
// reported through `stopped` / `stop_at`, an empty buffer is an empty answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

// One statement: [start, end) is the statement itself (first to last
// significant token; comments and white space around it and its terminator
// outside); [chunk_start, chunk_end) is what it owns when a caret is placed.
struct SplitPiece {
  std::uint64_t chunk_start = 0;
  std::uint64_t chunk_end = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const SplitPiece&) const = default;
};

struct ScriptSplit {
  bool stopped = false;       // the text could not be read to its end
  std::uint64_t stop_at = 0;  // when stopped: nothing at or after this was split
  std::vector<SplitPiece> pieces;
  // When the SQL tokenizer failed: where (1-based line, column in
  // characters), for the caller's debug log "sql buffer does not tokenize to
  // the end". Zero otherwise.
  std::uint64_t failure_line = 0;
  std::uint64_t failure_column = 0;
};

// Splits by the kind's console language: SQL statements with the kind's
// grammar (Oracle with its block and "/" rules), Redis lines, MongoDB JSON
// documents. Pure; never fails.
ScriptSplit split_statements(Kind kind, std::string_view text);
// The same for a grammar directly (the Statements mode).
ScriptSplit split_sql(Dialect dialect, std::string_view text);
// One command per non-blank line (Redis, the broker console).
std::vector<SplitPiece> split_lines(std::string_view text);
// One JSON document after another (MongoDB).
ScriptSplit split_documents(std::string_view text);

// A piece that is COPY ... FROM STDIN (PostgreSQL grammar), as psql would
// run it: the statement itself, and the lines after it that are its data.
struct CopyFromStdin {
  std::string_view command;  // first to last significant token, without its ";"
  // The data lines, each with its line feed, without the closing "\." line;
  // none when no line follows the statement.
  std::optional<std::string_view> data;
};
// Answers for a text holding one such statement (with or without its data),
// as views into that text; none for any other text and grammar.
std::optional<CopyFromStdin> copy_from_stdin(Dialect dialect, std::string_view statement);

// The first line of psql's own in a text (PostgreSQL grammar), honoured
// (\restrict, \unrestrict) or not: its command's name ("\connect") and its
// 1-based line. None for any other grammar, or a text without one. A
// statement sent alone holds none; one that does is refused whole.
struct PsqlLine {
  std::string name;
  std::uint64_t line = 0;
};
std::optional<PsqlLine> psql_line_in(Dialect dialect, std::string_view text);

// ---- The interface's side: UTF-16 spans and classes -------------------------

struct StatementSpan {
  std::uint32_t start = 0;  // UTF-16 code units, zero based
  std::uint32_t end = 0;    // exclusive
  bool operator==(const StatementSpan&) const = default;
};

struct CaretStatement {
  StatementSpan span;
  StatementClass statement_class = StatementClass::Unknown;
  bool changes_schema = false;
  std::string text;  // exactly the slice `span` names
  bool operator==(const CaretStatement&) const = default;
};

struct Classification {
  StatementClass statement_class = StatementClass::Unknown;
  bool changes_schema = false;
};
using Classifier = std::function<Classification(std::string_view statement)>;

// A running byte-to-UTF-16 converter over one text.
struct Utf16Cursor {
  std::string_view text;
  std::uint64_t byte = 0;
  std::uint64_t units = 0;
};
// UTF-16 units before `target` (a target past the end counts the whole
// text); moves the cursor there, restarting from 0 when asked backwards.
std::uint64_t advance_utf16_offset(Utf16Cursor& cursor, std::uint64_t target);

// Class and schema flag of one statement of a kind (Redis and MongoDB never
// change the schema; for SQL the leading word decides: create, alter, drop,
// comment, rename, attach, detach, import).
Classification classify_statement_text(Kind kind, std::string_view statement);

// The piece under `caret` (UTF-16 units), classified; none when the caret is
// in an unreadable rest or there is no piece.
std::optional<CaretStatement> pick_statement_at_caret(const ScriptSplit& split, std::string_view text,
                                                      std::uint32_t caret, const Classifier& classify);

// Body of the command `split_script`: every statement of the buffer in
// order, each with its class. An unreadable rest is left out.
std::vector<CaretStatement> split_script(Kind kind, std::string_view text);
// Body of the command `statement_at`: the statement under the caret, or none.
std::optional<CaretStatement> statement_at(Kind kind, std::string_view text, std::uint32_t caret);
// The broker console's caret lookup: line split, broker classifier.
std::optional<CaretStatement> broker_command_at(std::string_view text, std::uint32_t caret);

}  // namespace qv::sqltext
