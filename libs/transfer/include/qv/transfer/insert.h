// A script of INSERT statements, several rows to a statement. Every value
// becomes a literal of a kind the database side chose; a value that cannot
// be written safely in its kind is refused rather than written into a script
// that would fail or run something else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/transfer/writer.h"

namespace qv::transfer {

using driver::LiteralKind;

// The size past which a statement takes no more rows, whatever its rows per
// statement: a server reads a statement whole, and MariaDB's refuses one
// larger than its max_allowed_packet (16 MiB unless set, the mariadb
// client's own limit too), so a thousand wide rows would stop the script.
// A row past this size still goes whole, in a statement of its own.
inline constexpr std::size_t kStatementBytes = std::size_t{1} << 20;

// Appends the literal of one non-null text, or refuses it.
Written append_literal(std::string& out, std::string_view text, LiteralKind kind);
// The statements joined, each closed by ";" and the line ending.
std::string terminate_statements(const std::vector<std::string>& statements, std::string_view line_ending);
// A dump row ends with a marker whose letters give each value's kind; answers
// the values without it and fills `kinds`.
qv::Result<std::span<const Cell>, OutputError> split_dump_row(const Row& row, std::vector<LiteralKind>& kinds);

class InsertWriter final : public ExportWriter {
 public:
  // `before_values`, when given, goes between the column list and "values"
  // (such as PostgreSQL's "overriding system value").
  InsertWriter(std::string_view relation, const std::vector<std::string>& columns, std::vector<std::string> preamble,
               LiteralKind kind, std::string line_ending, std::uint32_t rows_per_statement,
               std::string_view before_values = {});
  // The kind of a binary column's values (InsertTarget::binary_literal).
  void set_binary_literal(std::optional<LiteralKind> kind) { binary_literal_ = kind; }
  // Each row ends with a marker of its values' kinds (InsertTarget::marked_select).
  void set_marked_rows(bool marked) { marked_rows_ = marked; }
  // Writes the preamble; the columns are read only for their classes, where
  // binary values have a kind of their own.
  Written write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) override;
  Written write_row(const Row& row, ByteSink& out) override;
  // One row with a kind per value (none: the writer's own kind for all).
  Written write_insert_row(std::span<const Cell> row, const std::vector<LiteralKind>* kinds, ByteSink& out);
  Written finish(ByteSink& out) override;

 private:
  std::string head_;
  std::vector<std::string> preamble_;
  std::size_t column_count_;
  std::uint32_t rows_per_statement_;
  std::uint32_t open_rows_ = 0;
  std::size_t open_bytes_ = 0;  // of the open statement, its head included
  std::string line_ending_;
  LiteralKind kind_;
  std::string line_;
  std::optional<LiteralKind> binary_literal_;
  bool marked_rows_ = false;
  std::vector<LiteralKind> row_kinds_;     // of the row being written, from its marker
  std::vector<LiteralKind> column_kinds_;  // set when a binary column has a kind of its own
  std::vector<bool> binary_;               // per column, of class Binary
  Row written_;                            // a row with its binary texts put into one form
};

}  // namespace qv::transfer
