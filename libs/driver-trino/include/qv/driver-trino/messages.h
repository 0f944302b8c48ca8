// Every sentence the Trino driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <string_view>

#include "qv/driver/http/messages.h"
#include "qv/driver/messages.h"

namespace qv::driver::trino {

inline constexpr std::string_view kNodeByPath = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kThroughJumpHost = http_service::kThroughJumpHost;
inline constexpr std::string_view kClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kNoHost = http_service::kNoHost;
inline constexpr std::string_view kHttpWhileEncrypting = http_service::kHttpWhileEncrypting;
inline constexpr std::string_view kPasswordInClear = qv::driver::msg::kPasswordInClear;
inline constexpr std::string_view kProbeBrokeOff = qv::driver::msg::kProbeBrokeOff;
inline constexpr std::string_view kNotTrino = "something answered on that address and it was not a Trino: ";
inline constexpr std::string_view kNoStatementId = "the response carried no statement identifier";
inline constexpr std::string_view kPageBrokeOff = "the coordinator stopped answering mid-page: ";
inline constexpr std::string_view kUnreadablePage =
    "the coordinator answered something this application could not read: ";
inline constexpr std::string_view kSaidNothing = qv::driver::msg::kSaidNothing;
inline constexpr std::string_view kElsewhere = "the coordinator pointed its next page at another address";

}  // namespace qv::driver::trino
