// Rows read in place: a row received whole within one packet's bytes is
// walked with a plain pointer and each cell handed out as a CellView, so a
// reader that writes every cell as text (the grid) does no typed value, no
// variant and no text of its own per cell. Every length and form is checked
// as the typed decoders check it; whatever they would refuse, and any column
// type not listed here, is left for next_row_into() and next(), which read
// and report it as always.
#include <bit>
#include <cstring>

#include "qv/tds/decode.h"
#include "qv/tds/log.h"

namespace qv::tds {

namespace {

enum class Plan : std::uint8_t {
  Unsupported,
  NullType,
  Int1,
  Int2,
  Int4,
  Int8,
  Bit,
  SmallDateTime,
  DateTime,
  Intn,
  Bitn,
  Guid,
  Datetimen,
  Daten,
  Timen,
  Datetime2,
  Decimal,
  UnicodeText,
};

Plan plan_of(const TypeInfo& t) {
  switch (t.kind) {
    case TypeInfo::Kind::FixedLen:
      switch (t.fixed) {
        case FixedLenType::Null: return Plan::NullType;
        case FixedLenType::Int1: return Plan::Int1;
        case FixedLenType::Int2: return Plan::Int2;
        case FixedLenType::Int4: return Plan::Int4;
        case FixedLenType::Int8: return Plan::Int8;
        case FixedLenType::Bit: return Plan::Bit;
        case FixedLenType::Datetime4: return Plan::SmallDateTime;
        case FixedLenType::Datetime: return Plan::DateTime;
        default: return Plan::Unsupported;
      }
    case TypeInfo::Kind::VarLenSized:
      switch (t.var.type) {
        case VarLenType::Intn: return Plan::Intn;
        case VarLenType::Bitn: return Plan::Bitn;
        case VarLenType::Guid: return Plan::Guid;
        case VarLenType::Datetimen: return Plan::Datetimen;
        case VarLenType::Daten: return Plan::Daten;
        case VarLenType::Timen: return t.var.len <= 0xFF ? Plan::Timen : Plan::Unsupported;
        case VarLenType::Datetime2: return t.var.len <= 0xFF ? Plan::Datetime2 : Plan::Unsupported;
        case VarLenType::NVarchar:
        case VarLenType::NChar: return t.var.len < 0xFFFF ? Plan::UnicodeText : Plan::Unsupported;
        default: return Plan::Unsupported;
      }
    case TypeInfo::Kind::VarLenSizedPrecision:
      return t.var.type == VarLenType::Decimaln || t.var.type == VarLenType::Numericn ? Plan::Decimal
                                                                                      : Plan::Unsupported;
    case TypeInfo::Kind::Xml:
    case TypeInfo::Kind::Udt: return Plan::Unsupported;
  }
  return Plan::Unsupported;
}

// The bytes a time of `scale` takes; 0 for a scale no time has.
std::size_t time_bytes(std::uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : scale <= 7 ? 5 : 0; }

// Both below run for nearly every cell: inlined, their switches fold into
// the width each caller knows.
[[gnu::always_inline]] inline std::uint64_t le(const std::uint8_t* p, std::size_t n) {
  // Whole words are loaded at once on a little-endian host, as the wire is;
  // the odd widths (a date's three bytes, a time's five) as two loads.
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t a = 0;
    std::uint16_t b = 0;
    switch (n) {
      case 1: return p[0];
      case 2: std::memcpy(&b, p, 2); return b;
      case 3: std::memcpy(&b, p, 2); return b | (std::uint64_t{p[2]} << 16);
      case 4: std::memcpy(&a, p, 4); return a;
      case 5: std::memcpy(&a, p, 4); return a | (std::uint64_t{p[4]} << 32);
      case 8: {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
      }
      default: break;
    }
  }
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// The one length a value of the form has, for the forms of a single
// length; 0 for the others (and for a scale no time has: no length fits).
std::uint8_t only_length(Plan plan, std::uint8_t scale) {
  switch (plan) {
    case Plan::Bitn: return 1;
    case Plan::Guid: return 16;
    case Plan::Daten: return 3;
    case Plan::Timen: return static_cast<std::uint8_t>(time_bytes(scale));
    case Plan::Datetime2: return time_bytes(scale) == 0 ? 0 : static_cast<std::uint8_t>(3 + time_bytes(scale));
    default: return 0;
  }
}

// Reads one cell at `p`, answering the byte past it; nullptr when the cell
// runs past `end` (`ran_out` then set) or is malformed. The position is
// passed and answered by value so that it stays in a register: this runs
// for every cell of every row viewed.
[[gnu::always_inline]] inline const std::uint8_t* view_cell(Plan plan, std::uint8_t scale, std::uint8_t bytes,
                                                            std::uint64_t declared, const std::uint8_t* p,
                                                            const std::uint8_t* end, CellView& v, bool& ran_out) {
  using F = CellView::Form;
  const auto left = static_cast<std::size_t>(end - p);
  const auto short_by = [&ran_out]() -> const std::uint8_t* {
    ran_out = true;
    return nullptr;
  };
  const auto integer = [&v](const std::uint8_t* at, std::size_t n) {
    const std::uint64_t raw = le(at, n);
    v.form = F::Integer;
    switch (n) {
      case 1: v.integer = static_cast<std::uint8_t>(raw); break;
      case 2: v.integer = static_cast<std::int16_t>(raw); break;
      case 4: v.integer = static_cast<std::int32_t>(raw); break;
      default: v.integer = static_cast<std::int64_t>(raw); break;
    }
  };
  const auto datetime = [&v](const std::uint8_t* at) {
    v.form = F::DateTime;
    v.datetime.days = static_cast<std::int32_t>(le(at, 4));
    v.datetime.seconds_fragments = static_cast<std::uint32_t>(le(at + 4, 4));
  };
  const auto small_datetime = [&v](const std::uint8_t* at) {
    v.form = F::SmallDateTime;
    v.small_datetime.days = static_cast<std::uint16_t>(le(at, 2));
    v.small_datetime.seconds_fragments = static_cast<std::uint16_t>(le(at + 2, 2));
  };
  switch (plan) {
    case Plan::Unsupported: return nullptr;
    case Plan::NullType: v.form = F::Null; return p;
    case Plan::Int1:
      if (left < 1) return short_by();
      integer(p, 1);
      return p + 1;
    case Plan::Int2:
      if (left < 2) return short_by();
      integer(p, 2);
      return p + 2;
    case Plan::Int4:
      if (left < 4) return short_by();
      integer(p, 4);
      return p + 4;
    case Plan::Int8:
      if (left < 8) return short_by();
      integer(p, 8);
      return p + 8;
    case Plan::Bit:
      if (left < 1) return short_by();
      v.form = F::Bit;
      v.integer = *p != 0;
      return p + 1;
    case Plan::SmallDateTime:
      if (left < 4) return short_by();
      small_datetime(p);
      return p + 4;
    case Plan::DateTime:
      if (left < 8) return short_by();
      datetime(p);
      return p + 8;
    case Plan::UnicodeText: {
      if (left < 2) return short_by();
      const std::size_t len = le(p, 2);
      if (len == 0xFFFF) {
        v.form = F::Null;
        return p + 2;
      }
      if (len % 2 != 0) return nullptr;
      if (left - 2 < len) return short_by();
      v.form = F::Text;
      v.utf16 = p + 2;
      v.utf16_size = static_cast<std::uint32_t>(len);
      return p + 2 + len;
    }
    default: break;
  }
  // Every other form starts with a length of one byte.
  if (left < 1) return short_by();
  const std::size_t len = *p++;
  if (len == 0) {
    // A datetimen of an unknown declared size is refused even when NULL.
    if (plan == Plan::Datetimen && declared != 8 && declared != 4) return nullptr;
    v.form = F::Null;
    return p;
  }
  // A length no value of the form has is refused before its bytes are
  // looked for, so that a row is only ever reported cut short (ran_out)
  // when nothing but missing bytes stands in its way.
  const std::size_t here = left - 1;
  switch (plan) {
    case Plan::Intn:
      if (len != 1 && len != 2 && len != 4 && len != 8) return nullptr;
      if (here < len) return short_by();
      integer(p, len);
      return p + len;
    case Plan::Bitn:
      if (len != 1) return nullptr;
      if (here < 1) return short_by();
      v.form = F::Bit;
      v.integer = *p != 0;
      return p + 1;
    case Plan::Guid: {
      if (len != 16) return nullptr;
      if (here < 16) return short_by();
      static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
      for (int i = 0; i < 16; ++i) v.guid.bytes[static_cast<std::size_t>(i)] = p[kOrder[i]];
      v.form = F::Guid;
      return p + 16;
    }
    case Plan::Datetimen:
      if (len != 8 && len != 4) return nullptr;
      if (here < len) return short_by();
      if (len == 8) datetime(p);
      else small_datetime(p);
      return p + len;
    case Plan::Daten:
      if (len != bytes) return nullptr;
      if (here < 3) return short_by();
      v.form = F::Date;
      v.datetime2.date.days = static_cast<std::uint32_t>(le(p, 3));
      return p + 3;
    case Plan::Timen:
      if (len != bytes) return nullptr;
      if (here < len) return short_by();
      v.form = F::Time;
      v.datetime2.time = Time{le(p, len), scale};
      return p + len;
    case Plan::Datetime2: {
      if (len != bytes) return nullptr;
      if (here < len) return short_by();
      const std::size_t t = len - 3;
      v.form = F::DateTime2;
      v.datetime2.time = Time{le(p, t), scale};
      v.datetime2.date.days = static_cast<std::uint32_t>(le(p + t, 3));
      return p + len;
    }
    case Plan::Decimal: {
      if (len != 5 && len != 9 && len != 13 && len != 17) return nullptr;
      // A decimal's sign is refused as soon as it is there, as the typed
      // decoder refuses it.
      if (here != 0 && p[0] > 1) return nullptr;
      if (here < len) return short_by();
      const std::uint8_t sign = p[0];
      if (len == 17 && (p[16] & 0x80)) return nullptr;
      // The magnitude's 4, 8, 12 or 16 bytes, least significant first.
      std::uint64_t low = 0;
      std::uint64_t high = 0;
      switch (len) {
        case 5: low = le(p + 1, 4); break;
        case 9: low = le(p + 1, 8); break;
        case 13:
          low = le(p + 1, 8);
          high = le(p + 9, 4);
          break;
        default:
          low = le(p + 1, 8);
          high = le(p + 9, 8);
          break;
      }
      const unsigned __int128 mag = (static_cast<unsigned __int128>(high) << 64) | low;
      v.form = F::Numeric;
      v.numeric.value = sign == 0 ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
      v.numeric.scale = scale;
      return p + len;
    }
    default: return nullptr;
  }
}

}  // namespace

void TokenDecoder::make_plan() {
  plan_meta_ = st_.current;
  plan_.clear();
  plan_ok_ = plan_meta_ != nullptr;
  if (!plan_ok_) return;
  plan_.reserve(plan_meta_->columns.size());
  for (const auto& col : plan_meta_->columns) {
    const TypeInfo& t = col.base.ty;
    Plan p = plan_of(t);
    if (p == Plan::Unsupported) plan_ok_ = false;
    std::uint8_t scale =
        t.kind == TypeInfo::Kind::VarLenSizedPrecision ? t.scale : static_cast<std::uint8_t>(t.var.len);
    plan_.push_back(CellPlan{static_cast<std::uint8_t>(p), scale, only_length(p, scale), t.var.len});
  }
}

bool TokenDecoder::can_view_rows() {
  if (finished_ || mid_token_ || dry_ || buf_.empty() || !st_.current) return false;
  if (plan_meta_ != st_.current) make_plan();
  return plan_ok_;
}

const std::uint8_t* TokenDecoder::view_row_at(const std::uint8_t* p, const std::uint8_t* end,
                                              std::vector<CellView>& cells, bool& ran_out) const {
  if (p == end) {
    ran_out = true;
    return nullptr;
  }
  const std::uint8_t code = *p++;
  if (code != 0xD1 && code != 0xD2) return nullptr;
  const std::size_t n = plan_.size();
  cells.resize(n);
  const std::uint8_t* nulls = nullptr;
  if (code == 0xD2) {
    const std::size_t nb = (n + 7) / 8;
    if (static_cast<std::size_t>(end - p) < nb) {
      ran_out = true;
      return nullptr;
    }
    nulls = p;
    p += nb;
  }
  CellView* const out = cells.data();
  const CellPlan* const plans = plan_.data();
  for (std::size_t i = 0; i < n; ++i) {
    CellView& v = out[i];
    if (nulls && ((nulls[i / 8] >> (i % 8)) & 1)) {
      v.form = CellView::Form::Null;
      continue;
    }
    const CellPlan& plan = plans[i];
    p = view_cell(static_cast<Plan>(plan.form), plan.scale, plan.bytes, plan.declared, p, end, v, ran_out);
    if (!p) return nullptr;
  }
  return p;
}

void TokenDecoder::note_short(bool ran_out) {
  // A row cut by the end of the only segment is cut by the end of all that
  // has come.
  if (ran_out && buf_.segments().size() == 1) short_row_ = ShortRow{buf_.appended(), buf_.size()};
}

std::size_t TokenDecoder::peek_row(std::vector<CellView>& cells) {
  if (!can_view_rows()) return 0;
  const Bytes& seg = buf_.segments().front();
  const std::uint8_t* const start = seg.data() + buf_.head();
  const std::uint8_t* const end = seg.data() + seg.size();
  // Nothing left of this segment is not a row cut short: the next may hold it.
  if (start == end) return 0;
  bool ran_out = false;
  const std::uint8_t* row_end = view_row_at(start, end, cells, ran_out);
  if (!row_end) {
    note_short(ran_out);
    return 0;
  }
  return static_cast<std::size_t>(row_end - start);
}

std::size_t TokenDecoder::take_viewed_rows(std::vector<CellView>& cells, std::size_t most, RowTaker take,
                                           void* context) {
  std::size_t taken = 0;
  // A segment at a time, as peek_row and take_row would go through them.
  while (taken < most && can_view_rows()) {
    const Bytes& seg = buf_.segments().front();
    const std::uint8_t* const start = seg.data() + buf_.head();
    const std::uint8_t* const end = seg.data() + seg.size();
    const std::uint8_t* p = start;
    std::size_t here = 0;
    bool ran_out = false;
    while (taken < most && p != end) {
      const std::uint8_t* row_end = view_row_at(p, end, cells, ran_out);
      if (!row_end || !take(context, cells)) break;
      p = row_end;
      ++here;
      ++taken;
    }
    if (here != 0) take_row(static_cast<std::size_t>(p - start), here);
    if (p == end && here != 0) continue;  // the segment is used up: on to the next
    // Remembered only once what was taken is gone, as peek_row would find it.
    if (taken < most && p != end) note_short(ran_out);
    break;
  }
  return taken;
}

void TokenDecoder::take_row(std::size_t bytes, std::size_t rows) {
  buf_.consume(bytes);
  if (log_enabled(LogLevel::Trace))
    for (std::size_t i = 0; i < rows; ++i)
      QV_TDS_LOG(LogLevel::Trace, target::token, "TokenRow", {{"cells", std::to_string(plan_.size())}});
}

}  // namespace qv::tds
