#include "qv/resp3/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "messages.h"

namespace qv::resp3 {

namespace {

constexpr std::size_t kCompactAt = 1 << 16;

// A signed decimal with an optional sign and at least one digit, within 64 bits.
std::optional<std::int64_t> read_int(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = std::uint64_t(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative)
    return v == std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1 ? std::numeric_limits<std::int64_t>::min()
                                                                            : -std::int64_t(v);
  return std::int64_t(v);
}

std::optional<double> read_double(std::string_view s) {
  if (s == "inf" || s == "+inf") return std::numeric_limits<double>::infinity();
  if (s == "-inf") return -std::numeric_limits<double>::infinity();
  if (s == "nan" || s == "-nan") return std::numeric_limits<double>::quiet_NaN();
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Only digits, one sign, a point and an exponent: from_chars alone would
  // also take words such as "infinity".
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_big_number(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Value error_from_line(std::string_view line) {
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return Value::of_error(std::string(line), {}, false);
  return Value::of_error(std::string(line.substr(0, sp)), std::string(line.substr(sp + 1)), true);
}

std::string fault(std::string_view what) { return messages::with(messages::kUnreadableReply, what); }

}  // namespace

void Reader::feed(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }

void Reader::compact() {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ >= kCompactAt) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

void Reader::attach(Value v) {
  for (;;) {
    if (stack_.empty()) {
      done_.emplace(std::move(v));
      return;
    }
    Frame& top = stack_.back();
    if (top.attribute_value) {
      top.value.inner.push_back(std::move(v));
    } else {
      top.value.items.push_back(std::move(v));
      if (--top.remaining > 0) return;
      if (top.value.kind == Kind::Attribute) {
        // The pairs are read; the value they are attached to follows.
        top.attribute_value = true;
        top.remaining = 1;
        return;
      }
    }
    Value whole = std::move(top.value);
    stack_.pop_back();
    if (whole.kind == Kind::Push && !whole.items.empty()) {
      if (const std::string* k = whole.items.front().string_text()) {
        whole.text = *k;
        whole.items.erase(whole.items.begin());
      }
    }
    v = std::move(whole);
  }
}

Result<bool, std::string> Reader::step() {
  std::string_view buf(buffer_);
  if (pos_ >= buf.size()) return false;
  const char type = buf[pos_];
  auto cr = buf.find("\r\n", pos_ + 1);
  if (cr == std::string_view::npos) {
    // A line may not hold a lone CR or LF; a type byte that is none of
    // ours is a fault as soon as it is seen.
    if (std::string_view("_:$+-*%|~,#=(>!").find(type) == std::string_view::npos)
      return err(fault(messages::kUnknownTypeByte));
    return false;
  }
  std::string_view line = buf.substr(pos_ + 1, cr - pos_ - 1);
  const std::size_t after_line = cr + 2;

  auto blob = [&](std::int64_t len) -> std::optional<std::string_view> {
    // len is checked non-negative by the caller; it fits in size_t.
    std::size_t n = std::size_t(len);
    if (buf.size() - after_line < n || buf.size() - after_line - n < 2) return std::nullopt;
    return buf.substr(after_line, n);
  };
  auto container = [&](Kind kind, std::int64_t count, std::uint64_t per) -> Result<bool, std::string> {
    if (count < 0) return err(fault(messages::kNegativeElementCount));
    if (std::uint64_t(count) > std::numeric_limits<std::uint64_t>::max() / per)
      return err(fault(messages::kElementCountTooLarge));
    pos_ = after_line;
    std::size_t children = std::size_t(std::uint64_t(count) * per);
    Value v;
    v.kind = kind;
    if (children == 0) {
      if (kind == Kind::Attribute) {
        Frame f;
        f.value = std::move(v);
        f.attribute_value = true;
        f.remaining = 1;
        stack_.push_back(std::move(f));
      } else {
        attach(std::move(v));
      }
      return true;
    }
    // Reserve only what the bytes at hand could hold (three bytes at least
    // per element), never what the count claims.
    v.items.reserve(std::min(children, (buf.size() - after_line) / 3 + 1));
    Frame f;
    f.value = std::move(v);
    f.remaining = children;
    stack_.push_back(std::move(f));
    return true;
  };

  switch (type) {
    case '+':
      pos_ = after_line;
      attach(line == "OK" ? Value::ok() : Value::of_simple(std::string(line)));
      return true;
    case '-':
      pos_ = after_line;
      attach(error_from_line(line));
      return true;
    case ':': {
      auto n = read_int(line);
      if (!n) return err(fault(messages::kIntegerDoesNotRead));
      pos_ = after_line;
      attach(Value::of_integer(*n));
      return true;
    }
    case '_':
      if (!line.empty()) return err(fault("a null with content"));
      pos_ = after_line;
      attach(Value::null());
      return true;
    case '#':
      if (line != "t" && line != "f") return err(fault("a boolean that is neither t nor f"));
      pos_ = after_line;
      attach(Value::of_boolean(line == "t"));
      return true;
    case ',': {
      auto d = read_double(line);
      if (!d) return err(fault(messages::kDoubleDoesNotRead));
      pos_ = after_line;
      attach(Value::of_double(*d));
      return true;
    }
    case '(':
      if (!is_big_number(line)) return err(fault("a big number that does not read"));
      pos_ = after_line;
      attach(Value::of_big_number(std::string(line)));
      return true;
    case '$':
    case '!':
    case '=': {
      auto n = read_int(line);
      if (!n) return err(fault(messages::kLengthDoesNotRead));
      if (*n == -1 && type == '$') {
        pos_ = after_line;
        attach(Value::null());
        return true;
      }
      if (*n < 0) return err(fault(messages::kNegativeLength));
      auto body = blob(*n);
      if (!body) return false;
      if (buf.substr(after_line + body->size(), 2) != "\r\n") return err(fault(messages::kStringNotEndedCRLF));
      Value v;
      if (type == '$') {
        v = Value::of_bulk(std::string(*body));
      } else if (type == '!') {
        v = error_from_line(*body);
      } else {
        if (body->size() < 4 || (*body)[3] != ':') return err(fault(messages::kVerbatimStringWithoutFormat));
        v = Value::of_verbatim(std::string(body->substr(0, 3)), std::string(body->substr(4)));
      }
      pos_ = after_line + body->size() + 2;
      attach(std::move(v));
      return true;
    }
    case '*':
    case '~':
    case '>':
    case '%':
    case '|': {
      auto n = read_int(line);
      if (!n) return err(fault(messages::kElementCountDoesNot));
      if (*n == -1 && type == '*') {
        pos_ = after_line;
        attach(Value::null());
        return true;
      }
      Kind kind = type == '*'   ? Kind::Array
                  : type == '~' ? Kind::Set
                  : type == '>' ? Kind::Push
                  : type == '%' ? Kind::Map
                                : Kind::Attribute;
      return container(kind, *n, (type == '%' || type == '|') ? 2 : 1);
    }
    default: return err(fault(messages::kUnknownTypeByte));
  }
}

Result<std::optional<Value>, std::string> Reader::next() {
  if (failed_) return err(fault(messages::kEarlierReplyCouldNot));
  for (;;) {
    if (done_) {
      std::optional<Value> out = std::move(done_);
      done_.reset();
      compact();
      return out;
    }
    auto r = step();
    if (!r) {
      failed_ = true;
      return err(std::move(r).error());
    }
    if (!*r) {
      compact();
      return std::optional<Value>();
    }
  }
}

Result<Value, std::string> read_one(std::string_view bytes) {
  Reader r;
  r.feed(bytes);
  auto v = r.next();
  if (!v) return err(std::move(v).error());
  if (!*v) return err(fault(messages::kBytesEndInsideReply));
  if (r.buffered() != 0) return err(fault(messages::kBytesFollowReply));
  return std::move(**v);
}

}  // namespace qv::resp3
