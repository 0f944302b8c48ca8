// The sentences the drivers that speak HTTP share.
#pragma once

#include <string_view>

namespace qv::driver::http_service {

inline constexpr std::string_view kThroughJumpHost = "this driver speaks HTTP and cannot be given a tunnelled stream";
inline constexpr std::string_view kNoHost = "that connection has no host to reach";
inline constexpr std::string_view kHttpWhileEncrypting =
    "the host says http:// and this connection is set to encrypt; take one of them away";

// What makes an address plain http, told when an https address meets a port
// that answers nothing to the TLS handshake.
inline constexpr std::string_view kTurnOff = "Turn the connection's encryption off";
inline constexpr std::string_view kHttpInPlaceOfHttps = "write http:// in place of https:// before the host";
inline constexpr std::string_view kHttpBeforeHost = "write http:// before the host";
inline constexpr std::string_view kOrTheTlsPort = ", or give the port its TLS is served on";

}  // namespace qv::driver::http_service
