// The argument reader of a paired device's questions. A device sends the
// record either as an object (keys met in byte order, unknown ones passed
// over, the first absent required key named) or by position (exactly as
// many values as the record has fields), and every fault is worded the way
// a device's own program reads it back: "missing field `sessionId`",
// "invalid length 1, expected struct AtPath with 2 elements".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/core/json.h"
#include "qv/core/result.h"

namespace qv::commands::device {

enum class FieldType : std::uint8_t {
  Text,          // a JSON string
  OptionalText,  // a string or null
  U32,           // a whole number from 0 to 4294967295
  Path,          // an array of strings
  OptionalPath,  // a path or null
  Kind,          // a DbKind
  KeywordCase,
  Rules,   // filter rules, judged by their own reader
  Values,  // [[name, text or null], ...]
  Wanted,  // a RowsWanted object
};

struct Field {
  std::string_view key;
  FieldType type;
  bool required = true;
  // Added to the record after devices already sent it: the positional form
  // may end before this field (and every one after it, all such fields too).
  bool later = false;
};

struct Record {
  std::string_view name;  // "AtPath"
  std::vector<Field> fields;
};

// The record's fields as one object under their own keys (absent optional
// ones left out), or the reader's reason.
Result<Json, std::string> read_record(const Record& record, const Json& args);

// The record a device operation reads (the one the command table names for
// it); none for the two listings and for a command no device may ask for.
const Record* record_of(std::string_view operation);

}  // namespace qv::commands::device
