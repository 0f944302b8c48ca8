// The commands answered in place that need no service object beyond what
// they are given: statement parameters and binding, the default settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/result.h"
#include "qv/core/workspace.h"

namespace qv {
class Json;
}

namespace qv::commands {

class Dispatcher;

using ParameterValue = std::pair<std::string, std::optional<std::string>>;

// Reads `values` of bind_statement: an array of [name, value-or-null] pairs.
Result<std::vector<ParameterValue>, std::string> read_parameter_values(const Json& v);

// The names a statement of a kind asks for, each once in the order of first
// appearance: none for a kind without a SQL grammar (Redis, MongoDB), whose
// commands name no parameters; see qv/sqltext/params.h.
std::vector<std::string> statement_parameter_names(DbKind kind, std::string_view sql);

// Writes each answered parameter into the statement as a quoted text literal
// (NULL for none). Kinds whose string literals read backslash escapes
// (MySQL, ClickHouse) get every backslash doubled too. The parameters are the
// ones `statement_parameter_names` finds, so a kind without a SQL grammar
// gets its text back as it is.
std::string bind_statement_text(DbKind kind, std::string_view sql, const std::vector<ParameterValue>& values);

// Registers the commands answered in place that need no service object:
// statement_parameters, bind_statement, default_settings and compose_filter.
void register_builtin(Dispatcher& d);

// Registers app_info, answering the record start-up made.
void register_app_info(Dispatcher& d, AppInfo info);

}  // namespace qv::commands
