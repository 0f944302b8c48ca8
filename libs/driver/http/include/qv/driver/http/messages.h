// The sentences the drivers that speak HTTP share.
#pragma once

#include <string_view>

namespace qv::driver::http_service {

inline constexpr std::string_view kThroughJumpHost = "this driver speaks HTTP and cannot be given a tunnelled stream";
inline constexpr std::string_view kNoHost = "that connection has no host to reach";
inline constexpr std::string_view kHttpWhileEncrypting =
    "the host says http:// and this connection is set to encrypt; take one of them away";

}  // namespace qv::driver::http_service
