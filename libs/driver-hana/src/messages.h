// Every sentence the SAP HANA driver says to a person.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::hana::msg {

inline constexpr std::string_view kThroughJumpHost = qv::driver::msg::kOwnSocketNoTunnel;
inline constexpr std::string_view kClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kNodeByPath = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kNoReturnValue = "the server answered the statement with no return value at all";
inline constexpr std::string_view kSeveralReturnValues =
    "the server answered the statement with more than one return value (for instance two result sets), which "
    "this driver cannot show as one result";
inline constexpr std::string_view kNotAResultSet = "the server answered the statement with something other than rows";
inline constexpr std::string_view kClobRefused = "<the server would not hand over this CLOB: {}>";
inline constexpr std::string_view kNclobRefused = "<the server would not hand over this NCLOB: {}>";
inline constexpr std::string_view kBlobRefused = "<the server would not hand over this BLOB: {}>";
inline constexpr std::string_view kNoReader = "<a value this build has no reader for>";
inline constexpr std::string_view kLoadDepth = "a load needs a table, and that path is {} levels deep";
inline constexpr std::string_view kBatchRefused = "the server refused the batch starting at row {}: {}";
inline constexpr std::string_view kNotAConnection = " is not a connection this server would know";
inline constexpr std::string_view kOwnConnection = qv::driver::msg::kOwnConnection;
inline constexpr std::string_view kNotACommand =
    "the server answered the command with rows or counts where it should have answered plain success";
inline constexpr std::string_view kUsagesNeedRelation = qv::driver::msg::kUsagesOfRelation;
inline constexpr std::string_view kSnapshotNeedsSchema = "a snapshot is taken of one schema, and this path names none";
inline constexpr std::string_view kDiagramNeedsSchema = qv::driver::msg::kDiagramPathOfSchema;
inline constexpr std::string_view kDumpDepth =
    "a dump is of a schema or of one object in it, and that path is {} levels deep";
inline constexpr std::string_view kNoDefinition =
    "the server gave no definition for that object, so there is nothing to recreate it from";
inline constexpr std::string_view kNoPlan = "the server planned that statement and wrote no plan for it";
inline constexpr std::string_view kTransactionOpen =
    "a transaction is open on this connection: commit or roll it back before writing these rows";

}  // namespace qv::driver::hana::msg

namespace qv::driver::hana {

// The template with each "{}" replaced by the next argument, in order.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

}  // namespace qv::driver::hana
