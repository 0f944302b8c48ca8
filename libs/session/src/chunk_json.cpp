#include "qv/session/chunk_json.h"

#include <charconv>
#include <cstring>
#include <type_traits>

#include "qv/core/json_plain.h"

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

void put_number(std::uint32_t v, std::string& out) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Room for the rows written as they stand: every cell's bytes, its quotes
// and comma (or null), and each row's brackets.
std::size_t rows_room(const std::vector<Row>& rows) {
  std::size_t n = 2;
  for (const auto& row : rows) {
    n += 3;
    for (const auto& cell : row) n += cell ? cell->size() + 3 : 5;
  }
  return n;
}

// Room for the whole text around rows of `rows` bytes, and a little for the
// characters an escape widens.
std::size_t text_size(const RowChunk& c, std::size_t rows) {
  std::size_t n = 128 + c.request_id.value.size() + c.truncated.size() * 40 + rows;
  return n + n / 16;
}

// The rows as an array of arrays of texts and nulls. Room for every cell as
// it stands is made once and written through a pointer: nearly every cell
// of a result is plain text that needs no escape, and appending its quotes,
// comma and bytes one call at a time cost more than the copy itself. A
// cell that needs escapes or a UTF-8 check goes through write_json_string
// at the end of what is written so far, and the room left is made again
// after it. `room` is rows_room(rows), which the caller reserved with.
void write_rows(const std::vector<Row>& rows, std::size_t room, std::string& out) {
  std::size_t at = out.size();
  out.resize(at + room);
  char* w = out.data() + at;
  *w++ = '[';
  bool first_row = true;
  for (const auto& row : rows) {
    if (!first_row) *w++ = ',';
    first_row = false;
    *w++ = '[';
    bool first_cell = true;
    for (const auto& cell : row) {
      if (!first_cell) *w++ = ',';
      first_cell = false;
      if (!cell) {
        std::memcpy(w, "null", 4);
        w += 4;
      } else if (copy_plain_json_text(*cell, w + 1)) {
        *w = '"';
        w += cell->size() + 1;
        *w++ = '"';
      } else {
        // What the copy left is written over.
        const auto used = static_cast<std::size_t>(w - out.data());
        const std::size_t left = out.size() - used;
        out.resize(used);
        write_json_string(*cell, out);
        const std::size_t now = out.size();
        out.resize(now + left);
        w = out.data() + now;
      }
    }
    *w++ = ']';
  }
  *w++ = ']';
  out.resize(static_cast<std::size_t>(w - out.data()));
}

// The cut cells, each {"row","column","bytes"} as the document has them, or
// with its names in byte order.
void write_cuts(const std::vector<TruncatedCell>& cuts, bool sorted, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (const TruncatedCell& t : cuts) {
    if (!first) out.push_back(',');
    first = false;
    const std::pair<const char*, std::uint32_t> as_built[] = {{"row", t.row}, {"column", t.column}, {"bytes", t.bytes}};
    const char* open = "{\"";
    for (int k = 0; k < 3; ++k) {
      const auto& [name, value] = as_built[sorted ? 2 - k : k];
      out.append(open);
      out.append(name);
      out.append("\":");
      put_number(value, out);
      open = ",\"";
    }
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace

Json chunk_json(const ResultChunk& chunk) { return build(chunk); }
Json chunk_json(ResultChunk&& chunk) { return build(std::move(chunk)); }

void write_chunk_json(const ResultChunk& chunk, std::string& out) {
  const auto* c = std::get_if<RowChunk>(&chunk.value);
  if (!c) {
    write_json(to_json(chunk), out);
    return;
  }
  const std::size_t room = rows_room(c->rows);
  out.reserve(out.size() + text_size(*c, room));
  // The member order and number forms of chunk_json's document, written
  // without building it: write_json_string repairs invalid UTF-8 the way
  // text_of does.
  out.append(R"({"shape":"rows","data":{"requestId":)");
  write_json_string(c->request_id.value, out);
  out.append(R"(,"seq":)");
  put_number(c->seq, out);
  out.append(R"(,"columns":)");
  if (c->columns) write_json(to_json(*c->columns), out);
  else out.append("null");
  out.append(R"(,"rows":)");
  write_rows(c->rows, room, out);
  out.append(R"(,"truncated":)");
  write_cuts(c->truncated, false, out);
  out.append("}}");
}

void write_sorted_chunk_json(const ResultChunk& chunk, std::string& out) {
  const auto* c = std::get_if<RowChunk>(&chunk.value);
  if (!c) {
    out.append(write_sorted_json(to_json(chunk)));
    return;
  }
  const std::size_t room = rows_room(c->rows);
  out.reserve(out.size() + text_size(*c, room));
  // Names in byte order: "columns" < "requestId" < "rows" < "seq" <
  // "truncated", and "bytes" < "column" < "row" inside a cut cell.
  out.append(R"({"data":{"columns":)");
  if (c->columns) out.append(write_sorted_json(to_json(*c->columns)));
  else out.append("null");
  out.append(R"(,"requestId":)");
  write_json_string(c->request_id.value, out);
  out.append(R"(,"rows":)");
  write_rows(c->rows, room, out);
  out.append(R"(,"seq":)");
  put_number(c->seq, out);
  out.append(R"(,"truncated":)");
  write_cuts(c->truncated, true, out);
  out.append(R"(},"shape":"rows"})");
}

std::string sorted_reading_text(const Reading& reading) {
  std::string out = R"({"chunks":[)";
  bool first = true;
  for (const ResultChunk& chunk : reading.chunks) {
    if (!first) out.push_back(',');
    first = false;
    write_sorted_chunk_json(chunk, out);
  }
  // Only the outcome, a handful of fields, goes through a document.
  out.append(R"(],"outcome":)");
  out.append(write_sorted_json(to_json(reading.outcome)));
  out.push_back('}');
  return out;
}

std::string chunk_json_text(const ResultChunk& chunk) {
  std::string out;
  write_chunk_json(chunk, out);
  return out;
}

}  // namespace qv::session
