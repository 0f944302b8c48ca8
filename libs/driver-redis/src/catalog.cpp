// The keyspace tree: the databases with their key counts, and up to 1000 keys
// of one database with their types, on the catalogue socket.
#include <algorithm>
#include <limits>

#include "connection.h"
#include "qv/driver-redis/messages.h"
#include "qv/driver/refusal.h"
#include "utf8.h"

namespace qv::driver::redis {

using resp3::Kind;
using resp3::Value;

namespace {

constexpr std::size_t kKeyCeiling = 1000;
constexpr const char* kScanCount = "500";
constexpr std::string_view kMarker = "\xEF\xBF\xBD";

// A signed decimal with one optional sign, within 64 bits.
std::optional<std::int64_t> read_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = std::uint64_t(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!negative) return std::int64_t(v);
  return v == std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1 ? std::numeric_limits<std::int64_t>::min()
                                                                          : -std::int64_t(v);
}

std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = std::uint64_t(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    len = 1;
    return true;
  }
  // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  std::size_t n = utf8_char_at(s, i);
  if (n < 2) return false;
  std::string_view ch = s.substr(i, n);
  static const char* kSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                  "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* sp : kSpaces)
    if (ch == sp) {
      len = n;
      return true;
    }
  if (n == 3 && ch[0] == '\xE2' && ch[1] == '\x80' && static_cast<unsigned char>(ch[2]) >= 0x80 &&
      static_cast<unsigned char>(ch[2]) <= 0x8A) {
    len = 3;
    return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && unicode_space(s, 0, len)) s.remove_prefix(len);
  // From the end: step back over whole characters.
  for (;;) {
    if (s.empty()) break;
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    if (unicode_space(s, start, len) && start + len == s.size()) s.remove_suffix(len);
    else break;
  }
  return s;
}

std::optional<std::string> text_of(const Value& v) {
  if (const std::string* t = v.string_text()) return *t;
  if (v.kind == Kind::Integer) return std::to_string(v.integer);
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> database_of_segment(std::string_view segment) {
  if (segment.size() < 2 || segment.substr(0, 2) != "db") return std::nullopt;
  return read_signed(segment.substr(2));
}

std::int64_t database_count(const std::optional<Value>& reply) {
  if (!reply) return 16;
  const Value& v = *reply;
  if (v.kind != Kind::Map && v.kind != Kind::Array) return 16;
  for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
    auto name = text_of(v.items[i]);
    if (!name || *name != "databases") continue;
    auto value = text_of(v.items[i + 1]);
    if (!value) return 16;
    auto n = read_signed(*value);
    if (n && *n >= 1 && *n <= 1024) return *n;
    return 16;
  }
  return 16;
}

std::vector<KeyspaceEntry> keyspace_entries(std::string_view info) {
  std::vector<KeyspaceEntry> out;
  std::size_t start = 0;
  while (start <= info.size()) {
    std::size_t nl = info.find('\n', start);
    std::string_view line = info.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? info.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto index = database_of_segment(line.substr(0, colon));
    if (!index) continue;
    std::string_view rest = line.substr(colon + 1);
    std::size_t p = 0;
    while (p <= rest.size()) {
      std::size_t comma = rest.find(',', p);
      std::string_view piece =
          trim(rest.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p));
      p = comma == std::string_view::npos ? rest.size() + 1 : comma + 1;
      if (piece.substr(0, 5) != "keys=") continue;
      if (auto keys = read_unsigned(piece.substr(5))) out.push_back({*index, *keys});
      break;
    }
  }
  return out;
}

std::vector<TreeNode> database_nodes(std::int64_t count, const std::vector<KeyspaceEntry>& entries) {
  std::vector<TreeNode> nodes;
  for (std::int64_t i = 0; i < count; ++i) {
    TreeNode n;
    n.name = "db" + std::to_string(i);
    n.path.value = {n.name};
    n.kind = NodeKind::Database;
    n.has_children = true;
    auto e = std::find_if(entries.begin(), entries.end(), [&](const KeyspaceEntry& k) { return k.index == i; });
    if (e == entries.end()) {
      n.detail = "empty";
    } else {
      n.detail = e->keys == 1 ? std::string("1 key") : std::to_string(e->keys) + " keys";
      n.approx_rows = e->keys;
    }
    nodes.push_back(std::move(n));
  }
  return nodes;
}

std::string escaped_key(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size();) {
    std::size_t n = utf8_char_at(key, i);
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      ++i;
    } else if (n == 1 && c == '\\') {
      out += "\\\\";
      ++i;
    } else {
      out.append(key, i, n);
      i += n;
    }
  }
  return out;
}

std::string key_segment(std::string_view key) {
  if (is_utf8(key) && key.substr(0, 3) != kMarker) return std::string(key);
  return std::string(kMarker) + escaped_key(key);
}

std::string key_name(std::string_view key) { return is_utf8(key) ? std::string(key) : escaped_key(key); }

std::optional<std::string> key_from_segment(std::string_view segment) {
  if (segment.size() < 3 || segment.substr(0, 3) != kMarker) return std::string(segment);
  std::string_view rest = segment.substr(3);
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < rest.size();) {
    if (rest[i] != '\\') {
      out.push_back(rest[i++]);
      continue;
    }
    if (i + 1 < rest.size() && rest[i + 1] == '\\') {
      out.push_back('\\');
      i += 2;
    } else if (i + 3 < rest.size() && rest[i + 1] == 'x' && hex(rest[i + 2]) >= 0 && hex(rest[i + 3]) >= 0) {
      out.push_back(char(hex(rest[i + 2]) * 16 + hex(rest[i + 3])));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<TreeNode> key_nodes(std::string_view db_segment, const std::vector<std::string>& keys,
                                const std::vector<std::string>& types) {
  std::vector<TreeNode> nodes;
  std::size_t n = std::min(keys.size(), types.size());
  nodes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TreeNode t;
    t.path.value = {std::string(db_segment), key_segment(keys[i])};
    t.kind = NodeKind::Key;
    t.name = key_name(keys[i]);
    t.has_children = false;
    t.detail = types[i];
    nodes.push_back(std::move(t));
  }
  return nodes;
}

Answer<std::vector<TreeNode>> RedisConnection::children(ObjectPath node, bool) {
  const auto& segs = node.value;
  if (segs.size() >= 2) co_return std::vector<TreeNode>{};
  std::optional<std::int64_t> db;
  if (segs.size() == 1) {
    db = database_of_segment(segs[0]);
    if (!db) co_return std::vector<TreeNode>{};
  }
  auto g = co_await lock_catalogue();
  if (!g) co_return err(std::move(g).error());
  resp3::Connection c = *catalogue_.connection;

  if (!db) {
    auto config = co_await c.command({"CONFIG", "GET", "databases"});
    std::int64_t count = database_count(config ? std::optional<Value>(std::move(*config)) : std::nullopt);
    auto info = co_await c.command({"INFO", "keyspace"});
    std::string text;
    if (info && info->string_text()) text = *info->string_text();
    co_return database_nodes(count, keyspace_entries(text));
  }

  auto selected = co_await c.command({"SELECT", std::to_string(*db)});
  if (!selected) co_return err(query_error(selected.error()));
  std::vector<std::string> keys;
  std::string cursor = "0";
  for (;;) {
    auto page = co_await c.command({"SCAN", cursor, "COUNT", kScanCount});
    if (!page) co_return err(query_error(page.error()));
    const Value& v = *page;
    if (v.kind != Kind::Array || v.items.size() != 2 || !v.items[0].string_text() || v.items[1].kind != Kind::Array ||
        !read_unsigned(*v.items[0].string_text()))
      co_return err(AppError::query(unexpected_reply("SCAN", kNotCursorAndKeys)));
    for (const auto& k : v.items[1].items) {
      if (!k.string_text()) co_return err(AppError::query(unexpected_reply("SCAN", kKeyNotString)));
      keys.push_back(*k.string_text());
    }
    cursor = *v.items[0].string_text();
    if (*read_unsigned(cursor) == 0 || keys.size() > kKeyCeiling - 1) break;
  }
  if (keys.size() > kKeyCeiling) keys.resize(kKeyCeiling);
  // std::string compares as unsigned bytes (char_traits<char>::lt).
  std::sort(keys.begin(), keys.end());
  if (keys.empty()) co_return std::vector<TreeNode>{};

  std::vector<resp3::Args> batch;
  batch.reserve(keys.size());
  for (const auto& k : keys) batch.push_back({"TYPE", k});
  auto replies = co_await c.pipeline(std::move(batch));
  std::vector<std::string> types;
  bool usable = replies.ok();
  if (usable) {
    for (const auto& r : *replies) {
      if (r.kind == Kind::Error || !r.string_text()) {
        usable = false;
        break;
      }
      types.push_back(*r.string_text());
    }
  }
  if (!usable) types.assign(keys.size(), std::string());
  co_return key_nodes(segs[0], keys, types);
}

Answer<std::vector<OutlineRelation>> RedisConnection::outline(ObjectPath) {
  if (closed_) co_return err(connection_closed());
  co_return std::vector<OutlineRelation>{};
}

}  // namespace qv::driver::redis
