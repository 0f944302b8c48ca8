// Every sentence the Cassandra driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::cassandra {

inline constexpr std::string_view kNodeByPath = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kThroughJumpHost =
    "this build's Cassandra driver reaches each node of a cluster directly and cannot send those connections "
    "through a jump host";
inline constexpr std::string_view kOpenTimeout = "the cluster did not answer within the connect timeout";
inline constexpr std::string_view kOutlinePath = "a batch is asked of a keyspace";
inline constexpr std::string_view kNothingToDump = qv::driver::msg::kNothingToDump;

inline constexpr std::string_view kNoTreeLevelAt = qv::driver::msg::kNoTreeLevel;
inline constexpr std::string_view kDumpTakenKeyspaceTable =
    "a dump is taken of a keyspace or a table, and that path is ";
inline constexpr std::string_view kServerDescribedNoTable = qv::driver::msg::kServerDescribedNoTable;

}  // namespace qv::driver::cassandra
