// Every sentence the SAP HANA driver says to a person.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qv::driver::hana::msg {

inline constexpr std::string_view kThroughJumpHost =
    "this driver opens its own socket and cannot be given a tunnelled stream";
inline constexpr std::string_view kClosed = "the connection is closed";
inline constexpr std::string_view kNodeByPath =
    "this driver reads a node's rows from the statement its catalog names for it, and was asked for one by path "
    "instead; a caller that reached this asked without looking";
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
inline constexpr std::string_view kOwnConnection =
    "this is one of this window's own connections, and closing it from here would drop the window rather than "
    "disconnect it";
inline constexpr std::string_view kNotACommand =
    "the server answered the command with rows or counts where it should have answered plain success";
inline constexpr std::string_view kUsagesNeedRelation = "usages are asked of a relation, and this path names none";
inline constexpr std::string_view kSnapshotNeedsSchema = "a snapshot is taken of one schema, and this path names none";
inline constexpr std::string_view kDiagramNeedsSchema =
    "a diagram is drawn of a schema, and that path names something else";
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
