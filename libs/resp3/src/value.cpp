#include "qv/resp3/value.h"

namespace qv::resp3 {

Value::~Value() {
  // A deep tree is taken apart level by level instead of by recursion, so
  // that a reply nested a million times does not exhaust the stack. Only
  // children that have children of their own are moved aside; leaves go
  // with their parent, so a flat reply costs nothing extra.
  auto nested = [](const Value& v) { return !v.items.empty() || !v.inner.empty(); };
  std::vector<Value> pending;
  auto set_aside = [&](std::vector<Value>& list) {
    for (auto& c : list)
      if (nested(c)) pending.push_back(std::move(c));
  };
  set_aside(items);
  set_aside(inner);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    set_aside(v.items);
    set_aside(v.inner);
  }
}

Value Value::of_integer(std::int64_t x) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = x;
  return v;
}
Value Value::of_bulk(std::string bytes) {
  Value v;
  v.kind = Kind::Bulk;
  v.text = std::move(bytes);
  return v;
}
Value Value::of_simple(std::string t) {
  Value v;
  v.kind = Kind::Simple;
  v.text = std::move(t);
  return v;
}
Value Value::ok() {
  Value v;
  v.kind = Kind::Ok;
  return v;
}
Value Value::of_double(double x) {
  Value v;
  v.kind = Kind::Double;
  v.number = x;
  return v;
}
Value Value::of_boolean(bool b) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}
Value Value::of_error(std::string code, std::string d, bool has) {
  Value v;
  v.kind = Kind::Error;
  v.text = std::move(code);
  v.detail = std::move(d);
  v.has_detail = has;
  return v;
}
Value Value::of_verbatim(std::string f, std::string t) {
  Value v;
  v.kind = Kind::Verbatim;
  v.format = std::move(f);
  v.text = std::move(t);
  return v;
}
Value Value::of_big_number(std::string digits) {
  Value v;
  v.kind = Kind::BigNumber;
  v.text = std::move(digits);
  return v;
}
Value Value::of_list(Kind k, std::vector<Value> list, std::string t) {
  Value v;
  v.kind = k;
  v.items = std::move(list);
  v.text = std::move(t);
  return v;
}
Value Value::of_attribute(std::vector<Value> pairs, Value value) {
  Value v;
  v.kind = Kind::Attribute;
  v.items = std::move(pairs);
  v.inner.push_back(std::move(value));
  return v;
}

const std::string* Value::string_text() const {
  static const std::string kOk = "OK";
  if (kind == Kind::Ok) return &kOk;
  if (kind == Kind::Bulk || kind == Kind::Simple || kind == Kind::Verbatim) return &text;
  return nullptr;
}

std::string Value::error_text() const {
  if (!has_detail) return text;
  return text + " " + detail;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Null:
    case Kind::Ok: return true;
    case Kind::Integer: return a.integer == b.integer;
    case Kind::Double: return a.number == b.number || (a.number != a.number && b.number != b.number);
    case Kind::Boolean: return a.boolean == b.boolean;
    case Kind::Bulk:
    case Kind::Simple:
    case Kind::BigNumber: return a.text == b.text;
    case Kind::Verbatim: return a.text == b.text && a.format == b.format;
    case Kind::Error: return a.text == b.text && a.detail == b.detail && a.has_detail == b.has_detail;
    case Kind::Array:
    case Kind::Map:
    case Kind::Set:
    case Kind::Push:
    case Kind::Attribute: return a.text == b.text && a.items == b.items && a.inner == b.inner;
  }
  return false;
}

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Integer: return "integer";
    case Kind::Bulk: return "bulk string";
    case Kind::Simple: return "simple string";
    case Kind::Ok: return "OK status";
    case Kind::Array: return "array";
    case Kind::Map: return "map";
    case Kind::Attribute: return "attribute";
    case Kind::Set: return "set";
    case Kind::Double: return "double";
    case Kind::Boolean: return "boolean";
    case Kind::Verbatim: return "verbatim string";
    case Kind::BigNumber: return "big number";
    case Kind::Push: return "push";
    case Kind::Error: return "error";
  }
  return "unknown";
}

}  // namespace qv::resp3
