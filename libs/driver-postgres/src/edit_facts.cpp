// The pure parts of grid editing on PostgreSQL: which catalogue each product
// offers, the three statements that read a relation's edit facts, the choice
// of the row key, and what the lookup of a row that answered nothing means.
#include <algorithm>
#include <charconv>

#include "qv/driver-postgres/postgres.h"
#include "qv/driver/edit_checks.h"
#include "qv/driver/sql_names.h"

namespace qv::driver::postgres {

FactsSwitches facts_switches(PostgresFlavour f) {
  using F = PostgresFlavour;
  switch (f) {
    case F::postgres: return {true, true, true, false};
    case F::opengauss: return {false, false, true, false};
    case F::greenplum: return {false, false, false, false};
    case F::materialize: return {true, true, false, true};
    case F::greptimedb: return {true, true, true, true};
    case F::yugabyte: return {true, true, true, false};
    case F::cratedb: return {true, true, true, true};
    case F::redshift: return {false, false, false, true};
    case F::cockroachdb: return {true, true, true, false};
  }
  return {};
}

bool judges_editability(PostgresFlavour f) {
  using F = PostgresFlavour;
  return f == F::postgres || f == F::opengauss || f == F::greenplum || f == F::yugabyte || f == F::cockroachdb;
}

namespace {
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> parts) {
  std::string out;
  auto it = parts.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && it != parts.end()) {
      out += *it++;
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}
}  // namespace

FactsStatements facts_statements(const FactsSwitches& s) {
  FactsStatements out;
  const bool kind = s.by_relation_kind;
  out.relation = fill(
      "select n.nspname::text as schema, c.relname::text as name, {} as row_security, {} as updatable, {} as "
      "insertable, {} as deletable, pg_catalog.has_table_privilege(c.oid, 'DELETE') as may_delete from "
      "pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace where c.oid = $1",
      {s.row_security ? "c.relrowsecurity" : "false",
       kind ? "c.relkind in ('r', 'p')" : "(pg_catalog.pg_relation_is_updatable(c.oid, true) & 4) <> 0",
       kind ? "c.relkind in ('r', 'p')" : "(pg_catalog.pg_relation_is_updatable(c.oid, true) & 8) <> 0",
       kind ? "c.relkind in ('r', 'p')" : "(pg_catalog.pg_relation_is_updatable(c.oid, true) & 16) <> 0"});
  out.columns = fill(
      "select a.attnum as attnum, a.attname::text as name, a.attnotnull as not_null, {} as server_supplies, {} as "
      "identity, {} as generated, {} as updatable, pg_catalog.has_column_privilege(a.attrelid, a.attnum, 'UPDATE') "
      "as may_update, pg_catalog.has_column_privilege(a.attrelid, a.attnum, 'INSERT') as may_insert from "
      "pg_catalog.pg_attribute a where a.attrelid = $1 and a.attnum > 0 and not a.attisdropped order by a.attnum",
      {s.modern_attribute ? "(a.atthasdef or a.attidentity <> '' or a.attgenerated <> '')" : "a.atthasdef",
       s.modern_attribute ? "a.attidentity::text" : "''::text",
       s.modern_attribute ? "a.attgenerated::text" : "''::text",
       kind ? "true" : "pg_catalog.pg_column_is_updatable(a.attrelid, a.attnum, true)"});
  out.keys = fill(
      "select i.indisprimary as primary, i.indkey::int2[] as attnums, {} as key_count from pg_catalog.pg_index i "
      "where i.indrelid = $1 and i.indisunique and i.indisvalid and i.indimmediate and i.indpred is null",
      {s.key_count ? "i.indnkeyatts" : "i.indnatts"});
  return out;
}

std::optional<RowKey> choose_row_key(const std::vector<KeyCandidate>& candidates,
                                     const std::vector<KeyColumn>& columns) {
  auto not_null = [&](std::int16_t n) {
    return std::any_of(columns.begin(), columns.end(), [&](const KeyColumn& c) { return c.attnum == n && c.not_null; });
  };
  std::optional<RowKey> best;
  for (const auto& c : candidates) {
    RowKey k{c.attnums, c.primary};
    if (c.key_count < 1) k.attnums.clear();
    else if (static_cast<std::size_t>(c.key_count) < k.attnums.size()) k.attnums.resize(c.key_count);
    if (k.attnums.empty() || !std::all_of(k.attnums.begin(), k.attnums.end(), not_null)) continue;
    if (!best) {
      best = std::move(k);
      continue;
    }
    bool better;
    if (k.primary != best->primary) better = k.primary;
    else if (k.attnums.size() != best->attnums.size()) better = k.attnums.size() < best->attnums.size();
    else better = k.attnums < best->attnums;  // lexicographic, signed, first difference decides
    if (better) best = std::move(k);
  }
  return best;
}

std::optional<std::vector<std::int16_t>> read_int2_array(std::string_view t) {
  if (!t.empty() && t.front() == '[') {
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    t.remove_prefix(eq + 1);
  }
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return std::nullopt;
  t = t.substr(1, t.size() - 2);
  std::vector<std::int16_t> out;
  while (!t.empty()) {
    auto comma = t.find(',');
    std::string_view item = t.substr(0, comma);
    std::int16_t v = 0;
    auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    if (item.empty() || ec != std::errc() || p != item.data() + item.size()) return std::nullopt;
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    t.remove_prefix(comma + 1);
  }
  return out;
}

std::string_view lock_setting_name(PostgresFlavour f) {
  return f == PostgresFlavour::opengauss ? "lockwait_timeout" : "lock_timeout";
}

LookupVerdict lookup_verdict(std::optional<std::pair<bool, bool>> answer) {
  if (!answer) return {EditFailureKind::RowChanged, "the row did not answer and could not be looked up"};
  auto [found, row_security] = *answer;
  if (!found) return {EditFailureKind::RowGone, "the row is gone"};
  if (row_security) return {EditFailureKind::PolicyRefused, "a row security policy refused the write"};
  return {EditFailureKind::RowChanged, "the row was changed"};
}

RowStatement key_lookup_statement(const EditableResult& result, const std::vector<std::optional<std::string>>& key) {
  RowStatement st;
  std::string where;
  for (auto& [name, value] : named_cells(result, key)) {
    st.params.push_back(value);
    if (!where.empty()) where += " and ";
    where += quote_identifier(name) + " = $" + std::to_string(st.params.size());
  }
  st.params.push_back(result.relation);
  st.text = "select count(*) > 0, pg_catalog.row_security_active($" + std::to_string(st.params.size()) +
            "::regclass) from " + result.relation + " where " + where;
  return st;
}

}  // namespace qv::driver::postgres
