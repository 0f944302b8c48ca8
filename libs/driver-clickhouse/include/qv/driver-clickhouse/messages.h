// Every sentence the ClickHouse driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <string_view>

#include "qv/driver/http/messages.h"
#include "qv/driver/messages.h"

namespace qv::driver::clickhouse {

inline constexpr std::string_view kNodeByPath = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kThroughJumpHost = http_service::kThroughJumpHost;
inline constexpr std::string_view kLineBreakInCredentials =
    "a user name or password holding a line break cannot travel in an HTTP header";
inline constexpr std::string_view kClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kNotTheFormat = "the server's response was not the format it was asked for: ";
inline constexpr std::string_view kCatalogueUnreadable = "the catalogue answered something unreadable: ";
inline constexpr std::string_view kPlanNotJson = qv::driver::msg::kPlanNotJson;
inline constexpr std::string_view kPlanNoNode = qv::driver::msg::kPlanNoNode;
inline constexpr std::string_view kSnapshotPath = "a snapshot is of one database, and this path does not name one";
inline constexpr std::string_view kDumpPath = qv::driver::msg::kDumpPath;
inline constexpr std::string_view kNothingToDump = qv::driver::msg::kNothingToDump;
inline constexpr std::string_view kNoCreate = qv::driver::msg::kNoCreate;
inline constexpr std::string_view kNoColumns = qv::driver::msg::kNoColumns;

}  // namespace qv::driver::clickhouse
