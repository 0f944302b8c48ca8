#include "qv/catalog/suggest.h"

#include <algorithm>
#include <vector>

#include "qv/catalog/outline.h"
#include "qv/sqltext/tokens.h"

namespace qv::catalog {

namespace {

constexpr std::string_view kRelationPrefix = "relation ";
constexpr std::string_view kColumnPrefix = "column ";
constexpr std::string_view kEnding = " does not exist";
constexpr std::string_view kOfRelation = " of relation ";

// Unicode scalar values of UTF-8 text; a malformed byte stands for itself.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && c < 0xC0) extra = 0;
    if (i + extra >= s.size() + (extra ? 0 : 1)) extra = 0;
    char32_t v = extra == 0 ? c : (c & (0x3F >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      v = (v << 6) | (d & 0x3F);
    }
    if (!ok) {
      v = c;
      extra = 0;
    }
    out.push_back(v);
    i += 1 + extra;
  }
  return out;
}

}  // namespace

std::optional<std::string> asked_name(SuggestKind kind, std::string_view message) {
  std::string_view prefix = kind == SuggestKind::Relation ? kRelationPrefix : kColumnPrefix;
  if (!message.starts_with(prefix)) return std::nullopt;
  auto rest = message.substr(prefix.size());
  if (rest.size() < kEnding.size() || !rest.ends_with(kEnding)) return std::nullopt;
  auto middle = rest.substr(0, rest.size() - kEnding.size());
  std::string_view name = middle;
  auto at = middle.find(kOfRelation);
  if (at != std::string_view::npos && at > 0 && middle[at - 1] == '"') {
    auto after = middle.substr(at + kOfRelation.size());
    if (!after.empty() && after.front() == '"') name = middle.substr(0, at);
  }
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::size_t edit_distance(std::string_view a_text, std::string_view b_text) {
  auto a = scalars(a_text);
  auto b = scalars(b_text);
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

boost::asio::awaitable<void> warm_default_schema(CatalogCache& cache, std::string session) {
  auto schemas = co_await outline_schemas(cache, session, std::nullopt);
  if (!schemas) co_return;
  auto def = std::find_if(schemas->begin(), schemas->end(), [](const SchemaEntry& s) { return s.default_; });
  if (def == schemas->end()) co_return;
  (void)co_await outline_schemas(cache, std::move(session), def->path);
}

qv::Result<std::optional<std::string>, AppError> closest_name(CatalogCache& cache, const std::string& session,
                                                              SuggestKind kind, std::string_view message) {
  auto asked = asked_name(kind, message);
  if (!asked) return std::optional<std::string>();
  auto entries = cache.collect_cached_entries(session);
  if (!entries) return err(entries.error());
  std::vector<std::string> candidates;
  for (const auto& schema : build_outline(*entries))
    for (const auto& rel : schema.relations) {
      if (kind == SuggestKind::Relation) candidates.push_back(rel.name);
      else
        for (const auto& col : rel.columns) candidates.push_back(col.name);
    }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  const std::size_t reach = scalars(*asked).size() < 5 ? 1 : 2;
  const std::string wanted = sqltext::name_lower(*asked);
  std::optional<std::string> best;
  std::size_t best_distance = reach + 1;
  for (const auto& c : candidates) {
    std::size_t dist = edit_distance(wanted, sqltext::name_lower(c));
    if (dist > reach || dist >= best_distance) continue;
    best = c;
    best_distance = dist;
  }
  return best;
}

}  // namespace qv::catalog
