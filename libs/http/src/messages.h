// Every sentence the HTTP client says to a person. Private to this library.
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
#pragma once

namespace qv::http::msg {

inline constexpr char kTransferRemoved[] = "the transfer was removed";
inline constexpr char kClientSpeaksOnlyHttp[] = "this client speaks only http and https";
inline constexpr char kClientHasNoTLS[] = "this client has no TLS set up for an https address";
inline constexpr char kHTTPClientCouldNot[] = "the HTTP client could not be set up";
inline constexpr char kHeaderValueHoldingControl[] = "a header value holding a control character cannot be sent";
inline constexpr char kHTTPClientCouldNotMake[] = "the HTTP client could not make a transfer";
inline constexpr char kClosedInsideHeaders[] =
    "the server closed the connection before the end of its answer's headers";
inline constexpr char kClosedBeforeAnswering[] =
    "the server closed the connection before answering; the request may have been carried out there, so it was not "
    "sent again";

}  // namespace qv::http::msg
