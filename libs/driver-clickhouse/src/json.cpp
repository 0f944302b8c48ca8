// The JSON reader of rows and plans: strict, at most 127 levels deep, numbers
// kept as written, object keys sorted with a repeated key keeping its last
// value.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/core/json.h"
#include "qv/core/text_util.h"
#include "qv/driver/chunks.h"

namespace qv::driver::clickhouse {

namespace {

constexpr int kMaxDepth = 127;

// Where the run of plain ASCII string bytes starting at `i` ends among the
// whole words of `s`: at a quote, a backslash, a control character or a
// byte of 0x80 and up, or where fewer than eight bytes are left. In each
// word such a byte sets its high bit in `hit`; a borrow may set more bits
// after the first such byte, never before it.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    const std::uint64_t hit =
        ((((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | (w - ones * 0x20)) & ~w | w) & highs;
    if (hit) return i + static_cast<std::size_t>(__builtin_ctzll(hit) / 8);
    i += 8;
  }
  return i;
}

// The length of the UTF-8 sequence that starts at s[i] (a byte of 0x80 and
// up), or 0 when it is none: shortest forms only, no surrogate, at most
// U+10FFFF, as utf8_lossy reads them.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000, cp = c & 0x07;
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

struct Reader {
  std::string_view s;
  std::size_t i = 0;
  // Strings must be valid UTF-8 (the text is read where it lies, unrepaired).
  bool strict_utf8 = false;

  std::string where() const {
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < i && k < s.size(); ++k) {
      if (s[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
  }
  std::string fail(std::string_view what) const { return std::string(what) + where(); }

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }

  bool hex4(std::uint32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
      else return false;
    }
    i += 4;
    return true;
  }

  // A string's text, unescaped onto the end of `out`; the reader's
  // description of the fault when it is no string.
  std::optional<std::string> string_into(std::string& out) {
    ++i;  // the opening quote
    for (;;) {
      // Copy the plain run at once: ASCII found eight bytes at a time, the
      // rest byte by byte.
      const std::size_t start = i;
      for (;;) {
        i = plain_run_end(s, i);
        if (i >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        if (b < 0x80 || !strict_utf8) {
          ++i;
          continue;
        }
        const std::size_t n = utf8_length(s, i);
        if (n == 0) return fail("bytes that are not UTF-8 inside a string");
        i += n;
      }
      out.append(s.data() + start, i - start);
      if (i >= s.size()) return fail("a string that never closes");
      char c = s[i];
      if (c == '"') {
        ++i;
        return std::nullopt;
      }
      if (c != '\\') return fail("a control character inside a string");
      ++i;
      if (i >= s.size()) return fail("a string that never closes");
      char e = s[i++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return fail("a \\u escape without four hex digits");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo;
            if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
              i += 2;
              if (!hex4(lo)) return fail("a \\u escape without four hex digits");
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                text::append_utf8(out, 0xFFFD);
                cp = lo;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          text::append_utf8(out, cp);
          break;
        }
        default: return fail("an unknown escape in a string");
      }
    }
  }

  Result<std::string, std::string> string() {
    std::string out;
    if (auto fault = string_into(out)) return err(std::move(*fault));
    return out;
  }

  // Moves past a number as the grammar has it; what was expected where it
  // is not one.
  const char* skip_number() {
    if (s[i] == '-') ++i;
    if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return "a digit";
    if (s[i] == '0') {
      ++i;
    } else {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return "a digit after the decimal point";
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return "a digit in the exponent";
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    return nullptr;
  }

  Result<std::string, std::string> number() {
    std::size_t start = i;
    if (const char* expected = skip_number()) return err(fail(expected));
    return std::string(s.substr(start, i - start));
  }

  Result<JsonValue, std::string> value(int depth) {
    ws();
    if (i >= s.size()) return err(fail("a value, found the end"));
    JsonValue v;
    char c = s[i];
    if (c == '[' || c == '{') {
      if (depth + 1 > kMaxDepth) return err(fail("nesting deeper than 127 levels"));
      ++i;
      bool object = c == '{';
      v.kind = object ? JsonValue::Kind::Object : JsonValue::Kind::Array;
      ws();
      if (i < s.size() && s[i] == (object ? '}' : ']')) {
        ++i;
        return v;
      }
      for (;;) {
        if (object) {
          ws();
          if (i >= s.size() || s[i] != '"') return err(fail("a key in quotes"));
          auto key = string();
          if (!key) return err(std::move(key).error());
          ws();
          if (i >= s.size() || s[i] != ':') return err(fail("a colon after a key"));
          ++i;
          auto member = value(depth + 1);
          if (!member) return member;
          // A repeated key is kept with each of its values: a Map may hold
          // one key many times, and each entry is part of the cell.
          v.members.push_back(JsonMember{std::move(*key), std::move(*member)});
        } else {
          auto item = value(depth + 1);
          if (!item) return item;
          v.items.push_back(std::move(*item));
        }
        ws();
        if (i >= s.size()) return err(fail(object ? "a comma or a closing brace" : "a comma or a closing bracket"));
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == (object ? '}' : ']')) {
          ++i;
          break;
        }
        return err(fail(object ? "a comma or a closing brace" : "a comma or a closing bracket"));
      }
      if (object) std::stable_sort(v.members.begin(), v.members.end(), [](auto& a, auto& b) { return a.key < b.key; });
      return v;
    }
    if (c == '"') {
      auto t = string();
      if (!t) return err(std::move(t).error());
      v.kind = JsonValue::Kind::String;
      v.text = std::move(*t);
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto t = number();
      if (!t) return err(std::move(t).error());
      v.kind = JsonValue::Kind::Number;
      v.text = std::move(*t);
      return v;
    }
    auto word = [&](std::string_view w, JsonValue::Kind k) -> bool {
      if (s.substr(i, w.size()) != w) return false;
      i += w.size();
      v.kind = k;
      return true;
    };
    if (word("null", JsonValue::Kind::Null) || word("true", JsonValue::Kind::True) ||
        word("false", JsonValue::Kind::False))
      return v;
    return err(fail("a value"));
  }
};

std::string number_text(std::string_view raw) {
  bool plain = raw.find_first_of(".eE") == std::string_view::npos;
  if (plain) {
    if (raw.starts_with('-')) {
      std::int64_t v;
      auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
      if (ec == std::errc() && p == raw.data() + raw.size()) return std::to_string(v);
    } else {
      std::uint64_t v;
      auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
      if (ec == std::errc() && p == raw.data() + raw.size()) return std::string(raw);
    }
  }
  double d = 0;
  std::from_chars(raw.data(), raw.data() + raw.size(), d);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, end);
  // The exponent without "+" or leading zeros, and a whole number keeps a
  // fraction so that it reads as a float again.
  auto e = out.find('e');
  if (e != std::string::npos) {
    std::string mant = out.substr(0, e), exp = out.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  if (out.find('.') == std::string::npos && out.find("inf") == std::string::npos &&
      out.find("nan") == std::string::npos)
    out += ".0";
  return out;
}

void write_compact(std::string& out, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::True: out += "true"; break;
    case JsonValue::Kind::False: out += "false"; break;
    case JsonValue::Kind::Number: out += number_text(v.text); break;
    case JsonValue::Kind::String: qv::write_json_string_verbatim(v.text, out); break;
    case JsonValue::Kind::Array:
      out.push_back('[');
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out.push_back(',');
        write_compact(out, v.items[k]);
      }
      out.push_back(']');
      break;
    case JsonValue::Kind::Object:
      out.push_back('{');
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        if (k) out.push_back(',');
        qv::write_json_string_verbatim(v.members[k].key, out);
        out.push_back(':');
        write_compact(out, v.members[k].value);
      }
      out.push_back('}');
      break;
  }
}

}  // namespace

Result<JsonValue, std::string> parse_json(std::string_view text, bool any_top) {
  Reader r{text};
  r.ws();
  if (r.i >= text.size()) return err(r.fail(any_top ? "a value, found the end" : "an array, found the end"));
  if (!any_top && text[r.i] != '[') return err(r.fail("an array"));
  auto v = r.value(0);
  if (!v) return v;
  r.ws();
  if (r.i != text.size()) return err(r.fail("the end after the value"));
  return v;
}

Result<std::vector<JsonValue>, std::string> parse_json_row(std::string_view line) {
  auto v = parse_json(line, false);
  if (!v) return err(std::move(v).error());
  return std::move(v->items);
}

namespace {

// A number's cell text onto `out`: the digits as written for an integer of
// at most 19 digits, which always fits 64 bits; number_text for the rest.
void append_number_text(std::string_view raw, std::string& out) {
  if (raw.size() <= 19 && raw.find_first_not_of("0123456789") == std::string_view::npos) out.append(raw);
  else out.append(number_text(raw));
}

// One element of a row onto the next cell of `rows`; false when it is none.
bool read_cell(Reader& r, ChunkBuilder& rows) {
  r.ws();
  if (r.i >= r.s.size()) return false;
  const char c = r.s[r.i];
  if (c == '"') {
    std::string& text = rows.text_cell();
    if (r.string_into(text)) return false;
    rows.end_text_cell();
    return true;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    const std::size_t start = r.i;
    if (r.skip_number()) return false;
    append_number_text(r.s.substr(start, r.i - start), rows.text_cell());
    rows.end_text_cell();
    return true;
  }
  if (c == '[' || c == '{') {
    // Nested values are rare in a row: read as a tree and written compact.
    auto v = r.value(1);
    if (!v) return false;
    write_compact(rows.text_cell(), *v);
    rows.end_text_cell();
    return true;
  }
  const std::string_view rest = r.s.substr(r.i);
  if (rest.starts_with("null")) {
    r.i += 4;
    rows.add_cell(std::nullopt);
    return true;
  }
  for (std::string_view word : {std::string_view("true"), std::string_view("false")}) {
    if (!rest.starts_with(word)) continue;
    r.i += word.size();
    rows.text_cell().append(word);
    rows.end_text_cell();
    return true;
  }
  return false;
}

bool read_cells(Reader& r, ChunkBuilder& rows) {
  r.ws();
  if (r.i >= r.s.size() || r.s[r.i] != '[') return false;
  ++r.i;
  r.ws();
  if (r.i < r.s.size() && r.s[r.i] == ']') {
    ++r.i;
  } else {
    for (;;) {
      if (!read_cell(r, rows)) return false;
      r.ws();
      if (r.i >= r.s.size()) return false;
      const char c = r.s[r.i++];
      if (c == ']') break;
      if (c != ',') return false;
    }
  }
  r.ws();
  return r.i == r.s.size();
}

}  // namespace

bool read_json_row_into(std::string_view line, ChunkBuilder& rows) {
  Reader r{line};
  r.strict_utf8 = true;
  if (!read_cells(r, rows)) {
    rows.abandon_row();
    return false;
  }
  rows.end_row();
  return true;
}

std::optional<std::string> json_cell_text(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null: return std::nullopt;
    case JsonValue::Kind::True: return std::string("true");
    case JsonValue::Kind::False: return std::string("false");
    case JsonValue::Kind::Number: return number_text(v.text);
    case JsonValue::Kind::String: return v.text;
    default: return compact_json(v);
  }
}

std::string compact_json(const JsonValue& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Fast path over ASCII runs.
      std::size_t start = i;
      while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
      out.append(s.substr(start, i - start));
      continue;
    }
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
    bool ok = len != 0 && i + len <= s.size();
    std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    std::size_t good = 1;
    for (std::size_t k = 1; ok && k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (d & 0x3F);
      good = k + 1;
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += good;
    }
  }
  return out;
}

}  // namespace qv::driver::clickhouse
