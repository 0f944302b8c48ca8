// Reading a JSON text that may carry a secret (a password typed into a
// form), so that no copy of it is left behind in memory that goes back to
// the allocator unwiped.
#pragma once

#include <string_view>

#include "qv/core/json.h"

namespace qv {

// parse_json for such a text: every string and key of the document gets a
// buffer of its own on the heap, so that moving it never copies its bytes
// (a short text would otherwise sit inside each string object it was moved
// out of), and every buffer of the reading itself is overwritten before it
// is let go. wipe_json then overwrites the document's own; the text read
// stays the caller's to overwrite.
Result<Json, JsonParseError> parse_secret_json(std::string_view text, JsonParseOptions opts = {});

// Overwrites every string and key of the document, at every depth, over its
// whole buffer (qv/core/wipe.h), and leaves them empty: for a document that
// held a secret, before it is let go.
void wipe_json(Json& v) noexcept;

}  // namespace qv
