// The RESULT and ERROR messages: rows with their column specifications and
// paging state, keyspace switches, and the server's error replies worded for
// people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"
#include "qv/cql/types.h"

namespace qv::cql {

struct ColumnSpec {
  std::string keyspace;
  std::string table;
  std::string name;
  Type type;
};

// One page of rows. The cells stay in the frame body they arrived in and
// are decoded only when a caller reads them.
struct RowsPage {
  std::vector<ColumnSpec> columns;
  std::optional<std::string> paging_state;  // present: the server has more pages
  std::size_t row_count = 0;

  // Cell `column` of row `row`: none for a null.
  std::optional<std::string_view> cell(std::size_t row, std::size_t column) const {
    const auto& c = cells[row * columns.size() + column];
    if (c.length < 0) return std::nullopt;
    return std::string_view(body).substr(c.offset, static_cast<std::size_t>(c.length));
  }

  struct CellAt {
    std::uint32_t offset = 0;
    std::int32_t length = -1;
  };
  std::string body;
  std::vector<CellAt> cells;
};

enum class ResultKind : std::int32_t { Void = 1, Rows = 2, SetKeyspace = 3, Prepared = 4, SchemaChange = 5 };

struct ResultMessage {
  ResultKind kind = ResultKind::Void;
  RowsPage rows;         // Rows
  std::string keyspace;  // SetKeyspace
};

// Reads a RESULT body (taken over, so that rows can point into it). The error
// describes what is malformed.
Result<ResultMessage, std::string> read_result(std::string body);
// Only the keyspace of a SET_KEYSPACE result, without touching rows.
std::optional<std::string> set_keyspace_of(std::string_view body);

struct ServerError {
  std::int32_t code = 0;
  std::string message;
};
std::optional<ServerError> read_error(std::string_view body);
// "the server answered syntax error (0x2000): line 1:0 no viable alternative"
std::string describe(const ServerError& e);

// Encoders for the test peer and the fuzzer's seeds.
std::string rows_result_body(const std::vector<ColumnSpec>& columns,
                             const std::vector<std::vector<std::optional<std::string>>>& rows,
                             const std::optional<std::string>& paging_state);
std::string error_body(std::int32_t code, std::string_view message);

}  // namespace qv::cql
