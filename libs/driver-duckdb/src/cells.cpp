// Values of Arrow slots: the typed value the catalogue reads and the grid
// text the statement worker writes, decided by the Arrow form of the column
// and, where two DuckDB types share a form, by the column's DuckDB type.
#include <charconv>
#include <cstring>
#include <type_traits>

#include "library.h"
#include "type_ids.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

namespace {

using arrow::TypeId;

const TypeHint& child_hint(const TypeHint& h, std::size_t i) {
  static const TypeHint none;
  return i < h.children.size() ? h.children[i] : none;
}

__int128 read_decimal(const arrow::ArrayView& v, std::int64_t i) {
  switch (v.type().bit_width) {
    case 32: return v.value<std::int32_t>(i);
    case 64: return v.value<std::int64_t>(i);
    default: {
      __int128 x;
      std::memcpy(&x, v.fixed_bytes(i), sizeof x);
      return x;
    }
  }
}

// A Decimal128(38, 0) is how HUGEINT and UHUGEINT travel; DECIMAL(38,0) travels so too.
enum class WideKind { Decimal, Huge, UHuge };
WideKind wide_kind(const arrow::ArrayView& v, const TypeHint& h) {
  const auto& t = v.type();
  if (t.bit_width == 128 && t.precision == 38 && t.scale == 0) {
    if (h.id == DUCKDB_TYPE_DECIMAL) return WideKind::Decimal;
    if (h.id == DUCKDB_TYPE_UHUGEINT) return WideKind::UHuge;
    return WideKind::Huge;
  }
  return WideKind::Decimal;
}

bool time_unit_ok(const arrow::DataType& t) {
  return t.id == TypeId::Time32 ? (t.unit == arrow::TimeUnit::Second || t.unit == arrow::TimeUnit::Milli)
                                : (t.unit == arrow::TimeUnit::Micro || t.unit == arrow::TimeUnit::Nano);
}

std::int64_t time_count(const arrow::ArrayView& v, std::int64_t i) {
  return v.type().id == TypeId::Time32 ? v.value<std::int32_t>(i) : v.value<std::int64_t>(i);
}

// An integer's digits written straight onto the cell's text, without a
// string of their own for every value.
template <class T>
void append_integer(std::string& out, T v) {
  if constexpr (std::is_unsigned_v<T>) append_unsigned_text(out, v);
  else append_integer_text(out, v);
}

// The next of DuckDB's own TIME WITH TIME ZONE values of the slot, for a
// value of that type: its time of day in microseconds as it was given, and
// its offset in seconds east of UTC.
std::optional<std::pair<std::int64_t, std::int32_t>> next_time_tz(const TypeHint& h, ZonedTimes* zt) {
  if (h.id != DUCKDB_TYPE_TIME_TZ || !zt || !zt->values || zt->next >= zt->values->size()) return std::nullopt;
  const duckdb_time_tz_struct tz = duckdb_from_time_tz(duckdb_time_tz{(*zt->values)[zt->next++]});
  const std::int64_t micros =
      ((static_cast<std::int64_t>(tz.time.hour) * 60 + tz.time.min) * 60 + tz.time.sec) * 1000000 + tz.time.micros;
  return std::pair{micros, tz.offset};
}

void append_nested(const arrow::ArrayView& v, std::int64_t i, const TypeHint& h, bool zoned, std::string& out,
                   ZonedTimes* zt) {
  if (!render_slot(v, i, h, zoned, out, zt)) out += "NULL";
}

}  // namespace

bool render_slot(const arrow::ArrayView& v, std::int64_t i, const TypeHint& h, bool zoned, std::string& out,
                 ZonedTimes* zt) {
  if (v.is_null(i)) return false;
  const auto& t = v.type();
  if (v.dictionary()) {
    const arrow::ArrayView& d = *v.dictionary();
    std::int64_t k = v.key(i);
    if (d.type().id != TypeId::Utf8 && d.type().id != TypeId::LargeUtf8) return false;
    if (d.is_null(k)) return false;
    out += d.bytes(k);
    return true;
  }
  switch (t.id) {
    case TypeId::Boolean: out += v.boolean(i) ? "true" : "false"; return true;
    case TypeId::Int8: append_integer(out, v.value<std::int8_t>(i)); return true;
    case TypeId::Int16: append_integer(out, v.value<std::int16_t>(i)); return true;
    case TypeId::Int32: append_integer(out, v.value<std::int32_t>(i)); return true;
    case TypeId::Int64: append_integer(out, v.value<std::int64_t>(i)); return true;
    case TypeId::UInt8: append_integer(out, v.value<std::uint8_t>(i)); return true;
    case TypeId::UInt16: append_integer(out, v.value<std::uint16_t>(i)); return true;
    case TypeId::UInt32: append_integer(out, v.value<std::uint32_t>(i)); return true;
    case TypeId::UInt64: append_integer(out, v.value<std::uint64_t>(i)); return true;
    case TypeId::Float32: out += float_text(v.value<float>(i)); return true;
    case TypeId::Float64: append_double_text(out, v.value<double>(i)); return true;
    case TypeId::Decimal: {
      if (t.bit_width == 256) return false;
      __int128 x = read_decimal(v, i);
      switch (wide_kind(v, h)) {
        case WideKind::Huge: out += integer_text(x); break;
        case WideKind::UHuge: out += unsigned_text(static_cast<unsigned __int128>(x)); break;
        case WideKind::Decimal: out += decimal_text(x, static_cast<std::uint8_t>(t.scale)); break;
      }
      return true;
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8: out += v.bytes(i); return true;
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary:
      // A BIT travels as the bytes DuckDB keeps it in; its value is its bits.
      if (h.id == DUCKDB_TYPE_BIT) {
        if (auto bits = bit_text(v.bytes(i))) {
          out += *bits;
          return true;
        }
      }
      out += blob_text(v.bytes(i));
      return true;
    case TypeId::Date32: out += date_cell(v.value<std::int32_t>(i)); return true;
    case TypeId::Timestamp: {
      // The column's mark covers what it nests; a plain TIMESTAMP beside a
      // zoned one in a struct is still a wall time.
      bool instant =
          zoned && (h.id == DUCKDB_TYPE_TIMESTAMP_TZ || h.id == kTypeTimestampTzNs || h.id == DUCKDB_TYPE_INVALID);
      append_timestamp_cell(out, t.unit, v.value<std::int64_t>(i), instant);
      return true;
    }
    case TypeId::Time32:
    case TypeId::Time64:
      if (!time_unit_ok(t)) return false;
      if (auto tz = next_time_tz(h, zt)) {
        out += time_tz_cell(tz->first, tz->second);
        return true;
      }
      out += time_cell(t.unit, time_count(v, i), zoned);
      return true;
    case TypeId::IntervalMonthDayNano: {
      const std::uint8_t* b = v.fixed_bytes(i);
      std::int32_t months, days;
      std::int64_t nanos;
      std::memcpy(&months, b, 4);
      std::memcpy(&days, b + 4, 4);
      std::memcpy(&nanos, b + 8, 8);
      out += render_interval(months, days, nanos);
      return true;
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      auto [lo, hi] = v.list_range(i);
      const auto& c = v.children()[0];
      out += '[';
      for (std::int64_t k = lo; k < hi; ++k) {
        if (k > lo) out += ", ";
        append_nested(c, k, child_hint(h, 0), zoned, out, zt);
      }
      out += ']';
      return true;
    }
    case TypeId::Struct: {
      out += '{';
      std::int64_t s = v.struct_slot(i);
      for (std::size_t k = 0; k < v.children().size(); ++k) {
        if (k) out += ", ";
        out += v.children()[k].field().name;
        out += ": ";
        append_nested(v.children()[k], s, child_hint(h, k), zoned, out, zt);
      }
      out += '}';
      return true;
    }
    case TypeId::Map: {
      auto [lo, hi] = v.list_range(i);
      const auto& entries = v.children()[0];
      const TypeHint& eh = child_hint(h, 0);
      out += '{';
      for (std::int64_t k = lo; k < hi; ++k) {
        if (k > lo) out += ", ";
        std::int64_t s = entries.struct_slot(k);
        append_nested(entries.children()[0], s, child_hint(eh, 0), zoned, out, zt);
        out += '=';
        append_nested(entries.children()[1], s, child_hint(eh, 1), zoned, out, zt);
      }
      out += '}';
      return true;
    }
    case TypeId::SparseUnion:
    case TypeId::DenseUnion: {
      auto [c, s] = v.union_slot(i);
      append_nested(v.children()[c], s, child_hint(h, c), zoned, out, zt);
      return true;
    }
    default: return false;
  }
}

Result<CellValue, Failure> value_of_slot(const arrow::ArrayView& v, std::int64_t i, const TypeHint& h, ZonedTimes* zt) {
  using C = CellValue;
  if (v.is_null(i)) return C{C::Null{}};
  const auto& t = v.type();
  auto unreadable = [&]() -> Result<CellValue, Failure> {
    return err(std::string(kValueArrowForm) + t.format + "\" cannot be read");
  };
  if (v.dictionary()) {
    const arrow::ArrayView& d = *v.dictionary();
    std::int64_t k = v.key(i);
    if (d.type().id != TypeId::Utf8 && d.type().id != TypeId::LargeUtf8) return unreadable();
    if (d.is_null(k)) return C{C::Null{}};
    return C{C::Enum{std::string(d.bytes(k))}};
  }
  switch (t.id) {
    case TypeId::Boolean: return C{C::Boolean{v.boolean(i)}};
    case TypeId::Int8: return C{C::Integer{v.value<std::int8_t>(i)}};
    case TypeId::Int16: return C{C::Integer{v.value<std::int16_t>(i)}};
    case TypeId::Int32: return C{C::Integer{v.value<std::int32_t>(i)}};
    case TypeId::Int64: return C{C::Integer{v.value<std::int64_t>(i)}};
    case TypeId::UInt8: return C{C::Integer{v.value<std::uint8_t>(i), true}};
    case TypeId::UInt16: return C{C::Integer{v.value<std::uint16_t>(i), true}};
    case TypeId::UInt32: return C{C::Integer{v.value<std::uint32_t>(i), true}};
    case TypeId::UInt64: return C{C::Integer{static_cast<__int128>(v.value<std::uint64_t>(i)), true}};
    case TypeId::Float32: return C{C::Floating{v.value<float>(i), true}};
    case TypeId::Float64: return C{C::Floating{v.value<double>(i), false}};
    case TypeId::Decimal: {
      if (t.bit_width == 256) return unreadable();
      __int128 x = read_decimal(v, i);
      switch (wide_kind(v, h)) {
        case WideKind::Huge: return C{C::Integer{x}};
        case WideKind::UHuge: return C{C::Integer{x, true}};
        case WideKind::Decimal: return C{C::Decimal{x, static_cast<std::uint8_t>(t.scale)}};
      }
      return unreadable();
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return C{C::Text{std::string(v.bytes(i))}};
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary: return C{C::Blob{std::string(v.bytes(i))}};
    case TypeId::Date32: return C{C::Date{v.value<std::int32_t>(i)}};
    case TypeId::Timestamp: return C{C::Timestamp{t.unit, v.value<std::int64_t>(i)}};
    case TypeId::Time32:
    case TypeId::Time64:
      if (!time_unit_ok(t)) return unreadable();
      if (auto tz = next_time_tz(h, zt)) return C{C::Time{TimeUnit::Micro, tz->first, tz->second}};
      return C{C::Time{t.unit, time_count(v, i)}};
    case TypeId::IntervalMonthDayNano: {
      const std::uint8_t* b = v.fixed_bytes(i);
      C::Interval iv{};
      std::memcpy(&iv.months, b, 4);
      std::memcpy(&iv.days, b + 4, 4);
      std::memcpy(&iv.nanos, b + 8, 8);
      return C{iv};
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      auto [lo, hi] = v.list_range(i);
      C::List l;
      l.fixed = t.id == TypeId::FixedSizeList;
      for (std::int64_t k = lo; k < hi; ++k) {
        auto item = value_of_slot(v.children()[0], k, child_hint(h, 0), zt);
        if (!item) return err(item.error());
        l.items.push_back(std::move(*item));
      }
      return C{std::move(l)};
    }
    case TypeId::Struct: {
      C::Struct s;
      std::int64_t at = v.struct_slot(i);
      for (std::size_t k = 0; k < v.children().size(); ++k) {
        auto item = value_of_slot(v.children()[k], at, child_hint(h, k), zt);
        if (!item) return err(item.error());
        s.names.push_back(v.children()[k].field().name);
        s.values.push_back(std::move(*item));
      }
      return C{std::move(s)};
    }
    case TypeId::Map: {
      auto [lo, hi] = v.list_range(i);
      const auto& entries = v.children()[0];
      const TypeHint& eh = child_hint(h, 0);
      C::Map m;
      for (std::int64_t k = lo; k < hi; ++k) {
        std::int64_t s = entries.struct_slot(k);
        auto key = value_of_slot(entries.children()[0], s, child_hint(eh, 0), zt);
        if (!key) return err(key.error());
        auto val = value_of_slot(entries.children()[1], s, child_hint(eh, 1), zt);
        if (!val) return err(val.error());
        m.keys.push_back(std::move(*key));
        m.values.push_back(std::move(*val));
      }
      return C{std::move(m)};
    }
    case TypeId::SparseUnion:
    case TypeId::DenseUnion: {
      auto [c, s] = v.union_slot(i);
      auto member = value_of_slot(v.children()[c], s, child_hint(h, c), zt);
      if (!member) return err(member.error());
      return C{C::Union{std::make_shared<CellValue>(std::move(*member))}};
    }
    default: return unreadable();
  }
}

}  // namespace qv::driver::duckdb
