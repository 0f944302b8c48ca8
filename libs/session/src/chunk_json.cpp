#include "qv/session/chunk_json.h"

#include <type_traits>

namespace qv::session {

namespace {

bool ascii(std::string_view s) {
  for (unsigned char b : s)
    if (b >= 0x80) return false;
  return true;
}

// A string as the JSON reader would give it back: invalid UTF-8 repaired.
Json text_of(std::string_view s) { return ascii(s) ? Json(std::string(s)) : Json(repair_utf8(s)); }
Json text_of(std::string&& s) { return ascii(s) ? Json(std::move(s)) : Json(repair_utf8(s)); }

Json number_of(std::uint32_t v) { return Json(static_cast<long long>(v)); }

// Builds from a chunk taken by const reference (cells copied) or by rvalue
// reference (cells moved).
template <class Chunk>
Json build(Chunk&& chunk) {
  constexpr bool moving = !std::is_const_v<std::remove_reference_t<Chunk>>;
  auto* c = std::get_if<RowChunk>(&chunk.value);
  if (!c) return to_json(chunk);

  JsonArray rows;
  rows.reserve(c->rows.size());
  for (auto& row : c->rows) {
    JsonArray cells;
    cells.reserve(row.size());
    for (auto& cell : row) {
      if (!cell) cells.emplace_back();
      else if constexpr (moving) cells.push_back(text_of(std::move(*cell)));
      else cells.push_back(text_of(std::string_view(*cell)));
    }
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

}  // namespace

Json chunk_json(const ResultChunk& chunk) { return build(chunk); }
Json chunk_json(ResultChunk&& chunk) { return build(std::move(chunk)); }

}  // namespace qv::session
