// The console reader: one command document in Extended JSON, or the one
// message that says where the text stopped being one.
#pragma once

#include <bson/bson.h>

#include <memory>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv::driver::mongo {

// An owned BSON document.
struct BsonDeleter {
  void operator()(bson_t* b) const noexcept { bson_destroy(b); }
};
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;
inline BsonPtr new_bson() { return BsonPtr(bson_new()); }

// Reads the console text (as handed over: no trimming) as exactly one
// document, keys in written order, Extended JSON wrappers (canonical and
// relaxed) read as their BSON types. Fails with a Query error naming the
// line and column where reading stopped.
Result<BsonPtr, AppError> parse_command_document(std::string_view text);

}  // namespace qv::driver::mongo
