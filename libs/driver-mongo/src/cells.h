// BSON as the grid shows it: one column per top-level field, cell texts by
// fixed rules, a reply without a cursor as field and value rows, and the
// cursor a reply carries. Pure functions over borrowed BSON.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/query.h"

namespace qv::driver::mongo {

// The text of the value under `it`.
std::string cell_text(const bson_iter_t& it);
// The same, appended.
void append_cell_text(const bson_iter_t& it, std::string& out);
// A cell of its own: a string's text itself, else cell_text.
std::string own_cell_text(const bson_iter_t& it);

// "double", "string", "objectId", ... ("javascript" for both kinds of code).
const char* bson_type_name(bson_type_t type);
ValueClass bson_value_class(bson_type_t type);

// The values of one batch: borrowed views into the reply that holds them.
using Batch = std::vector<bson_iter_t>;

// Every field name of the batch's documents, each once, in the order first met.
std::vector<std::string> document_columns(const Batch& batch);
// The description of a column from the types of the values found under it.
ColumnMeta describe_column(const std::string& name, const std::vector<bson_type_t>& types);
// The descriptions of the columns of a batch.
std::vector<ColumnMeta> describe_columns(const Batch& batch, const std::vector<std::string>& names);
// One row per value of the batch.
std::vector<Row> document_rows(const Batch& batch, const std::vector<std::string>& names);
// A reply without a cursor: one row of name and text per field.
std::vector<Row> field_value_rows(const bson_t* reply);

// The values of the reply's "cursor"."firstBatch" (else "nextBatch"); none
// when the reply carries neither.
std::optional<Batch> cursor_batch(const bson_t* reply);

struct CursorNext {
  std::string collection;
  std::int64_t id = 0;
};
// The collection and id to follow the reply's cursor with; none when the
// cursor is exhausted or the reply names none.
std::optional<CursorNext> cursor_continuation(const bson_t* reply);

// A document on one line, fields as "name": value with the values written
// by the BSON text rules ("{ "a": 1, "b": "x" }"; "{}" when empty): the key
// text of an index and the statement of a server session.
std::string one_line_document(const bson_t* doc);

}  // namespace qv::driver::mongo
