// The check and copy of a text that JSON takes as it is, inline: the chunk
// writer runs it for every cell of every row it writes, and a call per cell
// cost about as much as the copy. Included by the JSON writers only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

namespace detail {

// Whether any of the bytes of `w` (eight or four) is more than a copy of
// itself in a JSON string: a control character, a byte of 0x80 or above
// (checked as UTF-8), a quote or a backslash. Each test is exact for the
// word as a whole, so the texts of a result's cells are scanned a word at a
// time.
template <class Word>
inline bool word_needs_care(Word w) {
  constexpr Word ones = static_cast<Word>(0x0101010101010101ull);
  constexpr Word highs = static_cast<Word>(0x8080808080808080ull);
  const auto zero_byte = [](Word x) -> Word { return static_cast<Word>((x - ones) & ~x & highs); };
  const Word below_space = static_cast<Word>((w - ones * 0x20) & ~w & highs);
  return ((w & highs) | below_space | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'))) != 0;
}

#if defined(__SSE2__)
// Whether any of sixteen bytes needs care: a signed compare below a space
// also finds every byte from 0x80 up.
inline bool block_needs_care(__m128i b) {
  const __m128i low = _mm_cmplt_epi8(b, _mm_set1_epi8(0x20));
  const __m128i quote = _mm_cmpeq_epi8(b, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'));
  return _mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, slash))) != 0;
}
#endif

}  // namespace detail

// Whether write_json_string writes s between its quotes exactly as it is
// (printable ASCII with no quote or backslash), copying s to `out` (room
// for s.size() bytes) as it finds out: true when s was plain and is all in
// `out`; false leaves `out` partly written.
// Checks and copies in one pass, a word at a time (sixteen bytes where the
// processor has them). The last word of a text at least a word long, and a
// text of four to seven bytes, are read as two words that overlap, so no
// byte is taken one at a time unless the text is shorter than four.
inline bool copy_plain_json_text(std::string_view s, char* out) noexcept {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  // Sixteen bytes are checked at once; a text of four to fifteen bytes as
  // its two overlapping halves put side by side.
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (detail::block_needs_care(b)) return false;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), b);
    }
    if (i < n) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
      if (detail::block_needs_care(b)) return false;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), b);
    }
    return true;
  }
  if (n >= 8) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
    if (detail::block_needs_care(_mm_unpacklo_epi64(a, b))) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 8), b);
    return true;
  }
  if (n >= 4) {
    std::int32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    if (detail::block_needs_care(_mm_set_epi32(a, a, b, a))) return false;
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
    return true;
  }
#endif
  if (n >= 8) {
    std::uint64_t w;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (detail::word_needs_care(w)) return false;
      std::memcpy(out + i, &w, 8);
    }
    if (i < n) {
      std::memcpy(&w, p + n - 8, 8);
      if (detail::word_needs_care(w)) return false;
      std::memcpy(out + n - 8, &w, 8);
    }
    return true;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    if (detail::word_needs_care(a) || detail::word_needs_care(b)) return false;
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
    return true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    out[i] = p[i];
  }
  return true;
}

}  // namespace qv
