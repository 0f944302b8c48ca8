// Every sentence the Oracle driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::oracle {

inline constexpr std::string_view kOwnSession = qv::driver::msg::kOwnConnection;
inline constexpr std::string_view kClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kThroughJumpHost = qv::driver::msg::kOwnSocketNoTunnel;

inline constexpr std::string_view kRowCarries = "a row carries ";
inline constexpr std::string_view kLoadNeedsSchemaTable = "a load needs a schema and a table, and that path is ";
inline constexpr std::string_view kUsagesAreAskedRelation = qv::driver::msg::kUsagesOfRelation;
inline constexpr std::string_view kServerPlannedStatementReturned =
    "the server planned this statement and returned no root";
inline constexpr std::string_view kSnapshotNeedsSchemaRead = "a snapshot needs a schema to read";
inline constexpr std::string_view kDiagramDrawnSchemaPath = qv::driver::msg::kDiagramPathOfSchema;
inline constexpr std::string_view kDumpTakenSchemaTable = "a dump is taken of a schema or a table, and that path is ";
inline constexpr std::string_view kServerDescribedNoTable = qv::driver::msg::kServerDescribedNoTable;
inline constexpr std::string_view kThereNoTableHere = qv::driver::msg::kNothingToDump;
inline constexpr std::string_view kServerAsksCertificateFrom =
    "the server asks for a certificate from this computer, and this connection has none to present: the "
    "server would need SSL_CLIENT_AUTHENTICATION = FALSE, and asks whenever it is not set";
inline constexpr std::string_view kServerCertificateWasRefused = "the server's certificate was refused: ";
inline constexpr std::string_view kServerDidNotComplete = "the server did not complete a TLS handshake: ";
inline constexpr std::string_view kServerDidNotAnswer =
    "the server did not answer within the time allowed for connecting";
inline constexpr std::string_view kTLSForwarderStoppedBefore = "the TLS forwarder stopped before it answered";
inline constexpr std::string_view kNothingAnswered = "nothing answered at this address: ";

}  // namespace qv::driver::oracle
