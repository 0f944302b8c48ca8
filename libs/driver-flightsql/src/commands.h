// The Flight SQL messages this driver sends and the answers it decodes, as
// bytes, so that only commands.cpp sees protobuf's headers. A command is a
// google.protobuf.Any whose type URL names the message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv/core/result.h"

namespace qv::driver::flightsql {

std::string statement_command(std::string_view query, const std::optional<std::string>& transaction_id);
std::string catalogs_command();
std::string schemas_command(const std::optional<std::string>& catalog);
// Every table of every type, the schemas of the tables when asked.
std::string tables_command(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
                           bool include_schema);

std::string begin_transaction_body();
std::string end_transaction_body(const std::string& transaction_id, bool commit);
// The transaction id of a BeginTransaction result's body, or why it is none.
Result<std::string, std::string> begun_transaction_id(std::string_view body);

// The catalogue and schema the session's options name, both non-empty.
std::optional<std::pair<std::string, std::string>> session_schema_of(std::string_view body);

}  // namespace qv::driver::flightsql
