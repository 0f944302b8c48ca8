#include "qv/session/chunk_json.h"

namespace qv::session {

namespace {

// A string as the JSON reader would give it back: invalid UTF-8 repaired.
Json text_of(std::string_view s) {
  for (unsigned char b : s)
    if (b >= 0x80) return Json(repair_utf8(s));
  return Json(std::string(s));
}

Json number_of(std::uint32_t v) { return Json(static_cast<long long>(v)); }

}  // namespace

Json chunk_json(const ResultChunk& chunk) {
  const auto* c = std::get_if<RowChunk>(&chunk.value);
  if (!c) return to_json(chunk);

  JsonArray rows;
  rows.reserve(c->rows.size());
  for (const Row& row : c->rows) {
    JsonArray cells;
    cells.reserve(row.size());
    for (const Cell& cell : row) cells.push_back(cell ? text_of(*cell) : Json());
    rows.emplace_back(std::move(cells));
  }
  JsonArray truncated;
  truncated.reserve(c->truncated.size());
  for (const TruncatedCell& t : c->truncated) {
    JsonObject o;
    o.reserve(3);
    o.emplace_back("row", number_of(t.row));
    o.emplace_back("column", number_of(t.column));
    o.emplace_back("bytes", number_of(t.bytes));
    truncated.emplace_back(std::move(o));
  }
  JsonObject data;
  data.reserve(5);
  data.emplace_back("requestId", text_of(c->request_id.value));
  data.emplace_back("seq", number_of(c->seq));
  data.emplace_back("columns", c->columns ? to_json(*c->columns) : Json());
  data.emplace_back("rows", Json(std::move(rows)));
  data.emplace_back("truncated", Json(std::move(truncated)));
  JsonObject out;
  out.reserve(2);
  out.emplace_back("shape", Json("rows"));
  out.emplace_back("data", Json(std::move(data)));
  return Json(std::move(out));
}

}  // namespace qv::session
