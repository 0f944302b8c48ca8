#include "qv/commands/builtin.h"
#include "qv/commands/messages.h"

#include "qv/commands/dispatcher.h"
#include "qv/commands/filter.h"
#include "qv/core/parameter.h"
#include "qv/core/settings.h"
#include "qv/session/text_kinds.h"
#include "qv/sqltext/params.h"

namespace qv::commands {

Result<std::vector<ParameterValue>, std::string> read_parameter_values(const Json& v) {
  if (!v.is_array()) return err(desc::invalid_type(v, "a sequence"));
  std::vector<ParameterValue> out;
  for (const Json& e : v.as_array()) {
    if (!e.is_array()) return err(desc::invalid_type(e, "a tuple of size 2"));
    const auto& pair = e.as_array();
    if (pair.size() < 2) return err(msg::invalid_length(pair.size(), msg::kTupleOfTwo));
    if (pair.size() > 2) return err(msg::invalid_length(pair.size(), msg::kFewerElements));
    ParameterValue p;
    if (auto r = desc::read(pair[0], p.first)) return err(*r);
    if (auto r = desc::read(pair[1], p.second)) return err(*r);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> statement_parameter_names(DbKind kind, std::string_view sql) {
  return sqltext::parameter_names(session::text_kind(kind), sql);
}

std::string bind_statement_text(DbKind kind, std::string_view sql, const std::vector<ParameterValue>& values) {
  const bool backslash = kind == DbKind::Mysql || kind == DbKind::Clickhouse;
  std::string out;
  out.reserve(sql.size());
  std::size_t pos = 0;
  for (const auto& site : sqltext::parameter_sites(session::text_kind(kind), sql)) {
    const ParameterValue* answer = nullptr;
    for (const auto& v : values)
      if (v.first == site.name) {
        answer = &v;
        break;
      }
    if (!answer) continue;
    out.append(sql.substr(pos, site.start - pos));
    pos = site.end;
    if (!answer->second) {
      out.append("NULL");
      continue;
    }
    out.push_back('\'');
    for (char c : *answer->second) {
      if (c == '\'') out.push_back('\'');
      else if (c == '\\' && backslash) out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('\'');
  }
  out.append(sql.substr(pos));
  return out;
}

void register_builtin(Dispatcher& d) {
  d.on_sync("statement_parameters", [](Call& c) -> Answer {
    auto sql = c.arg<std::string>("sql");
    if (!sql) return Answer::refused(sql.error());
    // The kind is optional: a caller that names none is read as asking of SQL.
    if (const Json* kind = arg_value(c.args(), "kind"); kind && !kind->is_null()) {
      auto k = read_db_kind(*kind);
      if (!k) return Answer::refused(invalid_args("kind", c.command(), k.error()));
      return Answer::ok(to_json(statement_parameter_names(*k, *sql)));
    }
    return Answer::ok(to_json(find_statement_parameters(*sql)));
  });
  d.on_sync("bind_statement", [](Call& c) -> Answer {
    auto kind = c.arg<DbKind>("kind");
    if (!kind) return Answer::refused(kind.error());
    auto sql = c.arg<std::string>("sql");
    if (!sql) return Answer::refused(sql.error());
    const Json* raw = arg_value(c.args(), "values");
    if (!raw) return Answer::refused(missing_key("values", c.command()));
    auto values = read_parameter_values(*raw);
    if (!values) return Answer::refused(invalid_args("values", c.command(), values.error()));
    return Answer::ok(Json(bind_statement_text(*kind, *sql, *values)));
  });
  d.on_sync("default_settings", [](Call&) -> Answer { return Answer::ok(settings_to_json(make_default_settings())); });
  d.on_sync("compose_filter", [](Call& c) -> Answer {
    const Json* kind = arg_value(c.args(), "kind");
    if (!kind) return Answer::refused(missing_key("kind", c.command()));
    auto k = read_db_kind(*kind);
    if (!k) return Answer::refused(invalid_args("kind", c.command(), k.error()));
    const Json* rules = arg_value(c.args(), "rules");
    if (!rules) return Answer::refused(missing_key("rules", c.command()));
    auto r = read_filter_rules(*rules);
    if (!r) return Answer::refused(invalid_args("rules", c.command(), r.error()));
    return Answer::ok(Json(compose_filter_condition(*k, *r)));
  });
}

void register_app_info(Dispatcher& d, AppInfo info) {
  d.on_sync("app_info", [info = std::move(info)](Call&) -> Answer { return Answer::ok(to_json(info)); });
}

}  // namespace qv::commands
