// The decoders and encoders of the WHATWG Encoding Standard for the code
// pages of collations, over index tables generated from @zxing/text-encoding,
// and strict UTF-16. Decoding never replaces: a malformed sequence fails.
#include "qv/tds/text.h"
#include "qv/core/text_util.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::tds {
namespace {
#include "encoding_tables.inc"

// Code points of UTF-8 text (the program's texts are valid UTF-8; an invalid
// byte is taken as U+FFFD).
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b >> 5) == 6 && i + 1 < s.size()) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((b >> 4) == 14 && i + 2 < s.size()) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      n = 3;
    } else if ((b >> 3) == 30 && i + 3 < s.size()) {
      cp = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      n = 4;
    } else {
      cp = 0xFFFD;
      n = 1;
    }
    i += n;
    if (!f(cp)) return;
  }
}

const std::uint16_t* single_byte_table(TextEncoding e) {
  switch (e) {
    case TextEncoding::Windows874: return k_windows_874;
    case TextEncoding::Windows1250: return k_windows_1250;
    case TextEncoding::Windows1251: return k_windows_1251;
    case TextEncoding::Windows1252: return k_windows_1252;
    case TextEncoding::Windows1253: return k_windows_1253;
    case TextEncoding::Windows1254: return k_windows_1254;
    case TextEncoding::Windows1255: return k_windows_1255;
    case TextEncoding::Windows1256: return k_windows_1256;
    case TextEncoding::Windows1257: return k_windows_1257;
    case TextEncoding::Windows1258: return k_windows_1258;
    default: return nullptr;
  }
}

std::optional<std::uint32_t> gb18030_range_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  if (pointer == 7457) return 0xE7C7;
  std::size_t n = sizeof k_gb18030_ranges / sizeof k_gb18030_ranges[0];
  std::uint32_t off = 0, cp = 0;
  for (std::size_t i = 0; i < n && k_gb18030_ranges[i][0] <= pointer; ++i) {
    off = k_gb18030_ranges[i][0];
    cp = k_gb18030_ranges[i][1];
  }
  return cp + pointer - off;
}

std::optional<std::uint32_t> gb18030_range_pointer(std::uint32_t cp) {
  if (cp == 0xE7C7) return 7457;
  std::size_t n = sizeof k_gb18030_ranges / sizeof k_gb18030_ranges[0];
  std::uint32_t off = 0, pcp = 0;
  for (std::size_t i = 0; i < n && k_gb18030_ranges[i][1] <= cp; ++i) {
    off = k_gb18030_ranges[i][0];
    pcp = k_gb18030_ranges[i][1];
  }
  return off + cp - pcp;
}

std::optional<std::string> decode_shift_jis(const std::uint8_t* p, std::size_t n) {
  std::string out;
  std::uint8_t lead = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    if (lead) {
      std::uint32_t off = b < 0x7F ? 0x40 : 0x41;
      std::uint32_t lead_off = lead < 0xA0 ? 0x81 : 0xC1;
      lead = static_cast<std::uint8_t>(lead);
      std::uint8_t l = lead;
      lead = 0;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) {
        std::uint32_t ptr = (l - lead_off) * 188 + b - off;
        if (ptr >= 8836 && ptr <= 10715) {
          text::append_utf8(out, 0xE000 - 8836 + ptr);
          continue;
        }
        if (ptr < 11280 && k_jis0208[ptr]) {
          text::append_utf8(out, k_jis0208[ptr]);
          continue;
        }
      }
      return std::nullopt;
    }
    if (b <= 0x80) {
      text::append_utf8(out, b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      text::append_utf8(out, 0xFF61u - 0xA1u + b);
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      lead = b;
    } else {
      return std::nullopt;
    }
  }
  if (lead) return std::nullopt;
  return out;
}

std::optional<std::string> decode_euc_kr(const std::uint8_t* p, std::size_t n) {
  std::string out;
  std::uint8_t lead = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    if (lead) {
      std::uint8_t l = lead;
      lead = 0;
      if (b >= 0x41 && b <= 0xFE) {
        std::uint32_t ptr = (l - 0x81u) * 190 + (b - 0x41u);
        if (ptr < 23940 && k_euc_kr[ptr]) {
          text::append_utf8(out, k_euc_kr[ptr]);
          continue;
        }
      }
      return std::nullopt;
    }
    if (b < 0x80) text::append_utf8(out, b);
    else if (b >= 0x81 && b <= 0xFE) lead = b;
    else return std::nullopt;
  }
  if (lead) return std::nullopt;
  return out;
}

std::optional<std::string> decode_big5(const std::uint8_t* p, std::size_t n) {
  std::string out;
  std::uint8_t lead = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    if (lead) {
      std::uint8_t l = lead;
      lead = 0;
      std::uint32_t off = b < 0x7F ? 0x40 : 0x62;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) {
        std::uint32_t ptr = (l - 0x81u) * 157 + (b - off);
        switch (ptr) {
          case 1133:
            text::append_utf8(out, 0xCA);
            text::append_utf8(out, 0x304);
            continue;
          case 1135:
            text::append_utf8(out, 0xCA);
            text::append_utf8(out, 0x30C);
            continue;
          case 1164:
            text::append_utf8(out, 0xEA);
            text::append_utf8(out, 0x304);
            continue;
          case 1166:
            text::append_utf8(out, 0xEA);
            text::append_utf8(out, 0x30C);
            continue;
          default: break;
        }
        if (ptr < 19782 && k_big5[ptr]) {
          text::append_utf8(out, k_big5[ptr]);
          continue;
        }
      }
      return std::nullopt;
    }
    if (b < 0x80) text::append_utf8(out, b);
    else if (b >= 0x81 && b <= 0xFE) lead = b;
    else return std::nullopt;
  }
  if (lead) return std::nullopt;
  return out;
}

std::optional<std::string> decode_gb18030(const std::uint8_t* p, std::size_t n) {
  std::string out;
  std::uint8_t first = 0, second = 0, third = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    if (third) {
      if (b < 0x30 || b > 0x39) return std::nullopt;
      std::uint32_t ptr = (((first - 0x81u) * 10 + second - 0x30u) * 126 + third - 0x81u) * 10 + b - 0x30u;
      auto cp = gb18030_range_code_point(ptr);
      if (!cp) return std::nullopt;
      text::append_utf8(out, *cp);
      first = second = third = 0;
      continue;
    }
    if (second) {
      if (b >= 0x81 && b <= 0xFE) {
        third = b;
        continue;
      }
      return std::nullopt;
    }
    if (first) {
      if (b >= 0x30 && b <= 0x39) {
        second = b;
        continue;
      }
      std::uint8_t l = first;
      first = 0;
      std::uint32_t off = b < 0x7F ? 0x40 : 0x41;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
        std::uint32_t ptr = (l - 0x81u) * 190 + (b - off);
        if (ptr < 23940 && k_gb18030[ptr]) {
          text::append_utf8(out, k_gb18030[ptr]);
          continue;
        }
      }
      return std::nullopt;
    }
    if (b < 0x80) text::append_utf8(out, b);
    else if (b == 0x80) text::append_utf8(out, 0x20AC);
    else if (b == 0xFF) return std::nullopt;
    else first = b;
  }
  if (first || second || third) return std::nullopt;
  return out;
}

template <class T, std::size_t N>
std::unordered_map<std::uint32_t, std::uint32_t> reverse_index(const T (&table)[N], bool last_wins) {
  std::unordered_map<std::uint32_t, std::uint32_t> m;
  for (std::size_t i = 0; i < N; ++i) {
    if (!table[i]) continue;
    if (last_wins) m[table[i]] = static_cast<std::uint32_t>(i);
    else m.emplace(table[i], static_cast<std::uint32_t>(i));
  }
  return m;
}

std::optional<std::string> encode_multi(TextEncoding e, std::string_view s) {
  static std::once_flag once;
  static std::unordered_map<std::uint32_t, std::uint32_t> jis, kr, gb, big5;
  std::call_once(once, [] {
    // Shift_JIS never encodes to the pointers 8272 to 8835.
    for (std::uint32_t i = 0; i < 11280; ++i)
      if (k_jis0208[i] && (i < 8272 || i > 8835)) jis.emplace(k_jis0208[i], i);
    kr = reverse_index(k_euc_kr, false);
    gb = reverse_index(k_gb18030, false);
    big5.clear();
    for (std::uint32_t i = (0xA1 - 0x81) * 157; i < 19782; ++i)
      if (k_big5[i]) big5.emplace(k_big5[i], i);
    for (std::uint32_t cp : {0x2550u, 0x255Eu, 0x2561u, 0x256Au, 0x5341u, 0x5345u})
      for (std::uint32_t i = 19782; i-- > (0xA1 - 0x81) * 157;)
        if (k_big5[i] == cp) {
          big5[cp] = i;
          break;
        }
  });
  std::string out;
  bool ok = true;
  for_each_code_point(s, [&](std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      return true;
    }
    switch (e) {
      case TextEncoding::ShiftJis: {
        if (cp == 0x80) {
          out.push_back('\x80');
          return true;
        }
        if (cp == 0xA5) {
          out.push_back(0x5C);
          return true;
        }
        if (cp == 0x203E) {
          out.push_back(0x7E);
          return true;
        }
        if (cp >= 0xFF61 && cp <= 0xFF9F) {
          out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
          return true;
        }
        if (cp == 0x2212) cp = 0xFF0D;
        auto it = jis.find(cp);
        if (it == jis.end()) return ok = false;
        std::uint32_t lead = it->second / 188, trail = it->second % 188;
        out.push_back(static_cast<char>(lead + (lead < 0x1F ? 0x81 : 0xC1)));
        out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
        return true;
      }
      case TextEncoding::EucKr: {
        auto it = kr.find(cp);
        if (it == kr.end()) return ok = false;
        out.push_back(static_cast<char>(it->second / 190 + 0x81));
        out.push_back(static_cast<char>(it->second % 190 + 0x41));
        return true;
      }
      case TextEncoding::Big5: {
        auto it = big5.find(cp);
        if (it == big5.end()) return ok = false;
        std::uint32_t trail = it->second % 157;
        out.push_back(static_cast<char>(it->second / 157 + 0x81));
        out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x62)));
        return true;
      }
      case TextEncoding::Gb18030: {
        if (cp == 0xE5E5) return ok = false;
        auto it = gb.find(cp);
        if (it != gb.end()) {
          std::uint32_t trail = it->second % 190;
          out.push_back(static_cast<char>(it->second / 190 + 0x81));
          out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
          return true;
        }
        std::uint32_t ptr = cp >= 0x10000 ? 189000 + cp - 0x10000 : *gb18030_range_pointer(cp);
        std::uint32_t b1 = ptr / 12600;
        ptr %= 12600;
        std::uint32_t b2 = ptr / 1260;
        ptr %= 1260;
        std::uint32_t b3 = ptr / 10;
        std::uint32_t b4 = ptr % 10;
        out.push_back(static_cast<char>(b1 + 0x81));
        out.push_back(static_cast<char>(b2 + 0x30));
        out.push_back(static_cast<char>(b3 + 0x81));
        out.push_back(static_cast<char>(b4 + 0x30));
        return true;
      }
      default: return ok = false;
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

const char* encoding_name(TextEncoding e) {
  switch (e) {
    case TextEncoding::Windows874: return "windows-874";
    case TextEncoding::Windows1250: return "windows-1250";
    case TextEncoding::Windows1251: return "windows-1251";
    case TextEncoding::Windows1252: return "windows-1252";
    case TextEncoding::Windows1253: return "windows-1253";
    case TextEncoding::Windows1254: return "windows-1254";
    case TextEncoding::Windows1255: return "windows-1255";
    case TextEncoding::Windows1256: return "windows-1256";
    case TextEncoding::Windows1257: return "windows-1257";
    case TextEncoding::Windows1258: return "windows-1258";
    case TextEncoding::ShiftJis: return "Shift_JIS";
    case TextEncoding::EucKr: return "EUC-KR";
    case TextEncoding::Big5: return "Big5";
    case TextEncoding::Gb18030: return "gb18030";
    case TextEncoding::Utf16Le: return "UTF-16LE";
  }
  return "";
}

std::optional<std::string> decode_text(TextEncoding e, const std::uint8_t* p, std::size_t n) {
  if (const std::uint16_t* t = single_byte_table(e)) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] < 0x80) {
        out.push_back(static_cast<char>(p[i]));
      } else {
        std::uint16_t cp = t[p[i] - 0x80];
        if (!cp) return std::nullopt;
        text::append_utf8(out, cp);
      }
    }
    return out;
  }
  switch (e) {
    case TextEncoding::ShiftJis: return decode_shift_jis(p, n);
    case TextEncoding::EucKr: return decode_euc_kr(p, n);
    case TextEncoding::Big5: return decode_big5(p, n);
    case TextEncoding::Gb18030: return decode_gb18030(p, n);
    case TextEncoding::Utf16Le:
      if (n % 2 != 0) return std::nullopt;
      return utf16le_to_utf8(p, n);
    default: return std::nullopt;
  }
}

std::optional<std::string> encode_text(TextEncoding e, std::string_view utf8) {
  if (e == TextEncoding::Utf16Le) return std::string(utf8);
  if (const std::uint16_t* t = single_byte_table(e)) {
    std::string out;
    bool ok = true;
    for_each_code_point(utf8, [&](std::uint32_t cp) {
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return true;
      }
      for (int i = 0; i < 128; ++i)
        if (t[i] == cp) {
          out.push_back(static_cast<char>(0x80 + i));
          return true;
        }
      return ok = false;
    });
    if (!ok) return std::nullopt;
    return out;
  }
  return encode_multi(e, utf8);
}

bool utf16_units_to_utf8(const std::uint16_t* u, std::size_t n, std::string& out) {
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t a = u[i];
    if (a < 0x80) {
      out.push_back(static_cast<char>(a));
      continue;
    }
    if (a < 0xD800 || a > 0xDFFF) {
      text::append_utf8(out, a);
      continue;
    }
    if (a > 0xDBFF || i + 1 >= n) return false;
    std::uint32_t b = u[i + 1];
    if (b < 0xDC00 || b > 0xDFFF) return false;
    text::append_utf8(out, 0x10000 + ((a - 0xD800) << 10) + (b - 0xDC00));
    ++i;
  }
  return true;
}

#if defined(__SSE2__)
namespace {

// Whether all of the n bytes' units (n even, at least 16) are ASCII.
bool all_ascii_units(const std::uint8_t* p, std::size_t n) {
  __m128i any = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  if (i < n) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
  const __m128i wide = _mm_and_si128(any, _mm_set1_epi16(static_cast<short>(0xFF80)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) == 0xFFFF;
}

// The n bytes' units (n even, at least 16, all ASCII) narrowed to their
// bytes at `d`, eight at a time; the last eight overlap those before them.
void narrow_ascii_units(const std::uint8_t* p, std::size_t n, char* d) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16, d += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(units, units));
  }
  if (i < n) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d - (16 - (n - i)) / 2), _mm_packus_epi16(units, units));
  }
}

}  // namespace
#endif

bool append_utf16le_as_utf8(const std::uint8_t* p, std::size_t n, std::string& out) {
  if (n % 2 != 0) return false;
#if defined(__SSE2__)
  // A text of eight units or more that is all ASCII, as most cells' are,
  // takes one byte a unit: its room is made to its size and it is narrowed
  // in blocks, with no unit read alone.
  if (n >= 16 && all_ascii_units(p, n)) {
    const std::size_t start = out.size();
    out.resize(start + n / 2);
    narrow_ascii_units(p, n, out.data() + start);
    return true;
  }
#endif
  // Written through a pointer into room for the longest form (three bytes a
  // unit; a surrogate pair's four bytes take two units), then cut to size:
  // a text of short cells is mostly ASCII, one byte a unit.
  const std::size_t start = out.size();
  out.resize(start + n / 2 * 3);
  char* d = out.data() + start;
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Eight units at once while they are all ASCII, each narrowed to its
    // byte; a block holding any other unit is read one unit at a time.
    if (i + 16 <= n) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i wide = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(units, units));
        d += 8;
        i += 16;
        continue;
      }
    }
    const std::size_t stop = std::min(n, i + 16);
#else
    const std::size_t stop = n;
#endif
    for (; i < stop; i += 2) {
      std::uint32_t a = static_cast<std::uint32_t>(p[i] | (p[i + 1] << 8));
      if (a < 0x80) {
        *d++ = static_cast<char>(a);
        continue;
      }
      if (a < 0xD800 || a > 0xDFFF) {
        d = text::write_utf8(d, a);
        continue;
      }
      if (a > 0xDBFF || i + 3 >= n) {
        out.resize(static_cast<std::size_t>(d - out.data()));
        return false;
      }
      std::uint32_t b = static_cast<std::uint32_t>(p[i + 2] | (p[i + 3] << 8));
      if (b < 0xDC00 || b > 0xDFFF) {
        out.resize(static_cast<std::size_t>(d - out.data()));
        return false;
      }
      d = text::write_utf8(d, 0x10000 + ((a - 0xD800) << 10) + (b - 0xDC00));
      i += 2;
    }
  }
  out.resize(static_cast<std::size_t>(d - out.data()));
  return true;
}

bool assign_utf16le_as_utf8(const std::uint8_t* p, std::size_t n, std::string& out) {
#if defined(__SSE2__)
  if (n >= 16 && n % 2 == 0 && all_ascii_units(p, n)) {
    if (out.size() != n / 2) out.resize(n / 2);
    narrow_ascii_units(p, n, out.data());
    return true;
  }
#endif
  out.clear();
  return append_utf16le_as_utf8(p, n, out);
}

std::optional<std::string> utf16le_to_utf8(const std::uint8_t* p, std::size_t n) {
  std::string out;
  if (!append_utf16le_as_utf8(p, n, out)) return std::nullopt;
  // The room made for the longest form is given back when a long text
  // needed far less of it.
  if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
  return out;
}

void append_utf16le(std::string_view utf8, std::vector<std::uint8_t>& out) {
  for_each_code_point(utf8, [&](std::uint32_t cp) {
    auto unit = [&](std::uint32_t u) {
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    return true;
  });
}

std::size_t utf16_unit_count(std::string_view utf8) {
  std::size_t n = 0;
  for_each_code_point(utf8, [&](std::uint32_t cp) {
    n += cp >= 0x10000 ? 2 : 1;
    return true;
  });
  return n;
}

}  // namespace qv::tds
