// Fuzz target of the TDS client's decoders. The first byte picks what reads
// the rest (the token reader with every value decoder, PRELOGIN, the packet
// framing); the second says where the bytes are split. Arbitrary bytes must
// give tokens, the end or an error, never a crash, a leak or undefined
// behaviour; the token reader must give the same whole and split, and a row
// read in place, or viewed where it lies, the same as the token reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv/tds/decode.h"
#include "qv/tds/packet.h"
#include "qv/tds/prelogin.h"
#include "qv/tds/text.h"

using namespace qv::tds;

namespace {

std::string outcome_text(const TokenDecoder::Step& s) {
  if (std::holds_alternative<ServerToken>(s)) return "token " + std::to_string(std::get<ServerToken>(s).index());
  if (std::holds_alternative<TokenDecoder::End>(s)) return "end";
  if (auto* e = std::get_if<TdsError>(&s)) return e->display();
  return "wait";
}

// Whether a viewed cell holds the value the typed decoder made of it.
bool same_value(const CellView& v, const ColumnValue& c) {
  using F = CellView::Form;
  using K = ValueKind;
  if (v.form == F::Null) return c.is_null();
  if (c.is_null()) return false;
  switch (v.form) {
    case F::Null: return false;
    case F::Integer:
      switch (c.kind) {
        case K::U8: return v.integer == c.get<K::U8>();
        case K::I16: return v.integer == c.get<K::I16>();
        case K::I32: return v.integer == c.get<K::I32>();
        case K::I64: return v.integer == c.get<K::I64>();
        default: return false;
      }
    case F::Bit: return c.kind == K::Bit && (v.integer != 0) == c.get<K::Bit>();
    case F::Text: {
      auto text = utf16le_to_utf8(v.utf16, v.utf16_size);
      return c.kind == K::String && text && *text == c.get<K::String>();
    }
    case F::Numeric: return c.kind == K::Numeric && v.numeric == c.get<K::Numeric>();
    case F::Guid: return c.kind == K::Guid && v.guid == c.get<K::Guid>();
    case F::Date: return c.kind == K::Date && v.datetime2.date == c.get<K::Date>();
    case F::Time: return c.kind == K::Time && v.datetime2.time == c.get<K::Time>();
    case F::DateTime2: return c.kind == K::DateTime2 && v.datetime2 == c.get<K::DateTime2>();
    case F::DateTime: return c.kind == K::DateTime && v.datetime == c.get<K::DateTime>();
    case F::SmallDateTime: return c.kind == K::SmallDateTime && v.small_datetime == c.get<K::SmallDateTime>();
  }
  return false;
}

std::vector<std::string> read_all(const std::vector<std::vector<std::uint8_t>>& parts) {
  TokenDecoder d;
  std::vector<std::string> out;
  std::size_t next = 0;
  // The values of the last row read in place, refilled by the next one.
  std::vector<ColumnValue> kept;
  for (int guard = 0; guard < 100000; ++guard) {
    // A row read in place must be the row next() gives, consuming the same
    // bytes; anything it declines it must leave in the buffer untouched.
    TokenDecoder probe = d;
    std::vector<ColumnValue> cells = kept;
    const std::size_t before = probe.buffer().size();
    const bool in_place = probe.next_row_into(cells);
    if (!in_place && probe.buffer().size() != before) std::abort();
    // A row viewed where it lies must span the bytes next() consumes for it,
    // each cell the value next() gives (a text the typed decoder refuses is
    // the one thing a view may hold and next() fail on); a peek consumes nothing.
    TokenDecoder viewer = d;
    std::vector<CellView> views;
    const std::size_t spans = viewer.peek_row(views);
    if (viewer.buffer().size() != before) std::abort();
    // Rows taken many at a time are those viewed and taken one at a time,
    // and leave the same bytes; a taker that refuses a row stops there.
    {
      TokenDecoder single = d, batch = d;
      std::vector<CellView> one, many;
      std::size_t singles = 0;
      while (std::size_t n = single.peek_row(one)) {
        single.take_row(n);
        ++singles;
      }
      std::size_t seen = 0;
      const auto count = [](void* c, const std::vector<CellView>&) {
        ++*static_cast<std::size_t*>(c);
        return true;
      };
      if (batch.take_viewed_rows(many, SIZE_MAX, count, &seen) != singles || seen != singles ||
          batch.buffer().size() != single.buffer().size())
        std::abort();
      TokenDecoder refusing = d;
      const auto refuse = [](void*, const std::vector<CellView>&) { return false; };
      if (refusing.take_viewed_rows(many, SIZE_MAX, refuse, nullptr) != 0 || refusing.buffer().size() != before)
        std::abort();
    }
    auto s = d.next(next == parts.size());
    if (spans != 0) {
      auto* token = std::get_if<ServerToken>(&s);
      auto* row = token ? std::get_if<TokenRow>(token) : nullptr;
      if (row) {
        if (row->data.size() != views.size() || before - d.buffer().size() != spans) std::abort();
        for (std::size_t i = 0; i < views.size(); ++i)
          if (!same_value(views[i], row->data[i])) std::abort();
      } else {
        bool text_refused = false;
        for (const auto& v : views)
          if (v.form == CellView::Form::Text && !utf16le_to_utf8(v.utf16, v.utf16_size)) text_refused = true;
        if (!text_refused || !std::holds_alternative<TdsError>(s)) std::abort();
      }
    }
    if (in_place) {
      auto* token = std::get_if<ServerToken>(&s);
      auto* row = token ? std::get_if<TokenRow>(token) : nullptr;
      if (!row || row->data.size() != cells.size() || probe.buffer().size() != d.buffer().size()) std::abort();
      for (std::size_t i = 0; i < cells.size(); ++i)
        if (value_text(row->data[i]) != value_text(cells[i])) std::abort();
      kept = std::move(cells);
    }
    if (auto* w = std::get_if<TokenDecoder::Wait>(&s)) {
      if (next == parts.size()) std::abort();  // at the end the reader must decide
      while (next < parts.size() && d.buffer().size() < w->needed) {
        d.buffer().append(parts[next]);
        d.set_answer_read(next + 1 == parts.size());
        ++next;
      }
      continue;
    }
    std::string t = outcome_text(s);
    if (auto* tok = std::get_if<ServerToken>(&s)) {
      if (auto* row = std::get_if<TokenRow>(tok))
        for (auto& c : row->data) t += " " + value_text(c);
    }
    out.push_back(t);
    if (!std::holds_alternative<ServerToken>(s)) return out;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint8_t mode = data[0] % 3;
  const std::uint8_t* p = data + 2;
  std::size_t n = size - 2;
  std::size_t split = n == 0 ? 0 : data[1] % n;
  if (mode == 0) {
    std::vector<std::uint8_t> all(p, p + n);
    auto whole = read_all({all});
    if (split > 0) {
      std::vector<std::uint8_t> a(p, p + split), b(p + split, p + n);
      if (read_all({a, b}) != whole) std::abort();
    }
  } else if (mode == 1) {
    auto r = decode_prelogin(p, n);
    if (r) {
      std::vector<std::uint8_t> again;
      encode_prelogin(*r, again);
      if (!decode_prelogin(again.data(), again.size())) std::abort();
    }
  } else {
    PacketDecoder pd;
    std::size_t off = 0;
    bool failed = false;
    for (std::size_t step : {split, n - split}) {
      if (step > 0) {
        std::memcpy(pd.prepare(step), p + off, step);
        pd.commit(step);
      }
      off += step;
      for (;;) {
        auto r = pd.next();
        if (!r) {
          failed = true;
          break;
        }
        if (!*r) break;
        if ((*r)->payload.size() + 8 != (*r)->header.length) std::abort();
      }
      if (failed) break;
    }
    if (!failed) (void)pd.next_at_end();
  }
  return 0;
}
