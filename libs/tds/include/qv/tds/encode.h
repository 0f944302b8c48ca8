// Typed values into request bytes: the parameter form (TYPE_INFO and value)
// when no column type is given, the column form shaped by a column's type, and
// sql_variant; the RPC request that carries parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"
#include "qv/tds/error.h"
#include "qv/tds/type_info.h"
#include "qv/tds/values.h"

namespace qv::tds {

// Appends one value; `column` null gives the parameter form.
Result<void, TdsError> encode_value(ColumnValue value, const TypeInfo* column, std::vector<std::uint8_t>& out);
Result<void, TdsError> write_b_varchar(std::string_view text, std::vector<std::uint8_t>& out);
Result<void, TdsError> write_us_varchar(std::string_view text, std::vector<std::uint8_t>& out);
// The SQL type a parameterised statement declares for a value.
std::string declared_type_name(const ColumnValue& v);

std::uint8_t numeric_precision(__int128 v, std::uint8_t scale);
std::uint8_t numeric_length(__int128 v, std::uint8_t scale);

struct RpcParam {
  std::string name;
  std::uint8_t status = 0;
  ColumnValue value;
};
// The whole RPC request message (ALL_HEADERS, procedure id, flags, params).
Result<std::vector<std::uint8_t>, TdsError> encode_rpc_request(std::uint16_t proc_id, std::uint16_t flags,
                                                               std::vector<RpcParam> params, std::uint64_t transaction);

}  // namespace qv::tds
