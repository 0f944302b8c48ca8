// Every sentence the Elasticsearch driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <string_view>

#include "qv/driver/http/messages.h"
#include "qv/driver/messages.h"

namespace qv::driver::elasticsearch {

inline constexpr std::string_view kNodeByPath = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kThroughJumpHost = http_service::kThroughJumpHost;
inline constexpr std::string_view kClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kNoClient = "this build could not make an HTTP client: ";
inline constexpr std::string_view kNoHost = http_service::kNoHost;
inline constexpr std::string_view kHttpWhileEncrypting = http_service::kHttpWhileEncrypting;
inline constexpr std::string_view kProbeBrokeOff = qv::driver::msg::kProbeBrokeOff;
inline constexpr std::string_view kNotACluster = "something answered on that address and it was not a search cluster: ";
inline constexpr std::string_view kNoVersion = "the response named no version";
inline constexpr std::string_view kPageBrokeOff = "the server stopped answering mid-page: ";
inline constexpr std::string_view kUnreadable = "the server answered something this application could not read: ";
inline constexpr std::string_view kStatementStatus = "the server refused the statement with status ";
inline constexpr std::string_view kCatalogueBrokeOff = "the server stopped answering mid-catalogue: ";
inline constexpr std::string_view kCatalogueStatus = "the server refused the catalogue read with status ";
inline constexpr std::string_view kNotAList = " answered something that was not a list";
inline constexpr std::string_view kSaidNothing = qv::driver::msg::kSaidNothing;

}  // namespace qv::driver::elasticsearch
