#include "qv/cql/types.h"
#include "messages.h"

#include <charconv>
#include <cstring>

namespace qv::cql {

namespace {

// Nesting beyond this is refused rather than followed, so that a hostile
// frame cannot exhaust the stack.
constexpr int kMaxDepth = 32;

struct NativeId {
  std::uint16_t id;
  TypeKind kind;
};
constexpr NativeId kNative[] = {
    {0x0001, TypeKind::Ascii},     {0x0002, TypeKind::BigInt},   {0x0003, TypeKind::Blob},
    {0x0004, TypeKind::Boolean},   {0x0005, TypeKind::Counter},  {0x0006, TypeKind::Decimal},
    {0x0007, TypeKind::Double},    {0x0008, TypeKind::Float},    {0x0009, TypeKind::Int},
    {0x000B, TypeKind::Timestamp}, {0x000C, TypeKind::Uuid},     {0x000D, TypeKind::Text},
    {0x000E, TypeKind::Varint},    {0x000F, TypeKind::Timeuuid}, {0x0010, TypeKind::Inet},
    {0x0011, TypeKind::Date},      {0x0012, TypeKind::Time},     {0x0013, TypeKind::SmallInt},
    {0x0014, TypeKind::TinyInt},   {0x0015, TypeKind::Duration},
};

struct MarshalName {
  std::string_view name;
  TypeKind kind;
};
constexpr MarshalName kMarshal[] = {
    {"AsciiType", TypeKind::Ascii},
    {"LongType", TypeKind::BigInt},
    {"BytesType", TypeKind::Blob},
    {"BooleanType", TypeKind::Boolean},
    {"CounterColumnType", TypeKind::Counter},
    {"DecimalType", TypeKind::Decimal},
    {"DoubleType", TypeKind::Double},
    {"FloatType", TypeKind::Float},
    {"Int32Type", TypeKind::Int},
    {"TimestampType", TypeKind::Timestamp},
    {"DateType", TypeKind::Timestamp},
    {"UUIDType", TypeKind::Uuid},
    {"UTF8Type", TypeKind::Text},
    {"IntegerType", TypeKind::Varint},
    {"TimeUUIDType", TypeKind::Timeuuid},
    {"InetAddressType", TypeKind::Inet},
    {"SimpleDateType", TypeKind::Date},
    {"TimeType", TypeKind::Time},
    {"ShortType", TypeKind::SmallInt},
    {"ByteType", TypeKind::TinyInt},
    {"DurationType", TypeKind::Duration},
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Splits "a, b(c, d), e" at the commas of the outer level.
std::vector<std::string_view> split_params(std::string_view s) {
  std::vector<std::string_view> out;
  int level = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') ++level;
    else if (s[i] == ')') --level;
    else if (s[i] == ',' && level == 0) {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.push_back(trim(s.substr(start)));
  return out;
}

Type class_type(std::string_view name, int depth) {
  Type t;
  t.kind = TypeKind::Custom;
  t.name = std::string(name);
  if (depth > kMaxDepth) return t;
  std::string_view base = name;
  std::string_view inner;
  if (auto open = name.find('('); open != std::string_view::npos && name.back() == ')') {
    base = name.substr(0, open);
    inner = name.substr(open + 1, name.size() - open - 2);
  }
  if (auto dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(dot + 1);
  for (const auto& m : kMarshal)
    if (base == m.name && inner.empty()) {
      t.kind = m.kind;
      t.name.clear();
      return t;
    }
  auto params = inner.empty() ? std::vector<std::string_view>{} : split_params(inner);
  if (base == "FrozenType" && params.size() == 1) return class_type(params[0], depth + 1);
  if ((base == "ListType" || base == "SetType") && params.size() == 1) {
    Type c;
    c.kind = base == "ListType" ? TypeKind::List : TypeKind::Set;
    c.params.push_back(class_type(params[0], depth + 1));
    return c;
  }
  if (base == "MapType" && params.size() == 2) {
    Type c;
    c.kind = TypeKind::Map;
    c.params.push_back(class_type(params[0], depth + 1));
    c.params.push_back(class_type(params[1], depth + 1));
    return c;
  }
  if (base == "VectorType" && params.size() == 2) {
    unsigned dim = 0;
    auto r = std::from_chars(params[1].data(), params[1].data() + params[1].size(), dim);
    if (r.ec == std::errc() && r.ptr == params[1].data() + params[1].size() && dim <= 0xffff) {
      Type v;
      v.kind = TypeKind::Vector;
      v.dimension = static_cast<std::uint16_t>(dim);
      v.params.push_back(class_type(params[0], depth + 1));
      return v;
    }
  }
  return t;
}

// The fixed width of a vector element, or 0 for a variable-length one.
std::size_t fixed_width(TypeKind k) {
  switch (k) {
    case TypeKind::Float:
    case TypeKind::Int:
    case TypeKind::Date: return 4;
    case TypeKind::Double:
    case TypeKind::BigInt:
    case TypeKind::Counter:
    case TypeKind::Timestamp:
    case TypeKind::Time: return 8;
    case TypeKind::Uuid:
    case TypeKind::Timeuuid: return 16;
    case TypeKind::SmallInt: return 2;
    case TypeKind::TinyInt:
    case TypeKind::Boolean: return 1;
    default: return 0;
  }
}

std::int64_t be_signed(std::string_view b) {
  std::uint64_t v = (!b.empty() && (static_cast<std::uint8_t>(b[0]) & 0x80)) ? ~std::uint64_t(0) : 0;
  for (char c : b) v = (v << 8) | static_cast<std::uint8_t>(c);
  return static_cast<std::int64_t>(v);
}

std::string width_error(std::string_view what, std::size_t want, std::size_t got) {
  return std::string(what) + " value of " + std::to_string(got) + " bytes, where " + std::to_string(want) +
         " were expected";
}

}  // namespace

Type type_of_class(std::string_view class_name) { return class_type(class_name, 0); }

std::optional<Type> read_type(WireReader& in, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  std::uint16_t id = in.u16();
  if (!in.ok()) return std::nullopt;
  for (const auto& n : kNative)
    if (n.id == id) {
      Type t;
      t.kind = n.kind;
      return t;
    }
  Type t;
  switch (id) {
    case 0x0000: {
      auto name = in.string();
      if (!in.ok()) return std::nullopt;
      return class_type(name, depth);
    }
    case 0x0020:
    case 0x0022: {
      t.kind = id == 0x0020 ? TypeKind::List : TypeKind::Set;
      auto e = read_type(in, depth + 1);
      if (!e) return std::nullopt;
      t.params.push_back(std::move(*e));
      return t;
    }
    case 0x0021: {
      t.kind = TypeKind::Map;
      auto k = read_type(in, depth + 1);
      if (!k) return std::nullopt;
      auto v = read_type(in, depth + 1);
      if (!v) return std::nullopt;
      t.params.push_back(std::move(*k));
      t.params.push_back(std::move(*v));
      return t;
    }
    case 0x0030: {
      t.kind = TypeKind::Udt;
      t.keyspace = std::string(in.string());
      t.name = std::string(in.string());
      std::uint16_t n = in.u16();
      for (std::uint16_t i = 0; i < n; ++i) {
        t.field_names.emplace_back(in.string());
        auto f = read_type(in, depth + 1);
        if (!f) return std::nullopt;
        t.params.push_back(std::move(*f));
      }
      if (!in.ok()) return std::nullopt;
      return t;
    }
    case 0x0031: {
      t.kind = TypeKind::Tuple;
      std::uint16_t n = in.u16();
      for (std::uint16_t i = 0; i < n; ++i) {
        auto m = read_type(in, depth + 1);
        if (!m) return std::nullopt;
        t.params.push_back(std::move(*m));
      }
      if (!in.ok()) return std::nullopt;
      return t;
    }
    default: return std::nullopt;
  }
}

namespace {
std::string marshal_class(const Type& t) {
  const std::string p = "org.apache.cassandra.db.marshal.";
  for (const auto& m : kMarshal)
    if (m.kind == t.kind && m.name != "DateType") return p + std::string(m.name);
  switch (t.kind) {
    case TypeKind::List: return p + "ListType(" + marshal_class(t.params[0]) + ")";
    case TypeKind::Set: return p + "SetType(" + marshal_class(t.params[0]) + ")";
    case TypeKind::Map: return p + "MapType(" + marshal_class(t.params[0]) + "," + marshal_class(t.params[1]) + ")";
    case TypeKind::Vector:
      return p + "VectorType(" + marshal_class(t.params[0]) + ", " + std::to_string(t.dimension) + ")";
    default: return t.name;
  }
}
}  // namespace

void write_type(WireWriter& out, const Type& t) {
  for (const auto& n : kNative)
    if (n.kind == t.kind && n.kind != TypeKind::Duration) {
      out.u16(n.id);
      return;
    }
  switch (t.kind) {
    case TypeKind::List:
    case TypeKind::Set:
      out.u16(t.kind == TypeKind::List ? 0x0020 : 0x0022);
      write_type(out, t.params.at(0));
      return;
    case TypeKind::Map:
      out.u16(0x0021);
      write_type(out, t.params.at(0));
      write_type(out, t.params.at(1));
      return;
    case TypeKind::Udt:
      out.u16(0x0030);
      out.string(t.keyspace);
      out.string(t.name);
      out.u16(static_cast<std::uint16_t>(t.params.size()));
      for (std::size_t i = 0; i < t.params.size(); ++i) {
        out.string(t.field_names.at(i));
        write_type(out, t.params[i]);
      }
      return;
    case TypeKind::Tuple:
      out.u16(0x0031);
      out.u16(static_cast<std::uint16_t>(t.params.size()));
      for (const auto& p : t.params) write_type(out, p);
      return;
    default:
      // Duration and vector travel as custom classes in this protocol version.
      out.u16(0x0000);
      out.string(marshal_class(t));
  }
}

Result<Value, std::string> decode_value(const Type& type, std::string_view b, int depth) {
  if (depth > kMaxDepth) return err(std::string(msg::kValueNestedTooDeeply));
  Value v;
  auto fixed = [&](ValueKind kind, std::size_t width, std::string_view what) -> Result<Value, std::string> {
    if (b.empty()) {
      v.kind = ValueKind::Empty;
      return v;
    }
    if (b.size() != width) return err(width_error(what, width, b.size()));
    v.kind = kind;
    v.integer = be_signed(b);
    return v;
  };
  switch (type.kind) {
    case TypeKind::Ascii:
      v.kind = ValueKind::Ascii;
      v.bytes = std::string(b);
      return v;
    case TypeKind::Text:
      v.kind = ValueKind::Text;
      v.bytes = std::string(b);
      return v;
    case TypeKind::Blob:
      v.kind = ValueKind::Blob;
      v.bytes = std::string(b);
      return v;
    case TypeKind::Custom:
      v.kind = ValueKind::Custom;
      v.bytes = std::string(b);
      return v;
    case TypeKind::Varint:
      v.kind = ValueKind::Varint;
      v.bytes = std::string(b);
      return v;
    case TypeKind::Boolean: {
      auto r = fixed(ValueKind::Boolean, 1, "a boolean");
      if (r && r->kind == ValueKind::Boolean) r->integer = b[0] != 0;
      return r;
    }
    case TypeKind::TinyInt: return fixed(ValueKind::TinyInt, 1, "a tinyint");
    case TypeKind::SmallInt: return fixed(ValueKind::SmallInt, 2, "a smallint");
    case TypeKind::Int: return fixed(ValueKind::Int, 4, "an int");
    case TypeKind::BigInt: return fixed(ValueKind::BigInt, 8, "a bigint");
    case TypeKind::Counter: return fixed(ValueKind::Counter, 8, "a counter");
    case TypeKind::Timestamp: return fixed(ValueKind::Timestamp, 8, "a timestamp");
    case TypeKind::Time: return fixed(ValueKind::Time, 8, "a time");
    case TypeKind::Date: {
      auto r = fixed(ValueKind::Date, 4, "a date");
      if (r && r->kind == ValueKind::Date) r->integer = static_cast<std::uint32_t>(r->integer);
      return r;
    }
    case TypeKind::Float: {
      auto r = fixed(ValueKind::Float, 4, "a float");
      if (r && r->kind == ValueKind::Float) {
        auto u = static_cast<std::uint32_t>(r->integer);
        float f;
        std::memcpy(&f, &u, 4);
        r->real = f;
        r->integer = 0;
      }
      return r;
    }
    case TypeKind::Double: {
      auto r = fixed(ValueKind::Double, 8, "a double");
      if (r && r->kind == ValueKind::Double) {
        auto u = static_cast<std::uint64_t>(r->integer);
        double d;
        std::memcpy(&d, &u, 8);
        r->real = d;
        r->integer = 0;
      }
      return r;
    }
    case TypeKind::Decimal: {
      if (b.empty()) {
        v.kind = ValueKind::Empty;
        return v;
      }
      if (b.size() < 4) return err(width_error("a decimal", 4, b.size()));
      v.kind = ValueKind::Decimal;
      v.integer = static_cast<std::int32_t>(be_signed(b.substr(0, 4)));
      v.bytes = std::string(b.substr(4));
      return v;
    }
    case TypeKind::Uuid:
    case TypeKind::Timeuuid:
      if (b.empty()) {
        v.kind = ValueKind::Empty;
        return v;
      }
      if (b.size() != 16) return err(width_error("a uuid", 16, b.size()));
      v.kind = type.kind == TypeKind::Uuid ? ValueKind::Uuid : ValueKind::Timeuuid;
      v.bytes = std::string(b);
      return v;
    case TypeKind::Inet:
      if (b.empty()) {
        v.kind = ValueKind::Empty;
        return v;
      }
      if (b.size() != 4 && b.size() != 16) return err(msg::kInetValue + std::to_string(b.size()) + " bytes");
      v.kind = ValueKind::Inet;
      v.bytes = std::string(b);
      return v;
    case TypeKind::Duration: {
      if (b.empty()) {
        v.kind = ValueKind::Empty;
        return v;
      }
      std::string_view in = b;
      auto m = read_signed_vint(in);
      auto d = read_signed_vint(in);
      auto n = read_signed_vint(in);
      if (!m || !d || !n || !in.empty() || *m < INT32_MIN || *m > INT32_MAX || *d < INT32_MIN || *d > INT32_MAX)
        return err(std::string(msg::kDurationValueNotThree));
      v.kind = ValueKind::Duration;
      v.months = static_cast<std::int32_t>(*m);
      v.days = static_cast<std::int32_t>(*d);
      v.integer = *n;
      return v;
    }
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map: {
      if (b.empty()) {
        v.kind = ValueKind::Empty;
        return v;
      }
      WireReader in(b);
      std::int32_t n = in.i32();
      if (!in.ok() || n < 0) return err(std::string(msg::kCollectionBrokenElementCount));
      bool map = type.kind == TypeKind::Map;
      if (type.params.size() != (map ? 2u : 1u)) return err(std::string(msg::kCollectionTypeWithoutElement));
      // Each element needs at least its four length bytes.
      if (std::size_t(n) > in.left() / 4) return err(std::string(msg::kCollectionWhoseCountExceeds));
      v.kind = map ? ValueKind::Map : type.kind == TypeKind::List ? ValueKind::List : ValueKind::Set;
      v.items.reserve(std::size_t(n) * (map ? 2 : 1));
      for (std::int32_t i = 0; i < n; ++i)
        for (std::size_t part = 0; part < (map ? 2u : 1u); ++part) {
          auto e = in.bytes();
          if (!in.ok()) return err(std::string(msg::kCollectionElementRunsPast));
          if (!e) return err(std::string(msg::kNullElementInsideCollection));
          auto x = decode_value(type.params[part], *e, depth + 1);
          if (!x) return x;
          v.items.push_back(std::move(*x));
        }
      if (in.left() != 0) return err(std::string(msg::kCollectionBytesAfterLast));
      return v;
    }
    case TypeKind::Tuple:
    case TypeKind::Udt: {
      v.kind = type.kind == TypeKind::Tuple ? ValueKind::Tuple : ValueKind::Udt;
      if (type.kind == TypeKind::Udt) {
        v.field_names = type.field_names;
        v.keyspace = type.keyspace;
        v.type_name = type.name;
      }
      WireReader in(b);
      for (const auto& member : type.params) {
        // A value may stop early: the members it lacks have no value.
        if (in.left() == 0) {
          v.items.emplace_back();
          continue;
        }
        auto e = in.bytes();
        if (!in.ok()) return err(std::string(msg::kMemberRunsPastValue));
        if (!e) {
          v.items.emplace_back();
          continue;
        }
        auto x = decode_value(member, *e, depth + 1);
        if (!x) return x;
        v.items.push_back(std::move(*x));
      }
      if (in.left() != 0) return err(std::string(msg::kValueBytesAfterLast));
      return v;
    }
    case TypeKind::Vector: {
      v.kind = ValueKind::Vector;
      if (type.params.size() != 1) return err(std::string(msg::kVectorTypeWithoutElement));
      std::size_t width = fixed_width(type.params[0].kind);
      std::string_view in = b;
      v.items.reserve(type.dimension);
      for (std::uint16_t i = 0; i < type.dimension; ++i) {
        std::size_t n = width;
        if (n == 0) {
          auto len = read_unsigned_vint(in);
          if (!len || *len > in.size()) return err(std::string(msg::kVectorElementRunsPast));
          n = static_cast<std::size_t>(*len);
        }
        if (in.size() < n) return err(std::string(msg::kVectorShorterDimension));
        auto x = decode_value(type.params[0], in.substr(0, n), depth + 1);
        if (!x) return x;
        v.items.push_back(std::move(*x));
        in.remove_prefix(n);
      }
      if (!in.empty()) return err(std::string(msg::kVectorLongerDimension));
      return v;
    }
  }
  return err(std::string(msg::kValueUnknownType));
}

}  // namespace qv::cql
