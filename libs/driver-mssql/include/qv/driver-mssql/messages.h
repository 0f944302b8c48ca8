// Every sentence the SQL Server driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::mssql {

inline constexpr std::string_view kNodeByPath = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kOwnConnection = qv::driver::msg::kOwnConnection;
inline constexpr std::string_view kReaderStopped = qv::driver::msg::kReaderStopped;
inline constexpr std::string_view kOutOfStep =
    "the statement was cancelled, and the connection was closed because it could not be shown to be in step with "
    "the server afterwards";
inline constexpr std::string_view kNoCount = "the transaction detector answered no count";
inline constexpr std::string_view kStepMarker = "quorvantel in step ";
inline constexpr std::string_view kOneCertificate = "this driver takes a CA file that holds one certificate";
inline constexpr std::string_view kCaNotHanded = "the CA could not be handed to the client";
inline constexpr std::string_view kCaUnreadable = "the CA file cannot be read as certificates";
inline constexpr std::string_view kNoAddress = "could not resolve to any address";
inline constexpr std::string_view kNoPlan = qv::driver::msg::kNoPlan;
inline constexpr std::string_view kNotAPlan = qv::driver::msg::kNotAPlan;
inline constexpr std::string_view kSchemaBatch = qv::driver::msg::kBatchOfSchema;
inline constexpr std::string_view kNoViewServerState =
    "this login has no VIEW SERVER STATE permission, so this server would answer with your own connection and no "
    "other -- which reads as an empty server rather than as a refusal";
inline constexpr std::string_view kSnapshotPath = qv::driver::msg::kSnapshotOfSchema;
inline constexpr std::string_view kDiagramPath = qv::driver::msg::kDiagramOfSchema;
inline constexpr std::string_view kUsagesPath = qv::driver::msg::kUsagesOfRelation;

inline constexpr std::string_view kThereNoTableHere = qv::driver::msg::kNothingToDump;
inline constexpr std::string_view kDumpNeedsTableSchema =
    "a dump needs a table, a schema or a database, and that is neither";
inline constexpr std::string_view kLoadNeedsTablePath = qv::driver::msg::kLoadDepth;
inline constexpr std::string_view kServerRefusedBatchStarting = qv::driver::msg::kBatchRefused;
inline constexpr std::string_view kServerAskedConnectionMade = "the server asked for this connection to be made to ";
inline constexpr std::string_view kNoSuchFolder = "no such folder: ";
inline constexpr std::string_view kNoTreeLevelAt = qv::driver::msg::kNoTreeLevel;

// "encryption cannot be set up: {}".
inline std::string encryption_failure(std::string_view why) {
  return "encryption cannot be set up: " + std::string(why);
}
// "the server did not answer within {} seconds".
inline std::string no_answer_within(std::chrono::seconds timeout) {
  return "the server did not answer within " + std::to_string(timeout.count()) + " seconds";
}
inline std::string row_width_refusal(std::size_t values, std::size_t columns) {
  return "a row carries " + std::to_string(values) + " values where the load names " + std::to_string(columns) +
         " columns";
}

}  // namespace qv::driver::mssql
