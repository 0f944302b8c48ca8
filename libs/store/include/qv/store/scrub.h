// Statement scrubbing: every secret a statement carries (passwords of the SQL
// dialects, of connection strings, of Redis and MongoDB shell commands) is
// replaced by "***" before the statement reaches the history. Everything
// else stays byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace qv::store {

std::string scrub_statement(std::string_view statement);

}  // namespace qv::store
