// Reading the server's list of operations, apart from running it.
#pragma once

#include <bson/bson.h>

#include <optional>
#include <string>
#include <vector>

#include "qv/core/server_session.h"

namespace qv::driver::mongo {

// One document of the $currentOp reply as a row; none for a connection
// that is not a user's or names no connection id.
std::optional<ServerSession> session_row(const bson_t* doc, const std::vector<std::string>& recognised);

// An operation address: an optional sign and decimal digits within 64 bits.
std::optional<std::int64_t> operation_id(std::string_view address);

}  // namespace qv::driver::mongo
