// The word stream that generated rows are drawn from: ChaCha with 8 rounds,
// keyed from a 64-bit seed through the PCG32 step. Generated rows must repeat
// exactly for the same seed on every machine, so the key schedule, the block
// layout and the order in which words are read are fixed here and nowhere else.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qv::transfer {

class SeededGenerator {
 public:
  explicit SeededGenerator(std::uint64_t seed);

  std::uint32_t next32();
  // Two words, the first as the low half.
  std::uint64_t next64();
  // Four words, each as four bytes with its least significant byte first.
  std::array<std::uint8_t, 16> next16();

 private:
  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint32_t, 64> buffer_{};
  std::size_t position_ = 64;  // past the end: the first draw fills the buffer
};

// The seed a text stands for: after trimming Unicode white space, an optional
// "+" and ASCII digits below 2^64; every other text seeds 0. Never an error,
// because an odd seed is still a seed.
std::uint64_t seed_from_text(std::string_view text);

// A uniform draw from 0 to n - 1 (n at least 1) out of 32- or 64-bit draws:
// one multiplication, and a second draw only when the first lands in the
// sliver that would bias it. Never a loop, so the words used stay countable.
std::uint64_t draw_below(SeededGenerator& g, std::uint64_t n, int width);

// A uniform draw between two bounds, both inclusive, in either order.
std::int64_t int_between(SeededGenerator& g, std::int64_t a, std::int64_t b);

}  // namespace qv::transfer
