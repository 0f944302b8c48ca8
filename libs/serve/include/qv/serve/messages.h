// Every sentence and fixed word the sharing server and its dialling client
// say. The refusal codes are words a client compares byte for byte; the
// sentences are what a person reads.
#pragma once

#include <string_view>

namespace qv::serve::msg {

// Refusal codes of the sharing protocol.
inline constexpr std::string_view kNoSuchPage = "no_such_page";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kTooSlow = "too_slow";
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kNameTooLong = "name_too_long";
inline constexpr std::string_view kNothingOffered = "nothing_offered";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kWrongCode = "wrong_code";

// The body readers' plain-text answers.
inline constexpr std::string_view kNotJsonType = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kNotWellFormed = "Failed to parse the request body as JSON";
inline constexpr std::string_view kNotTheRecord = "Failed to deserialize the JSON body into the target type";

// The gate of the device operations.
inline constexpr std::string_view kNotForDevices =
    " is not something a paired device may ask for: a device may read what this machine can see and may "
    "change nothing";

// A question beyond what the answers to paired devices may hold at once.
// The answering object's own words for a session that its device was let go
// of while it opened.
inline constexpr std::string_view kLetGoWhileOpening =
    "this device was taken off the list while the connection was opening";
inline constexpr std::string_view kAnswersHeld =
    "this machine already holds as many answers for paired devices as it keeps at once; ask again once those "
    "on their way have been read";

// A device operation this build does not answer yet.
inline constexpr std::string_view kNotAnsweredYet = " is not yet answered for paired devices by this build";

// Starting.
inline constexpr std::string_view kNoCertificate = "this machine could not make its own certificate: ";
inline constexpr std::string_view kCertificateRefused = "this machine's own certificate was refused: ";
inline constexpr std::string_view kSuitesRefused = "the TLS stack refused the cipher suites of the sharing server";
inline constexpr std::string_view kCouldNotListen = " could not be listened on: ";
inline constexpr std::string_view kNoBoundAddress = "the socket would not say which address it took: ";

// The dialling client.
inline constexpr std::string_view kNoClient = "this machine could not build a client: ";
inline constexpr std::string_view kDidNotAnswer =
    " did not answer, or is no longer the machine this device paired with: ";
inline constexpr std::string_view kNothingCame = "nothing came from it for ";
inline constexpr std::string_view kNotWholeWithin = "its answer was not whole within ";
inline constexpr std::string_view kSeconds = " seconds";
inline constexpr std::string_view kClosedInsideHead = "it closed the connection before the end of its answer's headers";
inline constexpr std::string_view kClosedBeforeAnswering =
    "it closed the connection before answering; what was asked may have been done there, so it was not asked again";

// A paired machine's refusals and answers as this device reads them.
inline constexpr std::string_view kRefusedWith = "the other machine refused with ";
inline constexpr std::string_view kUnknownStatus = "<unknown status code>";
inline constexpr std::string_view kBodyTooLong = "the answer was longer than this device reads";

}  // namespace qv::serve::msg
