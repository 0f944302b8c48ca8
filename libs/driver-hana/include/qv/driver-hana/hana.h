// The SAP HANA driver, over the program's own HANA client (client.h): the
// driver table's row, and the pure pieces the tests reach without a server
// (the error conversion, the column descriptions, the cell texts).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/driver-hana/client.h"
#include "qv/driver/driver.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::hana {

// The row of the driver table, opening connections with the wire client.
std::shared_ptr<DatabaseDriver> make_hana_driver(rt::Runtime& runtime);
// The same over another client (the scripted one of the tests).
std::shared_ptr<DatabaseDriver> make_hana_driver(rt::Runtime& runtime,
                                                 std::shared_ptr<const qv::hana::HanaConnector> connector);

// A client failure as the person's error: 139 is a cancel, a server error
// keeps its state (five characters) and position (not negative).
AppError hana_error(const qv::hana::ClientFailure& failure);
// A connect failure: a refused login asks for the password; TLS keeps the
// shared trust's words; parameters are not retriable, the rest is.
AppError connect_error(const qv::hana::ClientFailure& failure);
// The SQL state as kept: UTF-8, trailing NULs dropped, trimmed, five bytes.
std::optional<std::string> sql_state_of(std::string_view raw);

std::vector<ColumnMeta> describe_columns(const std::vector<qv::hana::FieldMeta>& fields);
std::string_view type_name(qv::hana::TypeCode code);
ValueClass value_class(qv::hana::TypeCode code);

// "0x" and two upper-case digits a byte.
std::string hex_text(std::string_view bytes);
std::string decimal_text(const qv::hana::Decimal& d);
std::string double_text(double v);
std::string real_text(float v);
std::string day_date_text(std::int64_t days);
std::string second_time_text(std::int64_t seconds);
std::string second_date_text(std::int64_t seconds);
std::string long_date_text(std::int64_t ticks);
// A value that needs no round trip as its cell; LOBs go through the client.
std::optional<std::string> plain_cell(const qv::hana::Value& v);

}  // namespace qv::driver::hana
