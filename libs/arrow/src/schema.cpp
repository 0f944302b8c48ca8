#include "qv/arrow/schema.h"

#include <charconv>
#include <utility>

namespace qv::arrow {

namespace {

Result<std::int32_t, std::string> positive_number(std::string_view s, std::string_view format) {
  std::int32_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || n <= 0)
    return err("the Arrow format \"" + std::string(format) + "\" does not give a positive size");
  return n;
}

Result<TimeUnit, std::string> unit_of(char c, std::string_view format) {
  switch (c) {
    case 's': return TimeUnit::Second;
    case 'm': return TimeUnit::Milli;
    case 'u': return TimeUnit::Micro;
    case 'n': return TimeUnit::Nano;
    default: return err("the Arrow format \"" + std::string(format) + "\" names no time unit");
  }
}

DataType simple(TypeId id) {
  DataType t;
  t.id = id;
  return t;
}

}  // namespace

bool is_integer(TypeId id) {
  switch (id) {
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64: return true;
    default: return false;
  }
}

std::int64_t fixed_width(const DataType& t) {
  switch (t.id) {
    case TypeId::Int8:
    case TypeId::UInt8: return 1;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16: return 2;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::IntervalMonths: return 4;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::IntervalDayTime: return 8;
    case TypeId::IntervalMonthDayNano: return 16;
    case TypeId::Decimal: return t.bit_width / 8;
    case TypeId::FixedSizeBinary: return t.fixed_size;
    default: return 0;
  }
}

Result<DataType, std::string> parse_format(std::string_view f) {
  auto bad = [&] { return err("the Arrow format \"" + std::string(f) + "\" is malformed"); };
  if (f.empty()) return bad();
  if (f.size() == 1) {
    // Errors about an array name its format, so every type keeps its own.
    auto one = [&](TypeId id) {
      DataType t = simple(id);
      t.format = std::string(f);
      return t;
    };
    switch (f[0]) {
      case 'n': return one(TypeId::Null);
      case 'b': return one(TypeId::Boolean);
      case 'c': return one(TypeId::Int8);
      case 'C': return one(TypeId::UInt8);
      case 's': return one(TypeId::Int16);
      case 'S': return one(TypeId::UInt16);
      case 'i': return one(TypeId::Int32);
      case 'I': return one(TypeId::UInt32);
      case 'l': return one(TypeId::Int64);
      case 'L': return one(TypeId::UInt64);
      case 'e': return one(TypeId::Float16);
      case 'f': return one(TypeId::Float32);
      case 'g': return one(TypeId::Float64);
      case 'z': return one(TypeId::Binary);
      case 'Z': return one(TypeId::LargeBinary);
      case 'u': return one(TypeId::Utf8);
      case 'U': return one(TypeId::LargeUtf8);
      default: return one(TypeId::Unsupported);
    }
  }
  DataType t;
  t.format = std::string(f);
  if (f.starts_with("d:")) {
    // d:precision,scale[,bitwidth]
    std::string_view rest = f.substr(2);
    std::vector<std::string_view> parts;
    while (true) {
      auto comma = rest.find(',');
      parts.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    if (parts.size() < 2 || parts.size() > 3) return bad();
    auto read = [](std::string_view s, std::int32_t& out) {
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      return ec == std::errc() && p == s.data() + s.size() && !s.empty();
    };
    t.id = TypeId::Decimal;
    if (!read(parts[0], t.precision) || !read(parts[1], t.scale)) return bad();
    if (parts.size() == 3 && !read(parts[2], t.bit_width)) return bad();
    if (t.bit_width != 32 && t.bit_width != 64 && t.bit_width != 128 && t.bit_width != 256) return bad();
    // A precision past what the width holds is no value of that width, and
    // a display would pad its scale's zeros without bound.
    const std::int32_t widest = t.bit_width == 32 ? 9 : t.bit_width == 64 ? 18 : t.bit_width == 128 ? 38 : 76;
    if (t.precision <= 0 || t.precision > widest) return bad();
    // A scale outside 0..precision has no digits to place the point among.
    if (t.scale < 0 || t.scale > t.precision) return bad();
    return t;
  }
  if (f.starts_with("w:")) {
    auto n = positive_number(f.substr(2), f);
    if (!n) return err(n.error());
    t.id = TypeId::FixedSizeBinary;
    t.fixed_size = *n;
    return t;
  }
  if (f.starts_with("+w:")) {
    auto n = positive_number(f.substr(3), f);
    if (!n) return err(n.error());
    t.id = TypeId::FixedSizeList;
    t.fixed_size = *n;
    return t;
  }
  if (f == "+l") return t.id = TypeId::List, t;
  if (f == "+L") return t.id = TypeId::LargeList, t;
  if (f == "+s") return t.id = TypeId::Struct, t;
  if (f == "+m") return t.id = TypeId::Map, t;
  if (f.starts_with("+us:") || f.starts_with("+ud:")) {
    t.id = f[2] == 's' ? TypeId::SparseUnion : TypeId::DenseUnion;
    std::string_view rest = f.substr(4);
    if (!rest.empty()) {
      while (true) {
        auto comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        int v = 0;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (ec != std::errc() || p != part.data() + part.size() || part.empty() || v < 0 || v > 127) return bad();
        t.union_type_ids.push_back(static_cast<std::int8_t>(v));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
    }
    return t;
  }
  if (f == "tdD") return t.id = TypeId::Date32, t;
  if (f == "tdm") return t.id = TypeId::Date64, t;
  if (f.size() == 3 && f.starts_with("tt")) {
    auto u = unit_of(f[2], f);
    if (!u) return err(u.error());
    t.unit = *u;
    t.id = (t.unit == TimeUnit::Second || t.unit == TimeUnit::Milli) ? TypeId::Time32 : TypeId::Time64;
    return t;
  }
  if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':') {
    auto u = unit_of(f[2], f);
    if (!u) return err(u.error());
    t.id = TypeId::Timestamp;
    t.unit = *u;
    t.timezone = std::string(f.substr(4));
    return t;
  }
  if (f.size() == 3 && f.starts_with("tD")) {
    auto u = unit_of(f[2], f);
    if (!u) return err(u.error());
    t.id = TypeId::Duration;
    t.unit = *u;
    return t;
  }
  if (f == "tiM") return t.id = TypeId::IntervalMonths, t;
  if (f == "tiD") return t.id = TypeId::IntervalDayTime, t;
  if (f == "tin") return t.id = TypeId::IntervalMonthDayNano, t;
  t.id = TypeId::Unsupported;
  return t;
}

namespace {

Result<Field, std::string> read_field(const ArrowSchema& s, int depth) {
  if (depth > kMaxDepth) return err(std::string("the Arrow schema nests too deeply"));
  if (!s.release) return err(std::string("the Arrow schema was already released"));
  if (!s.format) return err(std::string("an Arrow schema has no format"));
  auto type = parse_format(s.format);
  if (!type) return err(type.error());
  Field f;
  f.name = s.name ? s.name : "";
  f.type = std::move(*type);
  f.nullable = (s.flags & ARROW_FLAG_NULLABLE) != 0;
  if (f.type.id == TypeId::Map) f.type.keys_sorted = (s.flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0;
  if (s.n_children < 0 || (s.n_children > 0 && !s.children))
    return err("the Arrow schema of \"" + f.name + "\" lists its children wrongly");
  for (std::int64_t i = 0; i < s.n_children; ++i) {
    if (!s.children[i]) return err("the Arrow schema of \"" + f.name + "\" has a missing child");
    auto c = read_field(*s.children[i], depth + 1);
    if (!c) return err(c.error());
    f.children.push_back(std::move(*c));
  }
  auto children_must_be = [&](std::size_t n) -> Result<void, std::string> {
    if (f.children.size() != n)
      return err("the Arrow type \"" + f.type.format + "\" of \"" + f.name + "\" needs " + std::to_string(n) +
                 " child" + (n == 1 ? "" : "ren") + ", and has " + std::to_string(f.children.size()));
    return {};
  };
  switch (f.type.id) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
      if (auto r = children_must_be(1); !r) return err(r.error());
      break;
    case TypeId::Map:
      if (auto r = children_must_be(1); !r) return err(r.error());
      if (f.children[0].type.id != TypeId::Struct || f.children[0].children.size() != 2)
        return err("the Arrow map \"" + f.name + "\" does not hold key and value pairs");
      break;
    case TypeId::SparseUnion:
    case TypeId::DenseUnion:
      if (f.type.union_type_ids.size() != f.children.size())
        return err("the Arrow union \"" + f.name + "\" names " + std::to_string(f.type.union_type_ids.size()) +
                   " type ids for " + std::to_string(f.children.size()) + " children");
      break;
    case TypeId::Struct:
    case TypeId::Unsupported: break;
    default:
      if (auto r = children_must_be(0); !r) return err(r.error());
  }
  if (s.dictionary) {
    if (!is_integer(f.type.id)) return err("the dictionary of \"" + f.name + "\" is not indexed by integers");
    auto d = read_field(*s.dictionary, depth + 1);
    if (!d) return err(d.error());
    f.dictionary = std::make_shared<const Field>(std::move(*d));
  }
  return f;
}

}  // namespace

Result<Field, std::string> read_schema(const ArrowSchema& schema) { return read_field(schema, 0); }

OwnedSchema::OwnedSchema(ArrowSchema* moved_from) {
  raw_ = *moved_from;
  moved_from->release = nullptr;
}
OwnedSchema::OwnedSchema(OwnedSchema&& o) noexcept {
  raw_ = o.raw_;
  o.raw_.release = nullptr;
}
OwnedSchema& OwnedSchema::operator=(OwnedSchema&& o) noexcept {
  if (this != &o) {
    reset();
    raw_ = o.raw_;
    o.raw_.release = nullptr;
  }
  return *this;
}
void OwnedSchema::reset() noexcept {
  if (raw_.release) raw_.release(&raw_);
  raw_.release = nullptr;
}

}  // namespace qv::arrow
