// The ODBC driver: any data source the machine's ODBC driver manager knows,
// reached through the wide-character ODBC 3 interface. Every call into the
// driver manager blocks, so each operation runs on the runtime's blocking
// pool under the connection's lock; the driver manager's headers stay in
// this library's sources. This header holds the factory and the pure piece
// that tests reach without a data source.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/driver/driver.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::odbc {

std::shared_ptr<DatabaseDriver> make_odbc_driver(rt::Runtime& runtime);

// Items waiting in a statement's queue.
inline constexpr std::size_t kQueueItems = 4;

// The connection string handed to the driver manager. `database` is a data
// source name, or a whole connection string when it holds "="; the saved
// user name and password are added only where the string names none.
std::string build_connection_string(std::string_view database, std::string_view username,
                                    std::optional<std::string_view> password);

}  // namespace qv::driver::odbc
