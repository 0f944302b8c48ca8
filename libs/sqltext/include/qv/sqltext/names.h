// The names a statement's text calls and reads, folded as the grammar folds
// them, for a check against the server's own catalogue: the text alone
// cannot say what a function does, but the server can say who made it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

struct StatementNames {
  // Each name followed by "(", its dotted parts in order (schema, name).
  std::vector<std::vector<std::string>> calls;
  // Every other dotted run of names (schema, relation, column, ...), and
  // every name alone, as written.
  std::vector<std::vector<std::string>> chains;
  // The operators, as written.
  std::vector<std::string> operators;
  // A name written with Unicode escapes (U&"..."), which is not read here:
  // any name can hide behind one.
  bool escaped = false;
};

// Unquoted names are lower-cased in ASCII; a quoted name keeps its letters,
// its doubled quote read as one. A text the tokenizer cannot read to its end
// gives the names before that point.
StatementNames statement_names(Dialect d, std::string_view text);
// The same from a statement already read (its tokens); the data lines after
// COPY ... FROM STDIN are data and hold no names.
struct ConsoleStatement;
StatementNames statement_names(const ConsoleStatement& read);

// Whether `name` (lower case, as the server holds it) is a function of the
// kind's that acts outside the statement's transaction: it changes the
// server, another session, a file or a setting, or runs a text of its own.
bool acts_outside_transaction(Kind kind, std::string_view name);

}  // namespace qv::sqltext
