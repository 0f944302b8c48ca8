// The JSON message of one result chunk, built straight from its rows (the
// generic record writer goes through text and back, which a stream of many
// chunks feels).
#pragma once

#include <string>

#include "qv/core/json.h"
#include "qv/core/query.h"

namespace qv::session {

// The same value as to_json(chunk). The second form moves the cells' texts
// into the message instead of copying them.
Json chunk_json(const ResultChunk& chunk);
Json chunk_json(ResultChunk&& chunk);

// Appends to `out` the text write_json(chunk_json(chunk)) gives, byte for
// byte, without building the document: the form a stream of chunks sends.
void write_chunk_json(const ResultChunk& chunk, std::string& out);
std::string chunk_json_text(const ResultChunk& chunk);

// Appends the same document with the members of every object in ascending
// byte order of their names (write_sorted_json(chunk_json(chunk))), the form
// an answer to another machine takes.
void write_sorted_chunk_json(const ResultChunk& chunk, std::string& out);
// write_sorted_json(to_json(reading)), the chunks written straight from their
// cells: a page of rows read whole, as another machine is answered.
std::string sorted_reading_text(const Reading& reading);

}  // namespace qv::session
