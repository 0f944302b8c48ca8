// Replies as tables of text cells.
#include <string>
#include <type_traits>
#include <utility>

#include "qv/core/number_text.h"
#include "qv/driver-redis/redis.h"
#include "qv/driver/chunks.h"
#include "utf8.h"

namespace qv::driver::redis {

using resp3::Kind;
using resp3::Value;

namespace {

ColumnMeta column(std::string name, std::string type, ValueClass cls) {
  ColumnMeta c;
  c.name = std::move(name);
  c.type_name = std::move(type);
  c.type_oid = 0;
  c.class_ = cls;
  return c;
}

Cell cell_of(const Value& v) {
  if (v.kind == Kind::Null) return std::nullopt;
  return cell_text(v);
}

// A cell from a value the table may take apart: a string that is already
// its own text moves into the cell instead of being copied.
Cell cell_of(Value&& v) {
  if (v.kind == Kind::Null) return std::nullopt;
  if ((v.kind == Kind::Bulk || v.kind == Kind::Simple || v.kind == Kind::Verbatim) && is_utf8(v.text))
    return std::move(v.text);
  return cell_text(v);
}

std::string double_cell(double d) {
  if (d != d) return "NaN";
  if (d == std::numeric_limits<double>::infinity()) return "inf";
  if (d == -std::numeric_limits<double>::infinity()) return "-inf";
  return shortest_plain_double(d);
}

}  // namespace

std::string bytes_text(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Without recursion: a work list of values to render and separators to
// write, so a reply nested as deep as the server sent it renders whole.
std::string cell_text(const Value& root) {
  struct Task {
    const Value* value = nullptr;
    const char* literal = nullptr;
  };
  std::string out;
  std::vector<Task> todo{{&root, nullptr}};
  while (!todo.empty()) {
    Task t = todo.back();
    todo.pop_back();
    if (t.literal) {
      out += t.literal;
      continue;
    }
    const Value& v = *t.value;
    switch (v.kind) {
      case Kind::Null: break;
      case Kind::Integer: out += std::to_string(v.integer); break;
      case Kind::Bulk:
      case Kind::BigNumber: out += bytes_text(v.text); break;
      case Kind::Simple: out += v.text; break;
      case Kind::Ok: out += "OK"; break;
      case Kind::Double: out += double_cell(v.number); break;
      case Kind::Boolean: out += v.boolean ? "true" : "false"; break;
      case Kind::Verbatim: out += bytes_text(v.text); break;
      case Kind::Error: out += v.error_text(); break;
      case Kind::Attribute:
        if (!v.inner.empty()) todo.push_back({&v.inner.front(), nullptr});
        break;
      case Kind::Array:
      case Kind::Set:
      case Kind::Push:
        out += "[";
        todo.push_back({nullptr, "]"});
        for (std::size_t i = v.items.size(); i-- > 0;) {
          todo.push_back({&v.items[i], nullptr});
          if (i > 0) todo.push_back({nullptr, ", "});
        }
        break;
      case Kind::Map: {
        out += "{";
        todo.push_back({nullptr, "}"});
        std::size_t pairs = v.items.size() / 2;
        for (std::size_t p = pairs; p-- > 0;) {
          todo.push_back({&v.items[2 * p + 1], nullptr});
          todo.push_back({nullptr, ": "});
          todo.push_back({&v.items[2 * p], nullptr});
          if (p > 0) todo.push_back({nullptr, ", "});
        }
        break;
      }
    }
  }
  return out;
}

namespace {

// One body for a reply the table reads and one it may take apart.
template <class V>
ReplyTable table_of(V&& reply) {
  constexpr bool owned = !std::is_lvalue_reference_v<V>;
  auto item = [&](std::size_t i) -> Cell {
    if constexpr (owned) return cell_of(std::move(reply.items[i]));
    else return cell_of(std::as_const(reply.items[i]));
  };
  // Rows are filled by moves: a braced list would copy every text.
  auto row = [](auto&&... cells) {
    Row r;
    r.reserve(sizeof...(cells));
    (r.push_back(std::move(cells)), ...);
    return r;
  };
  ReplyTable t;
  switch (reply.kind) {
    case Kind::Array:
    case Kind::Push:
      t.columns = {column("index", "integer", ValueClass::Number), column("value", "string", ValueClass::Text)};
      t.rows.reserve(reply.items.size());
      for (std::size_t i = 0; i < reply.items.size(); ++i) t.rows.push_back(row(Cell(std::to_string(i)), item(i)));
      break;
    case Kind::Map:
      t.columns = {column("field", "string", ValueClass::Text), column("value", "string", ValueClass::Text)};
      t.rows.reserve(reply.items.size() / 2);
      for (std::size_t i = 0; i + 1 < reply.items.size(); i += 2) {
        Cell field = item(i);
        t.rows.push_back(row(std::move(field), item(i + 1)));
      }
      break;
    case Kind::Set:
      t.columns = {column("member", "string", ValueClass::Text)};
      t.rows.reserve(reply.items.size());
      for (std::size_t i = 0; i < reply.items.size(); ++i) t.rows.push_back(row(item(i)));
      break;
    case Kind::Integer:
    case Kind::Double:
    case Kind::BigNumber:
      t.columns = {column("value", "integer", ValueClass::Number)};
      t.rows.push_back(Row{cell_text(reply)});
      break;
    case Kind::Boolean:
      t.columns = {column("value", "string", ValueClass::Boolean)};
      t.rows.push_back(Row{cell_text(reply)});
      break;
    case Kind::Null:
      t.columns = {column("value", "string", ValueClass::Text)};
      t.rows.push_back(Row{std::nullopt});
      break;
    case Kind::Bulk:
    case Kind::Simple:
    case Kind::Ok:
    case Kind::Verbatim:
    case Kind::Attribute:
    case Kind::Error:
      t.columns = {column("value", "string", ValueClass::Text)};
      t.rows.push_back(Row{cell_text(reply)});
      break;
  }
  return t;
}

}  // namespace

ReplyTable reply_table(const Value& reply) { return table_of(reply); }
ReplyTable reply_table(Value&& reply) { return table_of(std::move(reply)); }

}  // namespace qv::driver::redis
