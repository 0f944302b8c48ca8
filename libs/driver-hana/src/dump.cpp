// What a dump writes for a schema or a table: the server's own definition
// of each table and a select whose rows carry a marker naming how each
// value is written. Binary columns travel as "\x" and hexadecimal digits.
#include "connection.h"
#include "messages.h"
#include "qv/driver/sql_names.h"

namespace qv::driver::hana {

namespace asio = boost::asio;

namespace {

struct DumpColumn {
  std::string name;
  bool binary = false;
};

bool unicode_space_at_end(const std::string& s, std::size_t& cut) {
  // ASCII white space, NEL, NBSP and the U+2000 block, U+3000.
  static const char* kSpaces[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\xa8",
                                  "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  if (cut == 0) return false;
  char c = s[cut - 1];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
    --cut;
    return true;
  }
  for (const char* sp : kSpaces) {
    std::string_view w(sp);
    if (cut >= w.size() && std::string_view(s).substr(cut - w.size(), w.size()) == w) {
      cut -= w.size();
      return true;
    }
  }
  // U+2000 to U+200A.
  if (cut >= 3 && s[cut - 3] == '\xe2' && s[cut - 2] == '\x80' && static_cast<unsigned char>(s[cut - 1]) >= 0x80 &&
      static_cast<unsigned char>(s[cut - 1]) <= 0x8a) {
    cut -= 3;
    return true;
  }
  return false;
}

std::string without_trailing_semicolons(const std::string& definition) {
  std::size_t cut = definition.size();
  while (unicode_space_at_end(definition, cut)) {
  }
  while (cut > 0 && definition[cut - 1] == ';') --cut;
  return definition.substr(0, cut);
}

asio::awaitable<Result<std::string, AppError>> definition_of(const std::shared_ptr<HanaShared>& shared,
                                                             const std::string& schema, const std::string& table) {
  auto answer = co_await shared->client->execute("call SYS.GET_OBJECT_DEFINITION(" + literal(schema) + ", " +
                                                 literal(table) + ")");
  if (!answer) co_return err(hana_error(answer.error()));
  std::shared_ptr<wire::ResultSet> rs;
  for (auto& v : *answer)
    if (auto* r = std::get_if<std::shared_ptr<wire::ResultSet>>(&v)) {
      rs = *r;
      break;
    }
  if (!rs)
    co_return err(hana_error(wire::ClientFailure{wire::FailureKind::Other, std::string(msg::kNotAResultSet), {}, {}}));
  std::vector<CellRow> rows;
  for (;;) {
    auto row = co_await rs->next_row();
    if (!row) co_return err(hana_error(row.error()));
    if (!*row) break;
    CellRow cells;
    for (auto& v : **row) cells.push_back(co_await hana_cell(*shared->client, std::move(v)));
    rows.push_back(std::move(cells));
  }
  if (rows.empty() || rows[0].size() < 5 || !rows[0][4])
    co_return err(AppError::internal(std::string(msg::kNoDefinition)));
  co_return without_trailing_semicolons(*rows[0][4]);
}

}  // namespace

Answer<DumpPlan> HanaConnection::dump_plan(ObjectPath node) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  const auto& p = node.value;
  if (p.size() != 1 && p.size() != 2)
    co_return err(AppError::internal(fill(msg::kDumpDepth, {std::to_string(p.size())})));
  const std::string& schema = p[0];
  std::string condition = p.size() == 2 ? " and TABLE_NAME = " + literal(p[1]) : std::string();
  auto tables = co_await query_rows(shared, "select TABLE_NAME from SYS.TABLES where SCHEMA_NAME = " + literal(schema) +
                                                condition + " order by TABLE_NAME");
  if (!tables) co_return err(std::move(tables).error());
  DumpPlan plan;
  for (const auto& trow : *tables) {
    if (trow.empty() || !trow[0]) continue;
    const std::string& table = *trow[0];
    auto rows = co_await query_rows(shared,
                                    "select COLUMN_NAME, DATA_TYPE_NAME from SYS.TABLE_COLUMNS where "
                                    "SCHEMA_NAME = " +
                                        literal(schema) + " and TABLE_NAME = " + literal(table) + " order by POSITION");
    if (!rows) co_return err(std::move(rows).error());
    std::vector<DumpColumn> columns;
    for (const auto& r : *rows) {
      if (r.size() < 2 || !r[0]) continue;
      bool binary = r[1] == std::optional<std::string>("BLOB") || r[1] == std::optional<std::string>("BINARY") ||
                    r[1] == std::optional<std::string>("VARBINARY");
      columns.push_back(DumpColumn{*r[0], binary});
    }
    auto definition = co_await definition_of(shared, schema, table);
    if (!definition) co_return err(std::move(definition).error());

    DumpRelation rel;
    rel.path = ObjectPath{{schema, table}};
    rel.name = qualified_name(schema, table);
    rel.qualified = rel.name;
    rel.relation = rel.name;
    // HANA takes one row per INSERT: a values list of several rows is
    // refused. A copy's batches into the table are no such list, so
    // `row_limit` stays open.
    rel.dump_row_limit = 1;
    rel.create_sql = std::move(*definition);
    std::string expressions, marker;
    for (const auto& c : columns) {
      std::string quoted = quote_identifier(c.name);
      rel.columns.push_back(quoted);
      expressions += (expressions.empty() ? "" : ", ") + (c.binary ? "'\\x' || BINTOHEX(" + quoted + ")" : quoted);
      marker.push_back(c.binary ? 'b' : 't');
    }
    expressions += (expressions.empty() ? "" : ", ") + literal(marker);
    rel.select = "select " + expressions + " from " + rel.name;
    rel.row_form = kMarkerColumn;
    plan.relations.push_back(std::move(rel));
  }
  co_return plan;
}

}  // namespace qv::driver::hana
