// The pure pieces of catalogue replies: text columns of a batch, table
// types as node kinds, quoted three-part names and the ordering of hits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/arrow/ipc.h"
#include "qv/driver/records.h"

namespace qv::driver::flightsql {

// The texts of the Utf8 column of that exact name, a null as the empty
// text; empty when there is no such column or it is of another type.
std::vector<std::string> read_text_column(const arrow::IpcBatch& batch, std::string_view name);
// "VIEW" and "MATERIALIZED VIEW", in any case and with blanks around them,
// give View and MaterializedView; every other type is a Table.
NodeKind table_kind_from_type(std::string_view type);
// The non-empty parts, each in double quotes, joined by ".".
std::string quote_flight_name(std::string_view catalog, std::string_view schema, std::string_view name);

struct FlightTableRow {
  std::string catalog_name;
  std::string db_schema_name;
  std::string table_name;
  std::string table_type;
};
// The hits among the rows whose table name holds the needle (any case), in
// path order, at most `limit`.
std::vector<TreeNode> search_hits(const std::vector<FlightTableRow>& rows, std::string_view needle,
                                  std::uint32_t limit);

}  // namespace qv::driver::flightsql
