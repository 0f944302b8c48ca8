// One cell of a row read where it lies in the received bytes: a reader that
// turns every cell into text itself (the SQL Server driver's grid) takes the
// plain value from here, without a typed ColumnValue or a text of its own
// between the wire and its output.
#pragma once

#include <cstdint>
#include <vector>

#include "qv/tds/values.h"

namespace qv::tds {

struct CellView {
  enum class Form : std::uint8_t {
    Null,
    Integer,  // tinyint, smallint, int, bigint
    Bit,      // `integer` 0 or 1
    Text,     // nvarchar, nchar: UTF-16LE bytes, not yet checked
    Numeric,
    Guid,
    Date,  // `datetime2.date`
    Time,  // `datetime2.time`
    DateTime2,
    DateTime,
    SmallDateTime,
  };
  Form form = Form::Null;
  std::int64_t integer = 0;
  // Text: the bytes in the stream's buffer, valid until the row is taken.
  const std::uint8_t* utf16 = nullptr;
  std::uint32_t utf16_size = 0;
  Numeric numeric;
  Guid guid;
  DateTime2 datetime2;
  DateTime datetime;
  SmallDateTime small_datetime;
};

// Takes one row of cells viewed in place, or answers false to leave it
// unread; it may not read the stream the row came from.
using RowTaker = bool (*)(void* context, const std::vector<CellView>& cells);

}  // namespace qv::tds
