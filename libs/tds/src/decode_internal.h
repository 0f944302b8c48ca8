// The decoders the token reader calls, over a cursor.
#pragma once

#include "cursor.h"
#include "qv/tds/tokens.h"

namespace qv::tds::detail {

std::string read_b_varchar(Cursor& c);
std::string read_us_varchar(Cursor& c);
TypeInfo decode_type_info(Cursor& c);
BaseMetaDataColumn decode_base_column(Cursor& c);
std::shared_ptr<TokenColMetaData> decode_col_metadata(Cursor& c);
ColumnValue decode_column_value(Cursor& c, const TypeInfo& t);
ColumnValue decode_fixed_len_value(Cursor& c, FixedLenType t);
// decode_column_value into a value kept from an earlier row: a short
// nvarchar text is written into the text `into` holds.
void decode_column_value_into(Cursor& c, const TypeInfo& t, ColumnValue& into);
ColumnValue null_cell(const TypeInfo& t);
Date read_date(Cursor& c);
Time read_time(Cursor& c, std::uint8_t scale, std::size_t n);
Guid read_guid(Cursor& c);

// In-memory body parsers.
std::vector<TableName> parse_tabname(const std::uint8_t* p, std::size_t n);
TokenFedAuthInfo parse_fedauthinfo(const std::uint8_t* p, std::size_t n);
TokenSessionState parse_session_state(const std::uint8_t* p, std::size_t n);

}  // namespace qv::tds::detail
