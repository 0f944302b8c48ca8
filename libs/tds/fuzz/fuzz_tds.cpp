// Fuzz target of the TDS client's decoders. The first byte picks what reads
// the rest (the token reader with every value decoder, PRELOGIN, the packet
// framing); the second says where the bytes are split. Arbitrary bytes must
// give tokens, the end or an error, never a crash, a leak or undefined
// behaviour; the token reader must give the same whole and split, and a row
// read in place the same as the token reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv/tds/decode.h"
#include "qv/tds/packet.h"
#include "qv/tds/prelogin.h"

using namespace qv::tds;

namespace {

std::string outcome_text(const TokenDecoder::Step& s) {
  if (std::holds_alternative<ServerToken>(s)) return "token " + std::to_string(std::get<ServerToken>(s).index());
  if (std::holds_alternative<TokenDecoder::End>(s)) return "end";
  if (auto* e = std::get_if<TdsError>(&s)) return e->display();
  return "wait";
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
    auto s = d.next(next == parts.size());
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
