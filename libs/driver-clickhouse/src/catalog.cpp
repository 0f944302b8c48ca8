// The tree (databases, their relations, a table's columns) and the search:
// the catalogue's rows made into nodes and hits, and the needle made into a
// LIKE pattern.
#include "catalog_rows.h"
#include "connection.h"
#include "qv/core/compare_rows.h"

namespace qv::driver::clickhouse {

namespace {

// One scalar of UTF-8 text at `i`, which moves past it; a byte that begins
// no valid sequence reads as U+FFFD and moves one byte.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += n;
  return c;
}

// Characters that case mapping looks through when it decides whether a
// sigma ends a word: apostrophes, full stops, colons, modifier letters and
// symbols, combining marks and invisible format characters.
bool case_ignorable(char32_t c) {
  static const std::pair<char32_t, char32_t> ranges[] = {
      {'\'', '\''},     {'.', '.'},       {':', ':'},       {'^', '^'},         {'`', '`'},         {0xA8, 0xA8},
      {0xAD, 0xAD},     {0xAF, 0xAF},     {0xB4, 0xB4},     {0xB7, 0xB8},       {0x2B0, 0x36F},     {0x374, 0x375},
      {0x37A, 0x37A},   {0x384, 0x385},   {0x387, 0x387},   {0x483, 0x489},     {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
      {0x1FBD, 0x1FBD}, {0x1FBF, 0x1FC1}, {0x1FCD, 0x1FCF}, {0x1FDD, 0x1FDF},   {0x1FED, 0x1FEF},   {0x1FFD, 0x1FFE},
      {0x200B, 0x200F}, {0x2018, 0x2019}, {0x2024, 0x2024}, {0x2027, 0x2027},   {0x2060, 0x2064},   {0x20D0, 0x20FF},
      {0xFE00, 0xFE0F}, {0xFE13, 0xFE13}, {0xFE52, 0xFE52}, {0xFE55, 0xFE55},   {0xFF07, 0xFF07},   {0xFF0E, 0xFF0E},
      {0xFF1A, 0xFF1A}, {0xFF3E, 0xFF3E}, {0xFF40, 0xFF40}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}};
  for (auto [from, to] : ranges)
    if (c >= from && c <= to) return true;
  return false;
}

// Letters that have case: those of the Latin, Greek, Cyrillic, Armenian and
// Georgian blocks, and the full-width Latin ones.
bool cased(char32_t c) {
  if (case_ignorable(c)) return false;
  static const std::pair<char32_t, char32_t> ranges[] = {
      {'A', 'Z'},       {'a', 'z'},       {0xAA, 0xAA},     {0xB5, 0xB5},     {0xBA, 0xBA},     {0xC0, 0xD6},
      {0xD8, 0xF6},     {0xF8, 0x2AF},    {0x370, 0x373},   {0x376, 0x377},   {0x37B, 0x37D},   {0x37F, 0x37F},
      {0x386, 0x386},   {0x388, 0x3F5},   {0x3F7, 0x481},   {0x48A, 0x52F},   {0x531, 0x556},   {0x560, 0x588},
      {0x10A0, 0x10C5}, {0x1E00, 0x1FFC}, {0x2C00, 0x2C7F}, {0x2D00, 0x2D25}, {0xA640, 0xA66D}, {0xA680, 0xA69B},
      {0xA722, 0xA787}, {0xA78B, 0xA7FF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}};
  for (auto [from, to] : ranges)
    if (c >= from && c <= to) return true;
  return false;
}

}  // namespace

std::string like_pattern(std::string_view needle) {
  std::vector<char32_t> scalars;
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < needle.size();) {
    std::size_t from = i;
    scalars.push_back(next_scalar(needle, i));
    pieces.push_back(needle.substr(from, i - from));
  }
  // A capital sigma lowers to the final form when a cased letter comes
  // before it and none after it (looking through case-ignorable characters
  // both ways), as the server's lowerUTF8 lowers the names it is matched
  // against.
  auto final_sigma = [&](std::size_t k) {
    std::size_t b = k;
    while (b > 0 && case_ignorable(scalars[b - 1])) --b;
    if (b == 0 || !cased(scalars[b - 1])) return false;
    std::size_t a = k + 1;
    while (a < scalars.size() && case_ignorable(scalars[a])) ++a;
    return a == scalars.size() || !cased(scalars[a]);
  };
  std::string folded;
  for (std::size_t k = 0; k < scalars.size(); ++k)
    folded += scalars[k] == 0x3A3 && final_sigma(k) ? std::string("\xCF\x82") : qv::lower_name(pieces[k]);
  std::string out = "%";
  for (char c : folded) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

std::vector<TreeNode> database_nodes(const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (auto& r : rows) {
    if (!r[0]) continue;
    TreeNode n;
    n.path = ObjectPath{{*r[0]}};
    n.kind = NodeKind::Database;
    n.name = *r[0];
    n.qualified = backtick_identifier(*r[0]);
    n.has_children = true;
    if (r[1] && *r[1] == "yes") n.badges.push_back(NodeBadge::DefaultSchema);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> relation_nodes(std::string_view database, const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (auto& r : rows) {
    if (!r[0]) continue;
    const std::string& engine = cell_or_empty(r[1]);
    TreeNode n;
    n.path = ObjectPath{{std::string(database), *r[0]}};
    n.kind = engine_kind(engine);
    n.name = *r[0];
    n.qualified = backtick_qualified_name(database, *r[0]);
    n.has_children = true;
    n.detail = engine;
    n.approx_rows = rows_of(r[2]);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> column_nodes(std::string_view database, std::string_view table,
                                   const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (auto& r : rows) {
    if (!r[0]) continue;
    const std::string& type = cell_or_empty(r[1]);
    const std::string& kind = cell_or_empty(r[2]);
    const std::string& expr = cell_or_empty(r[3]);
    TreeNode n;
    n.path = ObjectPath{{std::string(database), std::string(table), *r[0]}};
    n.kind = NodeKind::Column;
    n.name = *r[0];
    n.qualified = backtick_identifier(*r[0]);
    n.has_children = false;
    if (!nullable_type(type)) n.badges.push_back(NodeBadge::NotNull);
    if (r[4] && *r[4] == "1") n.badges.push_back(NodeBadge::PrimaryKey);
    if (kind == "MATERIALIZED" || kind == "ALIAS") n.badges.push_back(NodeBadge::Generated);
    n.detail = kind == "DEFAULT" && !expr.empty() ? type + " default " + expr : type;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> search_hits(const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (auto& r : rows) {
    if (!r[0] || !r[1]) continue;
    TreeNode n;
    n.path = ObjectPath{{*r[0], *r[1]}};
    n.kind = engine_kind(cell_or_empty(r[2]));
    n.name = *r[1];
    n.qualified = backtick_qualified_name(*r[0], *r[1]);
    n.has_children = true;
    n.detail = *r[0];
    out.push_back(std::move(n));
  }
  return out;
}

Answer<std::vector<TreeNode>> ClickhouseConnection::children(ObjectPath node, bool) {
  const auto& p = node.value;
  if (p.empty()) {
    auto rows = co_await fetch_catalog_rows(client_, sql::kDatabases, {}, 2);
    if (!rows) co_return err(std::move(rows).error());
    co_return database_nodes(*rows);
  }
  if (p.size() == 1) {
    auto rows = co_await fetch_catalog_rows(client_, sql::kTables, {{"db", p[0]}}, 3);
    if (!rows) co_return err(std::move(rows).error());
    co_return relation_nodes(p[0], *rows);
  }
  if (p.size() == 2) {
    auto rows = co_await fetch_catalog_rows(client_, sql::kColumns, {{"db", p[0]}, {"tbl", p[1]}}, 5);
    if (!rows) co_return err(std::move(rows).error());
    co_return column_nodes(p[0], p[1], *rows);
  }
  co_return std::vector<TreeNode>{};
}

Answer<std::vector<TreeNode>> ClickhouseConnection::search(std::string needle, std::uint32_t limit) {
  auto rows = co_await fetch_catalog_rows(client_, sql::kSearch,
                                          {{"needle", like_pattern(needle)}, {"cap", std::to_string(limit)}}, 3);
  if (!rows) co_return err(std::move(rows).error());
  co_return search_hits(*rows);
}

}  // namespace qv::driver::clickhouse
