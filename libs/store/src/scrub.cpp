#include "qv/store/scrub.h"
#include "qv/core/ascii_case.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace qv::store {

namespace {

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_word(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}
bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
std::string folded(std::string_view s) {
  std::string o = qv::text::ascii_lower(s);
  return o;
}

bool is_white_space_cp(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the character at i: its code point and byte length (a broken
// sequence counts as one byte that is no white space).
std::pair<std::uint32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  std::uint32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (d & 0x3F);
  }
  return {cp, len};
}

struct Quoted {
  std::size_t content_start, content_end, end;
};

class Scrubber {
 public:
  explicit Scrubber(std::string_view s) : s_(s), n_(s.size()) {}

  std::string run() {
    if (!redis_first_word()) general_scan();
    return finish();
  }

 private:
  std::string_view s_;
  std::size_t n_;
  std::string out_;
  std::size_t mark_ = 0;
  bool masked_ = false;

  char at(std::size_t i) const { return i < n_ ? s_[i] : '\0'; }

  void mask_range(std::size_t start, std::size_t end) {
    if (start < mark_ || start >= end) return;
    out_.append(s_.substr(mark_, start - mark_));
    out_ += "***";
    mark_ = end;
    masked_ = true;
  }

  std::string finish() {
    if (!masked_) return std::string(s_);
    out_.append(s_.substr(mark_));
    return out_;
  }

  std::size_t skip_blanks(std::size_t i) const {
    while (i < n_ && is_blank(s_[i])) ++i;
    return i;
  }
  std::size_t word_end(std::size_t i) const {
    while (i < n_ && is_word(s_[i])) ++i;
    return i;
  }
  std::size_t bare_end(std::size_t i) const {
    while (i < n_ && !is_blank(s_[i]) && s_[i] != ')' && s_[i] != ',' && s_[i] != ';') ++i;
    return i;
  }

  Quoted quoted(std::size_t p) const {
    char q = s_[p];
    std::size_t i = p + 1;
    while (i < n_) {
      if (s_[i] == '\\' && at(i + 1) == q) {
        i += 2;
      } else if (s_[i] == q && at(i + 1) == q) {
        i += 2;
      } else if (s_[i] == q) {
        return {p + 1, i, i + 1};
      } else {
        ++i;
      }
    }
    return {p + 1, n_, n_};
  }

  // Masks a literal standing at p and answers the position after it, or p
  // itself (with found false) when there is none.
  std::size_t mask_literal_at(std::size_t p, bool& found) {
    found = false;
    std::size_t i = p;
    char c = at(i);
    if ((c == 'E' || c == 'e' || c == 'N' || c == 'n') && is_quote(at(i + 1))) ++i;
    if (i < n_ && is_quote(s_[i])) {
      Quoted t = quoted(i);
      mask_range(t.content_start, t.content_end);
      found = true;
      return t.end;
    }
    if (at(i) == '$') {
      std::size_t j = s_.find('$', i + 1);
      if (j == std::string_view::npos) return p;
      for (std::size_t k = i + 1; k < j; ++k)
        if (!is_tag_char(s_[k])) return p;
      std::string_view delim = s_.substr(i, j - i + 1);
      std::size_t close = s_.find(delim, j + 1);
      std::size_t end = close == std::string_view::npos ? n_ : close + delim.size();
      mask_range(i, end);
      found = true;
      return end;
    }
    return p;
  }

  // ---- Redis commands decided by the first word ----

  std::size_t argument_end(std::size_t i, bool& was_quoted) const {
    was_quoted = is_quote(s_[i]);
    if (was_quoted) return quoted(i).end;
    while (i < n_ && !is_blank(s_[i])) ++i;
    return i;
  }

  bool redis_first_word() {
    std::size_t i = skip_blanks(0);
    std::size_t e = word_end(i);
    std::string w = folded(s_.substr(i, e - i));
    if (w == "auth") {
      std::size_t start = skip_blanks(e);
      std::size_t last = n_;
      while (last > start) {
        // Step back over one character and see whether it is white space.
        std::size_t b = last - 1;
        while (b > start && (static_cast<unsigned char>(s_[b]) & 0xC0) == 0x80) --b;
        if (!is_white_space_cp(decode(s_, b).first)) break;
        last = b;
      }
      mask_range(start, last);
      return true;
    }
    if (w != "hello" && w != "migrate") return false;
    bool hello = w == "hello";
    std::size_t p = skip_blanks(e);
    while (p < n_) {
      bool q = false;
      std::size_t end = argument_end(p, q);
      int skip = -1;
      if (!q) {
        std::string arg = folded(s_.substr(p, end - p));
        if (arg == "auth") skip = hello ? 1 : 0;
        else if (!hello && arg == "auth2") skip = 1;
      }
      p = skip_blanks(end);
      if (skip < 0) continue;
      for (int k = 0; k < skip && p < n_; ++k) p = skip_blanks(argument_end(p, q));
      if (p >= n_) break;
      end = argument_end(p, q);
      mask_range(p, end);
      p = skip_blanks(end);
    }
    return true;
  }

  // ---- the general scan ----

  void general_scan() {
    bool setuser = folded(s_).find("setuser") != std::string::npos;
    std::deque<std::string> last;
    std::size_t i = 0;
    while (i < n_) {
      char c = s_[i];
      if (is_quote(c)) {
        Quoted t = quoted(i);
        std::string content = folded(s_.substr(t.content_start, t.content_end - t.content_start));
        if (content == "pwd" || content == "password" || content == "old_password") {
          i = std::max(value_after_key(t.end), t.end);
        } else {
          connection_string_passwords(t.content_start, content);
          i = t.end;
        }
        continue;
      }
      if ((c == '>' || c == '#') && setuser && (i == 0 || is_blank(s_[i - 1]))) {
        std::size_t end = bare_end(i + 1);
        mask_range(i + 1, end);
        i = std::max(end, i + 1);
        continue;
      }
      if (is_word(c)) {
        std::size_t j = word_end(i);
        std::string w = folded(s_.substr(i, j - i));
        std::size_t next = j;
        if (w == "by" && std::find(last.begin(), last.end(), "identified") != last.end()) {
          next = assignment_rule(j);
        } else if (w == "pwd" || w == "password" || w == "old_password") {
          next = value_after_key(j);
        } else if (w == "masterauth" || w == "requirepass") {
          next = assignment_rule(j);
        } else if (w == "auth" || w == "changeuserpassword") {
          next = call_rule(j);
        }
        last.push_back(std::move(w));
        if (last.size() > 3) last.pop_front();
        i = std::max(next, j);
        continue;
      }
      ++i;
    }
  }

  void connection_string_passwords(std::size_t base, const std::string& content) {
    std::vector<std::size_t> values;
    for (std::string_view key : {std::string_view("password="), std::string_view("pwd=")}) {
      for (std::size_t f = content.find(key); f != std::string::npos; f = content.find(key, f + 1))
        values.push_back(f + key.size());
    }
    std::sort(values.begin(), values.end());
    for (std::size_t v : values) {
      std::size_t e = v;
      while (e < content.size()) {
        char c = content[e];
        if (c == '"' || c == '\'' || c == ';') break;
        auto [cp, len] = decode(content, e);
        if (is_white_space_cp(cp)) break;
        e += len;
      }
      mask_range(base + v, base + e);
    }
  }

  std::size_t skip_assignment(std::size_t p) const {
    p = skip_blanks(p);
    if (at(p) == ':' || at(p) == '=') p = skip_blanks(p + 1);
    return p;
  }

  // A user or host name: a quoted token, or characters up to a blank, ";",
  // "=" or an at sign.
  std::size_t name_end(std::size_t p) const {
    if (p < n_ && is_quote(s_[p])) return quoted(p).end;
    while (p < n_ && !is_blank(s_[p]) && s_[p] != ';' && s_[p] != '=' && s_[p] != '@') ++p;
    return p;
  }

  std::size_t mask_quoted_up_to_paren(std::size_t p) {
    std::size_t i = p + 1;
    while (i < n_ && s_[i] != ')') {
      if (is_quote(s_[i])) {
        Quoted t = quoted(i);
        mask_range(t.content_start, t.content_end);
        i = t.end;
      } else {
        ++i;
      }
    }
    return i < n_ ? i + 1 : n_;
  }

  std::size_t value_after_key(std::size_t p) {
    std::size_t v = skip_assignment(p);
    std::size_t we = word_end(v);
    if (folded(s_.substr(v, we - v)) == "for") {
      std::size_t q = skip_blanks(we);
      q = name_end(q);
      if (at(q) == '@') q = name_end(q + 1);
      q = skip_blanks(q);
      if (at(q) == '=') v = skip_blanks(q + 1);
    }
    if (at(v) == '(') return mask_quoted_up_to_paren(v);
    bool found = false;
    std::size_t end = mask_literal_at(v, found);
    if (found) return replace_clause(end);
    return v;
  }

  std::size_t replace_clause(std::size_t p) {
    std::size_t w = skip_blanks(p);
    std::size_t we = word_end(w);
    if (folded(s_.substr(w, we - w)) != "replace") return p;
    std::size_t v = skip_blanks(we);
    bool found = false;
    std::size_t end = mask_literal_at(v, found);
    if (found) return end;
    end = bare_end(v);
    mask_range(v, end);
    return end;
  }

  std::size_t assignment_rule(std::size_t p) {
    std::size_t v = skip_assignment(p);
    bool found = false;
    std::size_t end = mask_literal_at(v, found);
    if (found) return replace_clause(end);
    end = bare_end(v);
    if (folded(s_.substr(v, end - v)) == "password") return v;
    mask_range(v, end);
    return replace_clause(end);
  }

  std::size_t call_rule(std::size_t p) {
    std::size_t v = skip_blanks(p);
    if (at(v) != '(') return p;
    std::size_t i = v + 1;
    bool first = true;
    while (i < n_ && s_[i] != ')') {
      if (is_quote(s_[i])) {
        Quoted t = quoted(i);
        if (first) first = false;
        else mask_range(t.content_start, t.content_end);
        i = t.end;
      } else {
        ++i;
      }
    }
    return i < n_ ? i + 1 : n_;
  }
};

}  // namespace

std::string scrub_statement(std::string_view statement) { return Scrubber(statement).run(); }

}  // namespace qv::store
