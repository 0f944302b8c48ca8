// The MongoDB driver, on libmongoc: a console of command documents in
// Extended JSON, cursors streamed as rows, the tree of databases,
// collections and indexes, plans and the server's running operations.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "qv/driver/driver.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::mongo {

std::shared_ptr<DatabaseDriver> make_mongo_driver(rt::Runtime& runtime);

// Where libmongoc's own log lines go (level as libmongoc numbers it, 0 the
// most severe); credentials in them are blotted out first.
void route_client_log(std::function<void(int level, std::string_view domain, std::string_view message)> sink);

}  // namespace qv::driver::mongo
