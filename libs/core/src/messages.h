// Every sentence core says to a person: the argument reader's refusals and
// the prefixes under which an application error is shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::core::msg {

// The argument reader's refusals.
inline constexpr std::string_view kNoVariants = "there are no variants";
inline constexpr std::string_view kExpectedOneOf = "expected one of ";
inline std::string expected_name(std::string_view a) { return "expected `" + std::string(a) + "`"; }
inline std::string expected_either(std::string_view a, std::string_view b) {
  return "expected `" + std::string(a) + "` or `" + std::string(b) + "`";
}
inline std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}
inline std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}
inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
inline std::string unknown_variant(std::string_view got, std::string_view names) {
  return "unknown variant `" + std::string(got) + "`, " + std::string(names);
}
inline std::string invalid_length(std::size_t got, std::string_view expected) {
  return "invalid length " + std::to_string(got) + ", expected " + std::string(expected);
}
inline std::string elements(std::size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// How a refusal names the value it met.
inline constexpr std::string_view kNullWord = "null";
inline constexpr std::string_view kSequenceWord = "sequence";
inline constexpr std::string_view kMapWord = "map";
inline constexpr std::string_view kValueWord = "value";
inline std::string boolean_word(bool b) { return std::string("boolean `") + (b ? "true" : "false") + "`"; }
inline std::string integer_word(std::string_view digits) { return "integer `" + std::string(digits) + "`"; }
inline std::string float_word(std::string_view text) { return "floating point `" + std::string(text) + "`"; }
inline std::string string_word(std::string_view quoted) { return "string " + std::string(quoted); }

// The prefixes under which an application error is shown.
inline constexpr std::string_view kConnectionFailed = "connection failed: ";
inline constexpr std::string_view kQueryFailed = "query failed: ";
inline constexpr std::string_view kTunnelFailed = "tunnel failed: ";
inline constexpr std::string_view kHostKey = "host key: ";
inline constexpr std::string_view kPasswordNeeded = "a password is needed: ";
inline constexpr std::string_view kSecretStoreFailed = "secret store failed: ";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kRefused = "refused: ";
inline constexpr std::string_view kInternal = "internal: ";
inline constexpr std::string_view kPathIsFolder = "that path is a folder, not a file";
inline constexpr std::string_view kNoFileAtPath = "there is no file at that path";

// Why two row sets cannot be compared row by row.
inline constexpr std::string_view kNoKey = "this relation has no key, so its rows cannot be told from one another";
inline std::string missing_key_column(std::string_view column) {
  return "`" + std::string(column) + "` identifies a row on one side and the other has no such column";
}
inline std::string duplicate_key(std::string_view joined) {
  return "two rows share the key `" + std::string(joined) + "`, so neither can be matched against the other side";
}
inline constexpr std::string_view kNothingToCompare =
    "these two relations share nothing outside the key, so no row could differ";

// A row edit whose cell is not one SQL expression.
inline std::string not_one_expression(std::size_t column) {
  return "column " + std::to_string(column) +
         " is not one SQL expression: an expression may not be empty or hold a semicolon or a comment, "
         "either of which would let it stop being one";
}

// Bytes that are not UTF-8: a script file that cannot be opened, a
// statement text that is not sent.
inline constexpr std::string_view kNotReadableFile = "that file is not text this application can read: ";
inline std::string not_utf8_reason(std::uint64_t line) {
  return "its bytes are not UTF-8 from line " + std::to_string(line) +
         " on. A dump that writes binary columns as raw bytes (mariadb-dump and mysqldump do unless told otherwise) "
         "restores when it is made with --hex-blob";
}

}  // namespace qv::core::msg
