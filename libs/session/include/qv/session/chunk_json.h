// The JSON message of one result chunk, built straight from its rows (the
// generic record writer goes through text and back, which a stream of many
// chunks feels).
#pragma once

#include "qv/core/json.h"
#include "qv/core/query.h"

namespace qv::session {

// The same value as to_json(chunk). The second form moves the cells' texts
// into the message instead of copying them.
Json chunk_json(const ResultChunk& chunk);
Json chunk_json(ResultChunk&& chunk);

}  // namespace qv::session
