#include "qv/transfer/seeded_generator.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "qv/core/text_util.h"

namespace qv::transfer {

namespace {

constexpr std::uint32_t kSigma[4] = {0x61707865u, 0x3320646Eu, 0x79622D32u, 0x6B206574u};

inline void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b;
  d ^= a;
  d = std::rotl(d, 16);
  c += d;
  b ^= c;
  b = std::rotl(b, 12);
  a += b;
  d ^= a;
  d = std::rotl(d, 8);
  c += d;
  b ^= c;
  b = std::rotl(b, 7);
}

void chacha8_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint32_t* out) {
  std::uint32_t in[16];
  for (int i = 0; i < 4; ++i) in[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) in[4 + i] = key[i];
  in[12] = static_cast<std::uint32_t>(counter);
  in[13] = static_cast<std::uint32_t>(counter >> 32);
  in[14] = 0;  // the stream number is always 0
  in[15] = 0;
  std::uint32_t x[16];
  std::copy(std::begin(in), std::end(in), x);
  for (int round = 0; round < 4; ++round) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

}  // namespace

SeededGenerator::SeededGenerator(std::uint64_t seed) {
  std::uint64_t s = seed;
  for (auto& word : key_) {
    s = s * 6364136223846793005ull + 11634580027462260723ull;
    auto x = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    auto r = static_cast<int>(s >> 59);
    word = std::rotr(x, r);
  }
}

void SeededGenerator::refill() {
  for (int b = 0; b < 4; ++b) chacha8_block(key_, counter_ + static_cast<std::uint64_t>(b), buffer_.data() + 16 * b);
  counter_ += 4;
  position_ = 0;
}

std::uint32_t SeededGenerator::next32() {
  if (position_ >= buffer_.size()) refill();
  return buffer_[position_++];
}

std::uint64_t SeededGenerator::next64() {
  std::uint64_t low = next32();
  std::uint64_t high = next32();
  return low | (high << 32);
}

std::array<std::uint8_t, 16> SeededGenerator::next16() {
  std::array<std::uint8_t, 16> out{};
  for (int w = 0; w < 4; ++w) {
    std::uint32_t v = next32();
    for (int b = 0; b < 4; ++b) out[static_cast<std::size_t>(4 * w + b)] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return out;
}

std::uint64_t seed_from_text(std::string_view text) {
  std::string_view t = text::trim_white_space(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  return v;
}

std::uint64_t draw_below(SeededGenerator& g, std::uint64_t n, int width) {
  if (width == 32) {
    std::uint64_t x = g.next32();
    std::uint64_t p = x * n;
    std::uint64_t hi = p >> 32;
    std::uint64_t lo = p & 0xFFFFFFFFull;
    if (lo > (1ull << 32) - n) {
      std::uint64_t y = g.next32();
      if (lo + ((y * n) >> 32) >= (1ull << 32)) hi += 1;
    }
    return hi;
  }
  using u128 = unsigned __int128;
  u128 p = static_cast<u128>(g.next64()) * n;
  auto hi = static_cast<std::uint64_t>(p >> 64);
  auto lo = static_cast<std::uint64_t>(p);
  if (lo > 0 - n) {  // 2^64 - n, computed modulo 2^64
    auto carry = static_cast<std::uint64_t>((static_cast<u128>(g.next64()) * n) >> 64);
    if (static_cast<u128>(lo) + carry >= (static_cast<u128>(1) << 64)) hi += 1;
  }
  return hi;
}

std::int64_t int_between(SeededGenerator& g, std::int64_t a, std::int64_t b) {
  std::int64_t base = std::min(a, b);
  std::uint64_t distance = static_cast<std::uint64_t>(std::max(a, b)) - static_cast<std::uint64_t>(base);
  if (distance == UINT64_MAX) return static_cast<std::int64_t>(g.next64());
  std::uint64_t offset = draw_below(g, distance + 1, 64);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + offset);
}

}  // namespace qv::transfer
