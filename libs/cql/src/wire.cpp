#include "qv/cql/wire.h"

namespace qv::cql {

FrameHeader read_header(const std::uint8_t* p) {
  FrameHeader h;
  h.version = p[0];
  h.flags = p[1];
  h.stream = static_cast<std::int16_t>((p[2] << 8) | p[3]);
  h.opcode = static_cast<Opcode>(p[4]);
  h.length = (std::uint32_t(p[5]) << 24) | (std::uint32_t(p[6]) << 16) | (std::uint32_t(p[7]) << 8) | p[8];
  return h;
}

std::string frame_bytes(std::uint8_t version, std::int16_t stream, Opcode opcode, std::string_view body,
                        std::uint8_t flags) {
  WireWriter w;
  w.out().reserve(kHeaderSize + body.size());
  w.byte(version);
  w.byte(flags);
  w.u16(static_cast<std::uint16_t>(stream));
  w.byte(static_cast<std::uint8_t>(opcode));
  w.i32(static_cast<std::int32_t>(body.size()));
  w.raw(body);
  return w.take();
}

bool WireReader::take(std::size_t n) {
  if (!ok_ || left() < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t WireReader::byte() {
  if (!take(1)) return 0;
  return static_cast<std::uint8_t>(data_[at_++]);
}

std::uint16_t WireReader::u16() {
  if (!take(2)) return 0;
  auto p = reinterpret_cast<const std::uint8_t*>(data_.data() + at_);
  at_ += 2;
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::int32_t WireReader::i32() {
  if (!take(4)) return 0;
  auto p = reinterpret_cast<const std::uint8_t*>(data_.data() + at_);
  at_ += 4;
  return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                   (std::uint32_t(p[2]) << 8) | p[3]);
}

std::int64_t WireReader::i64() {
  if (!take(8)) return 0;
  auto p = reinterpret_cast<const std::uint8_t*>(data_.data() + at_);
  at_ += 8;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}

std::string_view WireReader::raw(std::size_t n) {
  if (!take(n)) return {};
  auto v = data_.substr(at_, n);
  at_ += n;
  return v;
}

std::string_view WireReader::string() { return raw(u16()); }

std::string_view WireReader::long_string() {
  std::int32_t n = i32();
  if (n < 0) {
    fail();
    return {};
  }
  return raw(static_cast<std::size_t>(n));
}

std::optional<std::string_view> WireReader::bytes() {
  std::int32_t n = i32();
  if (!ok_ || n < 0) return std::nullopt;
  return raw(static_cast<std::size_t>(n));
}

std::optional<std::string_view> WireReader::short_bytes() { return raw(u16()); }

std::vector<std::string> WireReader::string_list() {
  std::vector<std::string> out;
  std::uint16_t n = u16();
  for (std::uint16_t i = 0; i < n && ok_; ++i) out.emplace_back(string());
  return out;
}

std::vector<std::pair<std::string, std::string>> WireReader::string_map() {
  std::vector<std::pair<std::string, std::string>> out;
  std::uint16_t n = u16();
  for (std::uint16_t i = 0; i < n && ok_; ++i) {
    std::string k(string());
    std::string v(string());
    out.emplace_back(std::move(k), std::move(v));
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<std::string>>> WireReader::string_multimap() {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::uint16_t n = u16();
  for (std::uint16_t i = 0; i < n && ok_; ++i) {
    std::string k(string());
    out.emplace_back(std::move(k), string_list());
  }
  return out;
}

void WireWriter::u16(std::uint16_t v) {
  out_.push_back(static_cast<char>(v >> 8));
  out_.push_back(static_cast<char>(v & 0xff));
}

void WireWriter::i32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<char>((u >> s) & 0xff));
}

void WireWriter::i64(std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<char>((u >> s) & 0xff));
}

void WireWriter::string(std::string_view v) {
  u16(static_cast<std::uint16_t>(v.size()));
  out_.append(v);
}

void WireWriter::long_string(std::string_view v) {
  i32(static_cast<std::int32_t>(v.size()));
  out_.append(v);
}

void WireWriter::bytes(std::optional<std::string_view> v) {
  if (!v) {
    i32(-1);
    return;
  }
  i32(static_cast<std::int32_t>(v->size()));
  out_.append(*v);
}

void WireWriter::string_list(const std::vector<std::string>& v) {
  u16(static_cast<std::uint16_t>(v.size()));
  for (const auto& s : v) string(s);
}

void WireWriter::string_map(const std::vector<std::pair<std::string, std::string>>& v) {
  u16(static_cast<std::uint16_t>(v.size()));
  for (const auto& [k, x] : v) {
    string(k);
    string(x);
  }
}

void WireWriter::string_multimap(const std::vector<std::pair<std::string, std::vector<std::string>>>& v) {
  u16(static_cast<std::uint16_t>(v.size()));
  for (const auto& [k, x] : v) {
    string(k);
    string_list(x);
  }
}

std::optional<std::uint64_t> read_unsigned_vint(std::string_view& in) {
  if (in.empty()) return std::nullopt;
  auto first = static_cast<std::uint8_t>(in[0]);
  int extra = 0;
  while (extra < 8 && (first & (0x80 >> extra))) ++extra;
  if (in.size() < std::size_t(extra) + 1) return std::nullopt;
  std::uint64_t v = extra == 8 ? 0 : (first & (0xff >> (extra + 1)));
  for (int i = 1; i <= extra; ++i) v = (v << 8) | static_cast<std::uint8_t>(in[i]);
  in.remove_prefix(std::size_t(extra) + 1);
  return v;
}

std::optional<std::int64_t> read_signed_vint(std::string_view& in) {
  auto u = read_unsigned_vint(in);
  if (!u) return std::nullopt;
  return static_cast<std::int64_t>((*u >> 1) ^ (~(*u & 1) + 1));
}

void write_unsigned_vint(std::string& out, std::uint64_t v) {
  // The number of significant bits decides how many extra bytes follow.
  int bits = 64 - (v == 0 ? 63 : __builtin_clzll(v));
  int extra = 0;
  while (extra < 8 && bits > 7 * (extra + 1)) ++extra;
  if (extra == 8) {
    out.push_back(static_cast<char>(0xff));
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
    return;
  }
  std::uint8_t first = static_cast<std::uint8_t>(~(0xff >> extra));
  first |= static_cast<std::uint8_t>(v >> (8 * extra));
  out.push_back(static_cast<char>(first));
  for (int i = extra - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void write_signed_vint(std::string& out, std::int64_t v) {
  write_unsigned_vint(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

}  // namespace qv::cql
