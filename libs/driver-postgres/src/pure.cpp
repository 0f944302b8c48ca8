// The parts of the PostgreSQL driver that need no server.
#include <array>
#include <charconv>
#include <limits>

#include "qv/core/json.h"
#include "qv/driver-postgres/postgres.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/edit_checks.h"
#include "qv/driver/sql_names.h"
#include "qv/driver-postgres/messages.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::postgres {

namespace {
struct FlavourRow {
  std::string_view word;
  PostgresFlavour flavour;
};
// Tested in this order; the first word the banner contains decides.
constexpr std::array<FlavourRow, 8> kProbe = {{
    {"redshift", PostgresFlavour::redshift},
    {"cockroachdb", PostgresFlavour::cockroachdb},
    {"cratedb", PostgresFlavour::cratedb},
    {"-yb-", PostgresFlavour::yugabyte},
    {"materialize", PostgresFlavour::materialize},
    {"greptimedb", PostgresFlavour::greptimedb},
    {"opengauss", PostgresFlavour::opengauss},
    {"greenplum", PostgresFlavour::greenplum},
}};

using qv::text::ascii_lower;
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string_view flavour_name(PostgresFlavour f) {
  static constexpr std::array<std::string_view, 9> names = {"postgres",    "opengauss",  "greenplum",
                                                            "materialize", "greptimedb", "yugabyte",
                                                            "cratedb",     "redshift",   "cockroachdb"};
  return names[static_cast<std::size_t>(f)];
}

PostgresFlavour probe_flavour(std::string_view banner) {
  std::string lower = ascii_lower(banner);
  for (const auto& row : kProbe)
    if (lower.find(row.word) != std::string::npos) return row.flavour;
  return PostgresFlavour::postgres;
}

std::optional<std::string_view> release_marker(PostgresFlavour f) {
  for (const auto& row : kProbe)
    if (row.flavour == f) return row.word;
  return std::nullopt;
}

ServerVariant flavour_variant(PostgresFlavour f) {
  switch (f) {
    case PostgresFlavour::postgres: return ServerVariant::Postgres;
    case PostgresFlavour::opengauss: return ServerVariant::OpenGauss;
    case PostgresFlavour::greenplum: return ServerVariant::Greenplum;
    case PostgresFlavour::materialize: return ServerVariant::Materialize;
    case PostgresFlavour::greptimedb: return ServerVariant::GreptimeDb;
    case PostgresFlavour::yugabyte: return ServerVariant::Yugabyte;
    case PostgresFlavour::cratedb: return ServerVariant::CrateDb;
    case PostgresFlavour::redshift: return ServerVariant::Redshift;
    case PostgresFlavour::cockroachdb: return ServerVariant::CockroachDb;
  }
  return ServerVariant::Postgres;
}

Capabilities flavour_capabilities(PostgresFlavour f) {
  using D = Duty;
  Capabilities base = kind_capabilities_of(DbKind::Postgres);
  switch (f) {
    case PostgresFlavour::postgres: return base;
    case PostgresFlavour::opengauss:
    case PostgresFlavour::greenplum:
      return narrowed(base, true,
                      {D::Edit, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load, D::Diagram,
                       D::Snapshot, D::Usages});
    case PostgresFlavour::materialize:
      return narrowed(base, true, {D::Dump, D::InsertScript, D::Search, D::Cancel, D::Load, D::Snapshot, D::Usages});
    case PostgresFlavour::greptimedb: return narrowed(base, false, {D::Dump, D::InsertScript, D::Search, D::Cancel});
    case PostgresFlavour::yugabyte:
      return narrowed(base, true,
                      {D::Edit, D::Dump, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load,
                       D::Diagram, D::Snapshot, D::Usages, D::Sessions});
    case PostgresFlavour::cratedb: return narrowed(base, false, {D::Dump, D::Search, D::Cancel, D::Snapshot});
    case PostgresFlavour::redshift:
      return narrowed(base, true, {D::InsertScript, D::Search, D::Cancel, D::Load, D::Diagram, D::Snapshot, D::Usages});
    case PostgresFlavour::cockroachdb:
      return narrowed(
          base, true,
          {D::Edit, D::Dump, D::InsertScript, D::Search, D::Cancel, D::Load, D::Diagram, D::Snapshot, D::Usages});
  }
  return base;
}

std::optional<std::string> release_label(std::string_view banner, std::optional<std::string_view> marker) {
  std::string_view text = banner;
  if (marker && !marker->empty()) {
    auto pos = ascii_lower(banner).find(ascii_lower(*marker));
    if (pos != std::string::npos) text = banner.substr(pos + marker->size());
  }
  std::size_t i = 0;
  while (i < text.size() && !is_digit(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  std::size_t end = i;
  while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
  std::string_view run = text.substr(i, end - i);
  std::string out;
  int parts = 0;
  std::size_t start = 0;
  while (parts < 3) {
    std::size_t dot = run.find('.', start);
    std::string_view part = run.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 6) break;
    if (parts > 0) out.push_back('.');
    out.append(part);
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts == 0) return std::nullopt;
  return out;
}

// ---- errors ----------------------------------------------------------------------

AppError classify_server_failure(const ServerFailure& f) {
  if (f.message) {
    if (f.code) {
      const std::string& c = *f.code;
      if (c == "57014") return AppError::cancelled();
      if (c == "57P01" || c == "57P02") return AppError::connection(std::string(kServerWentAway) + *f.message, true);
      std::string msg = *f.message;
      if (c == "2BP01" && f.detail) msg += " -- " + *f.detail;
      return AppError::query(std::move(msg), c, f.position);
    }
    return AppError::query(*f.message);
  }
  if (f.connection_closed) return AppError::connection(std::string(kServerWentAway) + f.chain, true);
  return AppError::query(f.chain);
}

AppError classify_connect_failure(const ConnectFailure& f) {
  if (f.server_message) {
    const std::string& m = *f.server_message;
    if (f.sqlstate && f.sqlstate->size() == 5) {
      if (*f.sqlstate == "28P01")
        return AppError::connection(std::string(kAuthenticationFailedWrongPassword) + m + ")", false);
      if (*f.sqlstate == "3D000") return AppError::connection(std::string(kNoSuchDatabase) + m + ")", false);
      if (*f.sqlstate == "28000") return AppError::connection(std::string(kServerRefusedConnection) + m + ")", false);
    }
    return AppError::connection(m, false);
  }
  if (!f.io_kind) {
    if (f.text.find("password missing") != std::string::npos) return AppError::password_needed(f.text);
    return AppError::connection(f.text, false);
  }
  switch (*f.io_kind) {
    case IoKind::NameNotResolved: return AppError::connection(std::string(kHostNameDidNot), true);
    case IoKind::ConnectionRefused: return AppError::connection(std::string(kNothingListeningHostPort), true);
    case IoKind::TimedOut: return AppError::connection(std::string(kHostDidNotAnswer), true);
    case IoKind::ConnectionReset:
    case IoKind::HostUnreachable:
    case IoKind::NetworkUnreachable:
    case IoKind::BrokenPipe:
    case IoKind::UnexpectedEof: return AppError::connection(f.text, true);
    case IoKind::Other: break;
  }
  return AppError::connection(f.text, false);
}

std::vector<std::pair<std::string, std::string>> refusal_log_fields(const AppError& refusal) {
  const auto* q = std::get_if<AppError::Query>(&refusal.value);
  if (!q || !q->sqlstate || q->sqlstate->size() != 5) return {};
  return {{"code", *q->sqlstate}};
}

// ---- plans ------------------------------------------------------------------------

namespace {
const Json* member(const Json& obj, std::string_view key) { return obj.is_object() ? obj.find(key) : nullptr; }

std::optional<std::string> whole_digits(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  if (v->type() == Json::Type::Uint) return std::to_string(v->as_uint());
  if (v->type() == Json::Type::Int) {
    if (v->as_int() < 0) return std::nullopt;
    return std::to_string(v->as_int());
  }
  return std::nullopt;  // a fraction or a double
}

PlanNode plan_node(const Json& v) {
  PlanNode n;
  n.label = "unnamed step";
  if (!v.is_object()) return n;
  if (const Json* t = member(v, "Node Type"); t && t->is_string()) n.label = t->as_string();
  if (const Json* r = member(v, "Relation Name"); r && r->is_string()) n.object = r->as_string();
  if (const Json* c = member(v, "Total Cost"); c && c->is_number()) n.cost = c->as_double();
  n.rows = whole_digits(member(v, "Plan Rows"));
  if (const Json* m = member(v, "Actual Total Time"); m && m->is_number()) n.millis = m->as_double();
  if (const Json* p = member(v, "Plans"); p && p->is_array())
    for (const auto& child : p->as_array()) n.children.push_back(plan_node(child));
  return n;
}

const Json* plan_root(const Json& doc) {
  if (!doc.is_array() || doc.as_array().empty()) return nullptr;
  const Json& first = doc.as_array().front();
  return member(first, "Plan");
}
}  // namespace

std::optional<PlanNode> read_plan(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc.ok()) return std::nullopt;
  const Json* root = plan_root(*doc);
  if (!root) return std::nullopt;
  return plan_node(*root);
}

std::optional<PlanEstimate> read_plan_estimate(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc.ok()) return std::nullopt;
  const Json* root = plan_root(*doc);
  if (!root || !root->is_object()) return std::nullopt;
  auto rows = whole_digits(member(*root, "Plan Rows"));
  auto width = whole_digits(member(*root, "Plan Width"));
  if (!rows || !width) return std::nullopt;
  return PlanEstimate{std::stoull(*rows), std::stoull(*width)};
}

// ---- edit statements -------------------------------------------------------------

std::string returning_list(const std::vector<ColumnEdit>& columns) {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += ", ";
    out += quote_identifier(c.name) + "::text";
  }
  return out;
}

namespace {
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}
}  // namespace

std::optional<RowStatement> build_row_statement(const EditableResult& r, const RowEdit& row) {
  RowStatement st;
  auto add = [&](std::optional<std::string> v) {
    st.params.push_back(std::move(v));
    return "$" + std::to_string(st.params.size());
  };
  std::string returning = returning_list(r.columns);
  switch (row.action) {
    case EditAction::Insert: {
      std::vector<std::string> names, marks;
      for (const auto& c : row.cells) {
        names.push_back(quote_identifier(column_name(r, c.column)));
        marks.push_back(add(c.value));
      }
      std::string values = row.cells.empty() ? std::string("default values")
                                             : "(" + join(names, ", ") + ") values (" + join(marks, ", ") + ")";
      st.text = "insert into " + r.relation + " " + values + " returning " + returning;
      return st;
    }
    case EditAction::Update: {
      auto keys = named_cells(r, row.key);
      if (row.cells.empty() || keys.empty()) return std::nullopt;
      std::vector<std::string> sets, terms;
      for (const auto& c : row.cells) {
        std::string name = quote_identifier(column_name(r, c.column));
        if (c.expression) sets.push_back(name + " = " + (c.value ? *c.value : std::string("null")));
        else sets.push_back(name + " = " + add(c.value));
      }
      for (auto& [name, value] : keys) terms.push_back(quote_identifier(name) + " = " + add(value));
      for (const auto& c : row.cells)
        if (c.compare)
          terms.push_back(quote_identifier(column_name(r, c.column)) + " is not distinct from " + add(c.old));
      st.text = "update " + r.relation + " set " + join(sets, ", ") + " where " + join(terms, " and ") + " returning " +
                returning;
      return st;
    }
    case EditAction::Delete: {
      auto keys = named_cells(r, row.key);
      if (keys.empty()) return std::nullopt;
      std::vector<std::string> terms;
      for (auto& [name, value] : keys) terms.push_back(quote_identifier(name) + " = " + add(value));
      st.text = "delete from " + r.relation + " where " + join(terms, " and ") + " returning " + returning;
      return st;
    }
  }
  return std::nullopt;
}

std::string inline_parameters(std::string_view text, const std::vector<std::optional<std::string>>& params) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && is_digit(text[j])) ++j;
    std::string_view digits = text.substr(i + 1, j - i - 1);
    std::uint64_t k = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || k == 0 || k > params.size()) {
      out.append(text.substr(i, j - i));
    } else {
      const auto& v = params[k - 1];
      if (!v) {
        out += "NULL";
      } else {
        out.push_back('\'');
        for (char c : *v) {
          if (c == '\'') out.push_back('\'');
          out.push_back(c);
        }
        out.push_back('\'');
      }
    }
    i = j;
  }
  return out;
}

std::optional<std::int32_t> read_backend_address(std::string_view a) {
  if (a.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (a[0] == '+' || a[0] == '-') {
    neg = a[0] == '-';
    i = 1;
  }
  if (i == a.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < a.size(); ++i) {
    if (!is_digit(a[i])) return std::nullopt;
    v = v * 10 + (a[i] - '0');
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

}  // namespace qv::driver::postgres
