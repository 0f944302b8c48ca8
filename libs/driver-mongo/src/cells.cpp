#include "cells.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "base64.h"
#include "qv/core/civil_days.h"
#include "qv/core/number_text.h"
#include "qv/core/base64.h"
#include "qv/core/json.h"
#include "qv/core/text_util.h"

namespace qv::driver::mongo {

namespace {

void append_hex_oid(const bson_oid_t* oid, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::uint8_t b : oid->bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
}

// A byte of a name that is not UTF-8, as \xHH.
void append_byte_escape(unsigned char b, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[b >> 4];
  out += digits[b & 15];
}

void append_double(double d, std::string& out) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
  } else {
    out += shortest_plain_double(d);
  }
}

void append_two(unsigned v, std::string& out) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// A date's text between the quotes of DateTime("..."): the UTC moment as
// "YYYY-MM-DD H:MM:SS.F +00:00:00", the year in four digits with a minus
// sign before year 0, the hour without a leading zero, the fraction without
// its trailing zeros but at least one digit; a year outside -9999..9999 as
// the milliseconds themselves.
void append_date(std::int64_t millis, std::string& out) {
  std::int64_t days = millis / 86400000;
  std::int64_t rest = millis % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  CivilDate c = civil_from_days(days);
  if (c.year < -9999 || c.year > 9999) {
    out += std::to_string(millis);
    return;
  }
  char year[16];
  const std::int64_t ay = c.year < 0 ? -c.year : c.year;
  std::snprintf(year, sizeof year, "%s%04lld", c.year < 0 ? "-" : "", static_cast<long long>(ay));
  out += year;
  out += '-';
  append_two(c.month, out);
  out += '-';
  append_two(c.day, out);
  out += ' ';
  auto ms = static_cast<unsigned>(rest % 1000);
  auto secs = static_cast<unsigned>(rest / 1000);
  out += std::to_string(secs / 3600);
  out += ':';
  append_two(secs / 60 % 60, out);
  out += ':';
  append_two(secs % 60, out);
  out += '.';
  char frac[4];
  std::snprintf(frac, sizeof frac, "%03u", ms);
  std::string_view f(frac, 3);
  while (f.size() > 1 && f.back() == '0') f.remove_suffix(1);
  out += f;
  out += " +00:00:00";
}

// The bytes of a string that is not UTF-8: "\\x" and lower-case hexadecimal.
void append_hex_bytes(const std::uint8_t* data, std::uint32_t len, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  for (std::uint32_t i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
}

// A string's text, between double quotes when `quoted`. Between quotes it
// is escaped as JSON escapes it (a quote, a backslash, a control character),
// so a nested string holding a quote cannot end early and the document's
// text reads back as the values it holds. The server keeps whatever bytes a
// client wrote, and a string that is not UTF-8 would reach the window with
// its odd bytes replaced: it is written as its bytes instead, as a binary
// value is, and never between quotes.
void append_string(const char* s, std::uint32_t n, bool quoted, std::string& out) {
  std::string_view text(s ? s : "", s ? n : 0);
  if (!is_valid_utf8(text)) {
    append_hex_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()), out);
    return;
  }
  if (quoted) write_json_string(text, out);
  else out += text;
}

// A field name as a column or a nested document shows it. Names are
// matched by their bytes, but a name that is not UTF-8 would reach the
// window with its odd bytes replaced, and two such names would look alike:
// each odd byte shows as \xHH.
void append_name(std::string_view name, std::string& out) {
  if (is_valid_utf8(name)) {
    out += name;
    return;
  }
  for (std::size_t i = 0; i < name.size();) {
    std::size_t at = i;
    if (qv::text::next_valid_scalar(name, i)) {
      out.append(name, at, i - at);
      continue;
    }
    i = at + 1;
    append_byte_escape(static_cast<unsigned char>(name[at]), out);
  }
}

// A field name inside a document's text, between double quotes and escaped
// as a nested string is; each byte that is not UTF-8 stays \xHH, which a
// backslash of the name itself (written \\) can no longer be taken for.
void append_quoted_name(std::string_view name, std::string& out) {
  if (is_valid_utf8(name)) {
    write_json_string(name, out);
    return;
  }
  out += '"';
  std::string piece;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t at = i;
    if (qv::text::next_valid_scalar(name, i)) {
      piece.clear();
      write_json_string(name.substr(at, i - at), piece);
      out.append(piece, 1, piece.size() - 2);
      continue;
    }
    i = at + 1;
    append_byte_escape(static_cast<unsigned char>(name[at]), out);
  }
  out += '"';
}

std::string shown_name(std::string_view name) {
  std::string out;
  append_name(name, out);
  return out;
}

void append_nested(const bson_iter_t& it, std::string& out);

void append_document_text(const std::uint8_t* data, std::uint32_t len, bool array, std::string& out) {
  bson_t doc;
  bson_iter_t child;
  if (!bson_init_static(&doc, data, len) || !bson_iter_init(&child, &doc)) {
    out += array ? "[]" : "{}";
    return;
  }
  if (array) {
    out += '[';
    bool first = true;
    while (bson_iter_next(&child)) {
      if (!first) out += ", ";
      first = false;
      append_nested(child, out);
    }
    out += ']';
    return;
  }
  out += '{';
  bool any = false;
  while (bson_iter_next(&child)) {
    out += any ? ", " : " ";
    any = true;
    append_quoted_name(std::string_view(bson_iter_key(&child), bson_iter_key_len(&child)), out);
    out += ": ";
    append_nested(child, out);
  }
  if (any) out += ' ';
  out += '}';
}

// Inside an array or a document a string stands between double quotes;
// every other value is written as in a cell of its own.
void append_nested(const bson_iter_t& it, std::string& out) {
  if (bson_iter_type(&it) == BSON_TYPE_UTF8) {
    std::uint32_t n = 0;
    const char* s = bson_iter_utf8(&it, &n);
    append_string(s, n, true, out);
    return;
  }
  append_cell_text(it, out);
}

}  // namespace

void append_cell_text(const bson_iter_t& it, std::string& out) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_DOUBLE: append_double(bson_iter_double(&it), out); return;
    case BSON_TYPE_UTF8: {
      std::uint32_t n = 0;
      const char* s = bson_iter_utf8(&it, &n);
      append_string(s, n, false, out);
      return;
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      const std::uint8_t* data = nullptr;
      std::uint32_t len = 0;
      if (bson_iter_type(&it) == BSON_TYPE_ARRAY) {
        bson_iter_array(&it, &len, &data);
        append_document_text(data, len, true, out);
      } else {
        bson_iter_document(&it, &len, &data);
        append_document_text(data, len, false, out);
      }
      return;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t sub;
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(&it, &sub, &len, &data);
      // The subtype says what the bytes are (a UUID, an MD5, a vector, one
      // of the application's own), so the cell keeps it beside them.
      char head[16];
      std::snprintf(head, sizeof head, "Binary(0x%x, ", static_cast<unsigned>(sub) & 0xffu);
      out += head;
      qv::text::append_base64(out, std::string_view(reinterpret_cast<const char*>(data), len));
      out += ')';
      return;
    }
    case BSON_TYPE_UNDEFINED: out += "undefined"; return;
    case BSON_TYPE_OID:
      out += "ObjectId(\"";
      append_hex_oid(bson_iter_oid(&it), out);
      out += "\")";
      return;
    case BSON_TYPE_BOOL: out += bson_iter_bool(&it) ? "true" : "false"; return;
    case BSON_TYPE_DATE_TIME:
      out += "DateTime(\"";
      append_date(bson_iter_date_time(&it), out);
      out += "\")";
      return;
    case BSON_TYPE_NULL: out += "null"; return;
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(&it, &options);
      out += '/';
      out += pattern ? pattern : "";
      out += '/';
      out += options ? options : "";
      return;
    }
    case BSON_TYPE_DBPOINTER: {
      std::uint32_t n = 0;
      const char* coll = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&it, &n, &coll, &oid);
      out += "DbPointer(";
      out.append(coll ? coll : "", coll ? n : 0);
      out += ", ";
      if (oid) append_hex_oid(oid, out);
      out += ')';
      return;
    }
    case BSON_TYPE_CODE: {
      std::uint32_t n = 0;
      const char* code = bson_iter_code(&it, &n);
      out.append(code ? code : "", code ? n : 0);
      return;
    }
    case BSON_TYPE_SYMBOL: {
      std::uint32_t n = 0;
      const char* s = bson_iter_symbol(&it, &n);
      out += "Symbol(\"";
      out.append(s ? s : "", s ? n : 0);
      out += "\")";
      return;
    }
    case BSON_TYPE_CODEWSCOPE: {
      std::uint32_t n = 0, scope_len = 0;
      const std::uint8_t* scope = nullptr;
      const char* code = bson_iter_codewscope(&it, &n, &scope_len, &scope);
      out.append(code ? code : "", code ? n : 0);
      return;
    }
    case BSON_TYPE_INT32: out += std::to_string(bson_iter_int32(&it)); return;
    case BSON_TYPE_TIMESTAMP: {
      std::uint32_t t = 0, i = 0;
      bson_iter_timestamp(&it, &t, &i);
      out += "Timestamp(" + std::to_string(t) + ", " + std::to_string(i) + ")";
      return;
    }
    case BSON_TYPE_INT64: out += std::to_string(bson_iter_int64(&it)); return;
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t d;
      bson_iter_decimal128(&it, &d);
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&d, buf);
      out += buf;
      return;
    }
    case BSON_TYPE_MAXKEY: out += "MaxKey"; return;
    case BSON_TYPE_MINKEY: out += "MinKey"; return;
    default: return;
  }
}

std::string cell_text(const bson_iter_t& it) {
  std::string out;
  append_cell_text(it, out);
  return out;
}

std::string own_cell_text(const bson_iter_t& it) { return cell_text(it); }

const char* bson_type_name(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE: return "double";
    case BSON_TYPE_UTF8: return "string";
    case BSON_TYPE_DOCUMENT: return "object";
    case BSON_TYPE_ARRAY: return "array";
    case BSON_TYPE_BINARY: return "binData";
    case BSON_TYPE_UNDEFINED: return "undefined";
    case BSON_TYPE_OID: return "objectId";
    case BSON_TYPE_BOOL: return "bool";
    case BSON_TYPE_DATE_TIME: return "date";
    case BSON_TYPE_NULL: return "null";
    case BSON_TYPE_REGEX: return "regex";
    case BSON_TYPE_DBPOINTER: return "dbPointer";
    case BSON_TYPE_CODE:
    case BSON_TYPE_CODEWSCOPE: return "javascript";
    case BSON_TYPE_SYMBOL: return "symbol";
    case BSON_TYPE_INT32: return "int";
    case BSON_TYPE_TIMESTAMP: return "timestamp";
    case BSON_TYPE_INT64: return "long";
    case BSON_TYPE_DECIMAL128: return "decimal";
    case BSON_TYPE_MAXKEY: return "maxKey";
    case BSON_TYPE_MINKEY: return "minKey";
    default: return "bson";
  }
}

ValueClass bson_value_class(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DECIMAL128: return ValueClass::Number;
    case BSON_TYPE_UTF8: return ValueClass::Text;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: return ValueClass::Json;
    case BSON_TYPE_BINARY: return ValueClass::Binary;
    case BSON_TYPE_BOOL: return ValueClass::Boolean;
    case BSON_TYPE_DATE_TIME:
    case BSON_TYPE_TIMESTAMP: return ValueClass::Temporal;
    default: return ValueClass::Other;
  }
}

namespace {

// The two kinds of code count as one type when a column is described.
bson_type_t type_family(bson_type_t t) { return t == BSON_TYPE_CODEWSCOPE ? BSON_TYPE_CODE : t; }

bool document_of(const bson_iter_t& it, bson_t& doc) {
  if (bson_iter_type(&it) != BSON_TYPE_DOCUMENT) return false;
  const std::uint8_t* data = nullptr;
  std::uint32_t len = 0;
  bson_iter_document(&it, &len, &data);
  return bson_init_static(&doc, data, len);
}

}  // namespace

// A name a document gives twice gets a second column of that name: the
// server keeps both values, and the grid, the exports and a copy show both
// rather than the first alone.
std::vector<std::string> document_columns(const Batch& batch) {
  std::vector<std::string> names;
  std::vector<bool> taken;
  for (const bson_iter_t& v : batch) {
    bson_t doc;
    bson_iter_t f;
    if (!document_of(v, doc) || !bson_iter_init(&f, &doc)) continue;
    taken.assign(names.size(), false);
    while (bson_iter_next(&f)) {
      std::string_view k(bson_iter_key(&f), bson_iter_key_len(&f));
      bool placed = false;
      for (std::size_t i = 0; i < names.size(); ++i)
        if (!taken[i] && names[i] == k) {
          taken[i] = true;
          placed = true;
          break;
        }
      if (!placed) {
        names.emplace_back(k);
        taken.push_back(true);
      }
    }
  }
  return names;
}

ColumnMeta describe_column(const std::string& name, const std::vector<bson_type_t>& types) {
  ColumnMeta m;
  m.name = shown_name(name);
  m.type_oid = 0;
  if (types.empty()) {
    m.type_name = "bson";
    m.class_ = ValueClass::Other;
    return m;
  }
  bool same_type = true;
  bool same_class = true;
  ValueClass first_class = bson_value_class(types[0]);
  for (bson_type_t t : types) {
    if (type_family(t) != type_family(types[0])) same_type = false;
    if (bson_value_class(t) != first_class) same_class = false;
  }
  m.type_name = same_type ? bson_type_name(types[0]) : "mixed";
  m.class_ = same_class ? first_class : ValueClass::Other;
  return m;
}

std::vector<ColumnMeta> describe_columns(const Batch& batch, const std::vector<std::string>& names) {
  std::vector<std::vector<bson_type_t>> types(names.size());
  for (const bson_iter_t& v : batch) {
    bson_t doc;
    bson_iter_t f;
    if (!document_of(v, doc) || !bson_iter_init(&f, &doc)) continue;
    // The n-th field of a name goes to the n-th column of that name.
    std::vector<bool> taken(names.size(), false);
    while (bson_iter_next(&f)) {
      std::string_view k(bson_iter_key(&f), bson_iter_key_len(&f));
      for (std::size_t i = 0; i < names.size(); ++i)
        if (!taken[i] && names[i] == k) {
          taken[i] = true;
          types[i].push_back(bson_iter_type(&f));
          break;
        }
    }
  }
  std::vector<ColumnMeta> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out.push_back(describe_column(names[i], types[i]));
  return out;
}

std::vector<Row> document_rows(const Batch& batch, const std::vector<std::string>& names) {
  std::vector<Row> rows;
  rows.reserve(batch.size());
  bool repeated = false;
  {
    std::unordered_set<std::string_view> seen;
    for (const auto& n : names)
      if (!seen.insert(n).second) {
        repeated = true;
        break;
      }
  }
  for (const bson_iter_t& v : batch) {
    Row row(names.size());
    bson_t doc;
    if (document_of(v, doc)) {
      bson_iter_t f;
      if (bson_iter_init(&f, &doc)) {
        // Fields mostly come in column order: the search starts where the
        // last one was found.
        std::size_t hint = 0;
        while (bson_iter_next(&f)) {
          std::string_view k(bson_iter_key(&f), bson_iter_key_len(&f));
          std::size_t found = names.size();
          // A name written twice fills the next column of that name, so
          // with such names the search starts at the first column; a cell
          // is never null once filled, as every value has a text.
          for (std::size_t n = 0; n < names.size(); ++n) {
            std::size_t i = ((repeated ? 0 : hint) + n) % names.size();
            if (names[i] == k && !row[i]) {
              found = i;
              break;
            }
          }
          if (found == names.size()) continue;
          row[found] = cell_text(f);
          hint = found + 1;
        }
      }
    } else {
      if (row.empty()) row.resize(1);
      row[0] = cell_text(v);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Row> field_value_rows(const bson_t* reply) {
  std::vector<Row> rows;
  bson_iter_t f;
  if (!bson_iter_init(&f, reply)) return rows;
  while (bson_iter_next(&f)) {
    Row row;
    row.emplace_back(std::string(bson_iter_key(&f), bson_iter_key_len(&f)));
    row.emplace_back(cell_text(f));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<Batch> cursor_batch(const bson_t* reply) {
  bson_iter_t cursor, batch;
  if (!bson_iter_init_find(&cursor, reply, "cursor") || !BSON_ITER_HOLDS_DOCUMENT(&cursor)) return std::nullopt;
  bool found = false;
  for (const char* key : {"firstBatch", "nextBatch"}) {
    bson_iter_t c;
    if (!bson_iter_recurse(&cursor, &c)) return std::nullopt;
    if (bson_iter_find(&c, key) && BSON_ITER_HOLDS_ARRAY(&c)) {
      batch = c;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  Batch out;
  bson_iter_t item;
  if (!bson_iter_recurse(&batch, &item)) return out;
  while (bson_iter_next(&item)) out.push_back(item);
  return out;
}

std::optional<CursorNext> cursor_continuation(const bson_t* reply) {
  bson_iter_t cursor, f;
  if (!bson_iter_init_find(&cursor, reply, "cursor") || !BSON_ITER_HOLDS_DOCUMENT(&cursor)) return std::nullopt;
  if (!bson_iter_recurse(&cursor, &f) || !bson_iter_find(&f, "id") || !BSON_ITER_HOLDS_INT64(&f)) return std::nullopt;
  std::int64_t id = bson_iter_int64(&f);
  if (id == 0) return std::nullopt;
  if (!bson_iter_recurse(&cursor, &f) || !bson_iter_find(&f, "ns") || !BSON_ITER_HOLDS_UTF8(&f)) return std::nullopt;
  std::uint32_t n = 0;
  const char* ns = bson_iter_utf8(&f, &n);
  std::string_view s(ns, n);
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return CursorNext{std::string(s.substr(dot + 1)), id};
}

std::string one_line_document(const bson_t* doc) {
  std::string out;
  append_document_text(bson_get_data(doc), doc->len, false, out);
  return out;
}

}  // namespace qv::driver::mongo
