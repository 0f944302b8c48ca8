// One statement's result between the interface and the session engine: what
// is asked for, the chunks of rows, the end of the statement, and the whole
// reading for a caller without a channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/ids.h"

namespace qv {

// Which rows of a statement the interface asks for.
struct RowsWanted {
  std::uint32_t offset = 0;
  std::optional<std::string> filter;  // SQL, parsed to one expression before use
  std::optional<std::string> sort;
  friend bool operator==(const RowsWanted&, const RowsWanted&) = default;
};

// What the grid needs to lay a column out.
enum class ValueClass : std::uint8_t { Number, Boolean, Temporal, Binary, Json, Text, Other };

// Where a result column came from.
struct ColumnAddress {
  struct Numbered {
    std::uint32_t relation;
    std::int16_t attnum;
    friend bool operator==(const Numbered&, const Numbered&) = default;
  };
  struct Named {
    std::string schema;
    std::string table;
    std::string column;
    friend bool operator==(const Named&, const Named&) = default;
  };
  std::variant<Numbered, Named> value;
  friend bool operator==(const ColumnAddress&, const ColumnAddress&) = default;
};

struct ColumnMeta {
  std::string name;
  std::string type_name;
  std::uint32_t type_oid = 0;
  ValueClass class_ = ValueClass::Other;  // "class" on the wire
  std::optional<ColumnAddress> origin;
  friend bool operator==(const ColumnMeta&, const ColumnMeta&) = default;
};

// A cell whose text was cut at the display limit, addressed in its chunk.
struct TruncatedCell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::uint32_t bytes = 0;  // the full size before the cut
  friend bool operator==(const TruncatedCell&, const TruncatedCell&) = default;
};

using Cell = std::optional<std::string>;  // null is SQL NULL
using Row = std::vector<Cell>;

struct RowChunk {
  RequestId request_id;
  std::uint32_t seq = 0;
  std::optional<std::vector<ColumnMeta>> columns;  // on the first chunk only
  std::vector<Row> rows;
  std::vector<TruncatedCell> truncated;
  friend bool operator==(const RowChunk&, const RowChunk&) = default;
};

// One message on a request's result channel, tagged by the result's shape.
struct ResultChunk {
  using Rows = RowChunk;
  std::variant<Rows> value;
  friend bool operator==(const ResultChunk&, const ResultChunk&) = default;
};

enum class FetchLimitKind : std::uint8_t { Rows, Bytes };
enum class PageBoundary : std::uint8_t { Keyed, Ordered, Unordered };

// The end of one statement request.
struct QueryOutcome {
  RequestId request_id;
  std::uint32_t rows = 0;
  std::optional<std::string> affected;  // decimal text
  std::uint32_t elapsed_ms = 0;
  std::optional<FetchLimitKind> limit;
  std::optional<PageBoundary> more;
  bool filterable = false;
  bool sortable = false;
  bool countable = false;
  std::vector<std::string> notices;
  friend bool operator==(const QueryOutcome&, const QueryOutcome&) = default;
};

// One reading answered whole.
struct Reading {
  std::vector<ResultChunk> chunks;
  QueryOutcome outcome;
  friend bool operator==(const Reading&, const Reading&) = default;
};

enum class ResultShape : std::uint8_t { Rows, Documents, KeyValue };

// A 64-bit count brought into 32 bits: anything larger is 4294967295.
constexpr std::uint32_t saturate_u32(std::uint64_t v) {
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

}  // namespace qv

QV_RECORD(qv::RowsWanted, "quorvantel_core::query", "Which rows of a statement the interface is asking for.",
          QV_F(offset, "Rows of this reading the interface already has."),
          QV_F(filter, "The condition typed above the grid; null for none."),
          QV_F(sort, "The order typed above the grid; null for none."));
QV_ENUM(qv::ValueClass, "quorvantel_core::query", "What the grid needs to lay a column out.",
        QV_V(Number, "Right-aligned with tabular figures."), QV_V(Boolean, "A truth value."),
        QV_V(Temporal, "A date, a time or a timestamp."), QV_V(Binary, "Binary data as hexadecimal text."),
        QV_V(Json, "A JSON document."), QV_V(Text, "Text."), QV_V(Other, "Shown as the server rendered it."));
QV_PAYLOAD(qv::ColumnAddress::Numbered, QV_F(relation, "The relation's object identifier."),
           QV_F(attnum, "The column's attribute number; negative for a system column."));
QV_PAYLOAD(qv::ColumnAddress::Named, QV_F(schema, "The source database."), QV_F(table, "The source table."),
           QV_F(column, "The source column."));
QV_TAGGED(qv::ColumnAddress, "quorvantel_core::query", "Where a result column came from.",
          qv::desc::opts().tag("kind"), QV_ALT(Numbered, "A relation's number and an attribute number."),
          QV_ALT(Named, "Schema, table and column names."));
QV_RECORD(qv::ColumnMeta, "quorvantel_core::query", "One column of a result.",
          QV_F(name, "The column's name as the result reports it."),
          QV_F(type_name, "The type as the server resolved it."), QV_F(type_oid, "The server's number for the type."),
          QV_F(class_, "How the grid lays the column out.", qv::desc::wire("class")),
          QV_F(origin, "Where the column came from; null for computed columns."));
QV_RECORD(qv::TruncatedCell, "quorvantel_core::query", "A cell whose text was cut at the display limit.",
          QV_F(row, "The row's position in the chunk."), QV_F(column, "The cell's position in its row."),
          QV_F(bytes, "The full size of the value before the cut."));
QV_RECORD(qv::RowChunk, "quorvantel_core::query", "One chunk of a row-shaped result.",
          QV_F(request_id, "The request this chunk belongs to."), QV_F(seq, "The chunk's sequence number."),
          QV_F(columns, "The column descriptions, on the first chunk only."),
          QV_F(rows, "The rows; a cell is text or null."), QV_F(truncated, "The cells cut at the display limit."));
QV_TAGGED(qv::ResultChunk, "quorvantel_core::query", "One message on a request's result channel.",
          qv::desc::opts().tag("shape").content("data"), QV_ALT(Rows, "Rows under columns."));
QV_ENUM(qv::FetchLimitKind, "quorvantel_core::query", "Which bound of one read stopped it.",
        QV_V(Rows, "The row limit."), QV_V(Bytes, "The byte limit."));
QV_ENUM(qv::PageBoundary, "quorvantel_core::query", "What a second read of the same statement would be worth.",
        QV_V(Keyed, "Ordered by a key: the pages abut."), QV_V(Ordered, "The statement's own order."),
        QV_V(Unordered, "No order: the next page may skip and repeat rows."));
QV_RECORD(qv::QueryOutcome, "quorvantel_core::query", "The end of one statement request.",
          QV_F(request_id, "The request that ended."), QV_F(rows, "Rows handed to the interface."),
          QV_F(affected, "What the server said the statement did, as decimal text."),
          QV_F(elapsed_ms, "Milliseconds the statement took."), QV_F(limit, "Which limit stopped the read."),
          QV_F(more, "On what terms the rest could be read; null where it cannot."),
          QV_F(filterable, "Whether a condition may be put inside this statement."),
          QV_F(sortable, "Whether an order may be written for this statement."),
          QV_F(countable, "Whether the rows this statement produces can be counted."),
          QV_F(notices, "What the server said while the statement ran."));
QV_RECORD(qv::Reading, "quorvantel_core::query", "One reading answered whole.",
          QV_F(chunks, "The chunks in the order they were produced."), QV_F(outcome, "The outcome that ended it."));
QV_ENUM(qv::ResultShape, "quorvantel_core::capabilities", "A form a result can take.",
        QV_V(Rows, "Rows under columns."), QV_V(Documents, "Documents."), QV_V(KeyValue, "Keys with their values."));
