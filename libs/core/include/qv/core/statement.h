// A statement inside the text of the console or a script: where it stands
// (in UTF-16 code units, the unit the interface's editor counts in), what
// kind of statement it is, and its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qv/core/describe.h"

namespace qv {

enum class StatementClass : std::uint8_t { Read, Write, UnguardedWrite, Destructive, Unknown };

// The refusal a read-only session answers for a statement of any class but
// Read (unrecognised ones included).
inline constexpr std::string_view kReadOnlyRefusal =
    "this connection is marked read-only, and only statements that read are sent from it";

struct StatementSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const StatementSpan&, const StatementSpan&) = default;
};

struct CaretStatement {
  StatementSpan span;
  StatementClass class_ = StatementClass::Unknown;
  bool changes_schema = false;
  std::string text;
  friend bool operator==(const CaretStatement&, const CaretStatement&) = default;
};

// Where a slice of `text` given in UTF-8 byte offsets [begin, end) stands in
// UTF-16 code units. Offsets inside a character are moved to its start.
StatementSpan utf16_span(std::string_view text, std::size_t begin, std::size_t end);

// One statement of `source`, its span measured in UTF-16 code units and its
// text exactly that slice of the source.
CaretStatement caret_statement(std::string_view source, std::size_t begin, std::size_t end, StatementClass c,
                               bool changes_schema);

}  // namespace qv

QV_ENUM(qv::StatementClass, "quorvantel_core::script",
        "What a statement does, in the granularity the guards need. On a production connection the "
        "interface asks before running an `unguardedWrite`, a `destructive` or an `unknown` statement, "
        "per statement; a read-only session sends only `read` and refuses every other class.",
        QV_V(Read, "The statement only reads."),
        QV_V(Write, "The statement writes, and is neither of the two classes below."),
        QV_V(UnguardedWrite, "UPDATE or DELETE with no WHERE: it touches the whole table. Confirmed on a "
                             "production connection."),
        QV_V(Destructive, "DROP, TRUNCATE, ALTER TABLE ... DROP COLUMN. Confirmed on a production connection."),
        QV_V(Unknown, "The classifier did not recognise the statement; still a statement. Confirmed on a "
                      "production connection exactly as `destructive` is, and refused on a read-only session."));
QV_RECORD(qv::StatementSpan, "quorvantel_core::script",
          "Where a statement stands in the text: UTF-16 code units, zero based, `end` exclusive.",
          QV_F(start, "Offset of the statement's first code unit."),
          QV_F(end, "Offset just after the statement's last code unit."));
QV_RECORD(qv::CaretStatement, "quorvantel_core::script", "",
          QV_F(span, "Where the statement stands in the text."),
          QV_FN(class_, "class", "What the statement does."),
          QV_F(changes_schema, "Whether running it changes what the object tree holds (a create, an alter, a "
                               "drop), so that the tree and the outline are read again afterwards."),
          QV_F(text, "Exactly the slice of the source text that `span` names; what is run."));
