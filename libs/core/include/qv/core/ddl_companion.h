// Parts of a schema change, each a named type of its own: whether a
// statement works around the heavy lock, what kind of object a comment is
// on, one column of a new index or table, and the two sides of a grant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv/core/describe.h"

namespace qv {

enum class Concurrency : std::uint8_t { Wait, Concurrently };
enum class ObjectNote : std::uint8_t { Index, Type, Routine };
enum class Revoking : std::uint8_t { Whole, OptionOnly };
enum class Grantable : std::uint8_t { Kept, PassedOn };

struct IndexColumn {
  std::string column;
  bool descending = false;
  bool nulls_first = false;
  friend bool operator==(const IndexColumn&, const IndexColumn&) = default;
};

struct NewColumn {
  std::string column;
  std::string kind;
  bool nullable = true;
  std::optional<std::string> default_;
  bool primary_key = false;
  friend bool operator==(const NewColumn&, const NewColumn&) = default;
};

// Whether a change applied this way can still be rolled back: a concurrent
// statement cannot run inside a transaction block.
constexpr bool reversible(Concurrency c) { return c == Concurrency::Wait; }

// The words each choice splices into its statement (empty for none).
constexpr std::string_view spliced(Concurrency c) { return c == Concurrency::Concurrently ? "concurrently" : ""; }
constexpr std::string_view spliced(Revoking r) { return r == Revoking::OptionOnly ? "grant option for" : ""; }
constexpr std::string_view spliced(Grantable g) { return g == Grantable::PassedOn ? "with grant option" : ""; }

// The ordering words after an index column's quoted name: "desc" only when
// descending, then always "nulls first" or "nulls last".
std::string index_column_order(const IndexColumn& c);

}  // namespace qv

QV_ENUM_OPTS(qv::Concurrency, "quorvantel_core::ddl", "Whether a statement waits for the heavy lock or works around it; the latter cannot be rolled back.", qv::desc::opts().positional(),
        QV_V(Wait, "Takes the heavy lock for as long as it runs. Nothing is spliced."),
        QV_V(Concurrently, "Works around the lock: \"concurrently\" is spliced; it cannot run in a transaction "
                           "block, so the change is not reversible."));
QV_ENUM_OPTS(qv::ObjectNote, "quorvantel_core::ddl", "Which kind of object, addressed through a schema, a comment is on.", qv::desc::opts().positional(),
        QV_V(Index, "An index."), QV_V(Type, "A type."), QV_V(Routine, "A routine."));
QV_RECORD_OPTS(qv::IndexColumn, "quorvantel_core::ddl", "One column of an index being made, and how it is ordered. Only a B-tree orders its keys: for any other method the column is written without its direction and nulls.", qv::desc::opts().positional(),
          QV_F(column, "The column's name, from the catalogue's own list of the table's columns."),
          QV_F(descending, "true orders the column descending; false ascending, the server's default."),
          QV_F(nulls_first, "true puts nulls before every other value; false after."));
QV_ENUM_OPTS(qv::Revoking, "quorvantel_core::ddl", "How much of a grant a revoke takes away: the privilege, or only the right to hand it on.", qv::desc::opts().positional(),
        QV_V(Whole, "The privilege itself is taken away."),
        QV_V(OptionOnly, "Only the right to hand it on: \"grant option for\" is spliced; the role keeps the "
                         "privilege."));
QV_ENUM_OPTS(qv::Grantable, "quorvantel_core::ddl", "Whether the one who receives a grant may hand it on.", qv::desc::opts().positional(),
        QV_V(Kept, "The receiver cannot hand the privilege on; the server's default, nothing is spliced."),
        QV_V(PassedOn, "The receiver may hand it on: \"with grant option\" is spliced after the grantee."));
QV_RECORD_OPTS(qv::NewColumn, "quorvantel_core::ddl", "One column of a table being made.", qv::desc::opts().positional(),
          QV_F(column, "The column's name, typed by a person and checked before it is quoted; keywords are "
                       "legal names."),
          QV_F(kind, "The column's type as typed; never parsed, the server judges it."),
          QV_F(nullable, "false makes the column \"not null\"; true adds nothing."),
          QV_FN(default_, "default", "The default as typed, an expression never quoted; null means no default, "
                                     "which is not an empty one."),
          QV_F(primary_key, "Whether this column is the table's primary key."));
