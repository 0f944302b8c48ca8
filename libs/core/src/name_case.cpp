// The simple lower-case mapping of the capitals of the scripts names are
// mostly written in, by rule rather than by table: each rule is one run of
// Unicode's UnicodeData.txt (its field 13) over U+0000 to U+017F and U+0370
// to U+04FF. No ICU, so that the SQL text tools' fuzz build can take it.
#include "qv/core/unicode_case.h"

namespace qv::text {

namespace {

constexpr bool even(char32_t c) { return c % 2 == 0; }

// Latin-1 and Latin Extended-A.
constexpr char32_t latin_lower(char32_t c) {
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x130) return 'i';  // İ: Unicode's simple mapping drops the dot's combining mark
  if (c == 0x178) return 0xFF;
  if ((c >= 0x100 && c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177)) return even(c) ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return even(c) ? c : c + 1;
  return c;
}

// Greek and Coptic.
constexpr char32_t greek_lower(char32_t c) {
  switch (c) {
    case 0x37F: return 0x3F3;
    case 0x386: return 0x3AC;
    case 0x38C: return 0x3CC;
    case 0x3CF: return 0x3D7;
    case 0x3F4: return 0x3B8;
    case 0x3F7: return 0x3F8;
    case 0x3F9: return 0x3F2;
    case 0x3FA: return 0x3FB;
    default: break;
  }
  if (c == 0x370 || c == 0x372 || c == 0x376) return c + 1;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x3D8 && c <= 0x3EF) return even(c) ? c + 1 : c;
  if (c >= 0x3FD && c <= 0x3FF) return c - 130;
  return c;
}

constexpr char32_t cyrillic_lower(char32_t c) {
  if (c <= 0x40F) return c + 0x50;
  if (c <= 0x42F) return c + 0x20;
  if (c == 0x4C0) return 0x4CF;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0) return even(c) ? c + 1 : c;
  if (c >= 0x4C1 && c <= 0x4CE) return even(c) ? c : c + 1;
  return c;
}

}  // namespace

char32_t name_lower_scalar(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c < 0x180) return latin_lower(c);
  if (c < 0x370) return c;
  if (c < 0x400) return greek_lower(c);
  if (c < 0x500) return cyrillic_lower(c);
  return c;
}

}  // namespace qv::text
