// The Arrow Flight SQL driver: any Flight SQL server over gRPC, plain or
// encrypted. gRPC and protobuf stay inside this library's sources; this
// header holds only the factory.
#pragma once

#include <memory>

#include "qv/driver/driver.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::flightsql {

std::shared_ptr<DatabaseDriver> make_flightsql_driver(rt::Runtime& runtime);

// Items waiting in a statement's queue.
inline constexpr std::size_t kQueueItems = 4;

}  // namespace qv::driver::flightsql
