// The driver's pure pieces: error wording, the connect string, the
// transaction word rule, type names and value texts, and the statement
// texts of the catalogue, sessions, usages, plans and loads with the
// readers of their rows.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qv/core/json.h"
#include "qv/core/text_util.h"
#include "qv/driver-oracle/oracle.h"
#include "qv/http/client.h"
#include "qv/driver/hex_text.h"
#include "qv/driver-oracle/messages.h"
#include "qv/driver/session_address.h"

namespace qv::driver::oracle {

// ---- errors ---------------------------------------------------------------------------

AppError client_error_to_app_error(const ClientError& e) {
  if (e.kind == ClientError::Kind::Binding) return AppError::query(http::strip_url_credentials(e.message));
  if (e.kind == ClientError::Kind::Oracle) {
    if (e.code == 1013) return AppError::cancelled();
    if (e.code == 604 && e.message.find("ORA-01013") != std::string::npos) return AppError::cancelled();
  }
  std::optional<std::uint32_t> position;
  if (e.offset != 0) position = e.offset;
  return AppError::query(http::strip_url_credentials(e.message), std::nullopt, position);
}

AppError connect_failure_to_app_error(const ClientError& e) {
  std::string message;
  switch (e.kind) {
    case ClientError::Kind::Oracle: message = "OCI Error: " + e.message; break;
    case ClientError::Kind::Dpi: message = "DPI Error: " + e.message; break;
    case ClientError::Kind::Binding: message = e.message; break;
  }
  message = http::strip_url_credentials(message);
  if (e.kind != ClientError::Kind::Binding && e.code == 1017) return AppError::password_needed(std::move(message));
  if (e.kind == ClientError::Kind::Dpi && e.code == 1047) return AppError::connection(std::move(message), false);
  return AppError::connection(std::move(message), true);
}

AppError task_failure(std::string_view name, std::string_view why) {
  return AppError::internal("the " + std::string(name) + " task did not finish: " + std::string(why));
}

std::string easy_connect(std::string_view host, std::uint16_t port, std::string_view database) {
  return "//" + std::string(host) + ":" + std::to_string(port) + "/" + std::string(database);
}

// ---- the transaction word rule ---------------------------------------------------------------

namespace {

// The first `most` words of the text, split at Unicode white space.
std::vector<std::string> first_words(std::string_view s, std::size_t most) {
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  while (i < s.size() && words.size() < most) {
    std::size_t at = i;
    char32_t c = text::next_scalar(s, i);
    if (text::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
      continue;
    }
    word.append(s.substr(at, i - at));
  }
  if (!word.empty() && words.size() < most) words.push_back(std::move(word));
  for (auto& w : words)
    for (auto& ch : w) ch = text::ascii_lower(ch);
  return words;
}

}  // namespace

WordEffect transaction_words(std::string_view sql) {
  auto words = first_words(sql, 2);
  std::string_view first = words.empty() ? std::string_view() : std::string_view(words[0]);
  std::string_view second = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
  if (first == "commit") return {WordEffect::Flag::Cleared, false};
  if (first == "rollback" && second != "to") return {WordEffect::Flag::Cleared, false};
  if (first == "set" && second == "transaction") return {WordEffect::Flag::Set, false};
  return {WordEffect::Flag::Unchanged, true};
}

// ---- type names and classes -----------------------------------------------------------------

std::string type_name_of(const ColumnInfo& c) {
  auto n = [](auto v) { return std::to_string(v); };
  int p = c.precision, s = c.scale, f = c.fs_precision;
  switch (c.type) {
    case OracleType::Varchar2: return "VARCHAR2(" + n(c.length) + ")";
    case OracleType::NVarchar2: return "NVARCHAR2(" + n(c.length) + ")";
    case OracleType::Char: return "CHAR(" + n(c.length) + ")";
    case OracleType::NChar: return "NCHAR(" + n(c.length) + ")";
    case OracleType::Rowid: return "ROWID";
    case OracleType::Raw: return "RAW(" + n(c.length) + ")";
    case OracleType::BinaryFloat: return "BINARY_FLOAT";
    case OracleType::BinaryDouble: return "BINARY_DOUBLE";
    case OracleType::Number:
      if (p == 0) return "NUMBER";
      if (s != 0) return "NUMBER(" + n(p) + "," + n(s) + ")";
      return "NUMBER(" + n(p) + ")";
    case OracleType::Float: return p == 126 ? "FLOAT" : "FLOAT(" + n(p) + ")";
    case OracleType::Date: return "DATE";
    case OracleType::Timestamp: return f == 6 ? "TIMESTAMP" : "TIMESTAMP(" + n(f) + ")";
    case OracleType::TimestampTz: return f == 6 ? "TIMESTAMP WITH TIME ZONE" : "TIMESTAMP(" + n(f) + ") WITH TIME ZONE";
    case OracleType::TimestampLtz:
      return f == 6 ? "TIMESTAMP WITH LOCAL TIME ZONE" : "TIMESTAMP(" + n(f) + ") WITH LOCAL TIME ZONE";
    case OracleType::IntervalDs:
      return p == 2 && f == 6 ? "INTERVAL DAY TO SECOND" : "INTERVAL DAY(" + n(p) + ") TO SECOND(" + n(f) + ")";
    case OracleType::IntervalYm: return p == 2 ? "INTERVAL YEAR TO MONTH" : "INTERVAL YEAR(" + n(p) + ") TO MONTH";
    case OracleType::Clob: return "CLOB";
    case OracleType::NClob: return "NCLOB";
    case OracleType::Blob: return "BLOB";
    case OracleType::Bfile: return "BFILE";
    case OracleType::RefCursor: return "REF CURSOR";
    case OracleType::Boolean: return "BOOLEAN";
    case OracleType::Object: return c.object_schema + "." + c.object_name;
    case OracleType::Long: return "LONG";
    case OracleType::LongRaw: return "LONG RAW";
    case OracleType::Json: return "JSON";
    case OracleType::Xml: return "XML";
    case OracleType::Int64: return "INT64 used internally";
    case OracleType::Uint64: return "UINT64 used internally";
  }
  return "UNKNOWN";
}

ValueClass class_of(OracleType t) {
  switch (t) {
    case OracleType::BinaryFloat:
    case OracleType::BinaryDouble:
    case OracleType::Number:
    case OracleType::Float:
    case OracleType::Int64:
    case OracleType::Uint64: return ValueClass::Number;
    case OracleType::Date:
    case OracleType::Timestamp:
    case OracleType::TimestampTz:
    case OracleType::TimestampLtz:
    case OracleType::IntervalDs:
    case OracleType::IntervalYm: return ValueClass::Temporal;
    case OracleType::Raw:
    case OracleType::Blob:
    case OracleType::Bfile:
    case OracleType::LongRaw: return ValueClass::Binary;
    case OracleType::RefCursor:
    case OracleType::Object: return ValueClass::Other;
    case OracleType::Boolean: return ValueClass::Boolean;
    case OracleType::Json: return ValueClass::Json;
    default: return ValueClass::Text;
  }
}

// ---- value texts ---------------------------------------------------------------------------------

std::string hex_upper(std::string_view bytes) { return hex_text(bytes, HexCase::Upper); }

namespace {

template <class F>
std::string shortest_fixed(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string pad(std::int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width - static_cast<int>(s.size())), '0');
  return s;
}

// The first `digits` of nine nanosecond digits, without rounding.
std::string fraction(std::int64_t nanos, int digits) {
  std::int64_t div = 1;
  for (int i = digits; i < 9; ++i) div *= 10;
  return pad(nanos / div, digits);
}

std::string date_part(const Timestamp& t) {
  return std::to_string(t.year) + "-" + pad(t.month, 2) + "-" + pad(t.day, 2) + " " + pad(t.hour, 2) + ":" +
         pad(t.minute, 2) + ":" + pad(t.second, 2);
}

ClientError conversion(std::string what) { return ClientError::binding(std::move(what)); }

ClientResult<std::string> interval_ds_text(const ColumnInfo& c, const IntervalDs& v) {
  int l = c.precision, f = c.fs_precision;
  if (l < 0 || l > 9 || f > 9) return err(conversion("an interval's precision is out of range"));
  bool neg = v.days < 0 || v.hours < 0 || v.minutes < 0 || v.seconds < 0 || v.nanos < 0;
  bool pos = v.days > 0 || v.hours > 0 || v.minutes > 0 || v.seconds > 0 || v.nanos > 0;
  auto abs64 = [](std::int32_t x) { return std::llabs(static_cast<long long>(x)); };
  if ((neg && pos) || abs64(v.hours) > 23 || abs64(v.minutes) > 59 || abs64(v.seconds) > 59 ||
      abs64(v.nanos) > 999999999)
    return err(conversion("an interval value is out of range"));
  std::string s = neg ? "-" : "+";
  s += l >= 2 ? pad(abs64(v.days), l) : std::to_string(abs64(v.days));
  s += " " + pad(abs64(v.hours), 2) + ":" + pad(abs64(v.minutes), 2) + ":" + pad(abs64(v.seconds), 2);
  if (f >= 1) s += "." + fraction(abs64(v.nanos), f);
  return s;
}

ClientResult<std::string> interval_ym_text(const ColumnInfo& c, const IntervalYm& v) {
  int l = c.precision;
  if (l < 0 || l > 9) return err(conversion("an interval's precision is out of range"));
  bool neg = v.years < 0 || v.months < 0;
  bool pos = v.years > 0 || v.months > 0;
  auto abs64 = [](std::int32_t x) { return std::llabs(static_cast<long long>(x)); };
  if ((neg && pos) || abs64(v.months) > 11) return err(conversion("an interval value is out of range"));
  std::string s = neg ? "-" : "+";
  s += l >= 2 ? pad(abs64(v.years), l) : std::to_string(abs64(v.years));
  return s + "-" + pad(abs64(v.months), 2);
}

}  // namespace

std::string double_text(double v) { return shortest_fixed(v); }
std::string float_text(float v) { return shortest_fixed(v); }

ClientResult<std::string> value_text(const ColumnInfo& c, const Value& v) {
  const auto* bytes = std::get_if<Value::Bytes>(&v.value);
  switch (c.type) {
    case OracleType::Varchar2:
    case OracleType::NVarchar2:
    case OracleType::Char:
    case OracleType::NChar:
    case OracleType::Long:
    case OracleType::Clob:
    case OracleType::NClob:
      if (bytes) return repair_utf8(bytes->bytes);
      break;
    case OracleType::Number:
    case OracleType::Float:
    case OracleType::Rowid:
      if (bytes) return bytes->bytes;
      break;
    case OracleType::Raw:
    case OracleType::LongRaw:
    case OracleType::Blob:
      if (bytes) return hex_upper(bytes->bytes);
      break;
    case OracleType::Date:
      if (auto* t = std::get_if<Timestamp>(&v.value)) return date_part(*t);
      break;
    case OracleType::Timestamp:
    case OracleType::TimestampTz:
    case OracleType::TimestampLtz:
      if (auto* t = std::get_if<Timestamp>(&v.value)) {
        std::string s = date_part(*t);
        int f = std::min<int>(c.fs_precision, 9);
        if (f > 0) s += "." + fraction(t->nanos, f);
        if (c.type != OracleType::Timestamp) {
          bool neg = t->tz_hours < 0 || t->tz_minutes < 0;
          s += std::string(" ") + (neg ? "-" : "+") + pad(std::abs(t->tz_hours), 2) + ":" +
               pad(std::abs(t->tz_minutes), 2);
        }
        return s;
      }
      break;
    case OracleType::IntervalDs:
      if (auto* i = std::get_if<IntervalDs>(&v.value)) return interval_ds_text(c, *i);
      break;
    case OracleType::IntervalYm:
      if (auto* i = std::get_if<IntervalYm>(&v.value)) return interval_ym_text(c, *i);
      break;
    default: break;
  }
  // The forms of the remaining types follow the native value the library gave.
  if (bytes) return repair_utf8(bytes->bytes);
  if (auto* d = std::get_if<double>(&v.value)) return double_text(*d);
  if (auto* f = std::get_if<float>(&v.value)) return float_text(*f);
  if (auto* i = std::get_if<std::int64_t>(&v.value)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v.value)) return std::to_string(*u);
  if (auto* b = std::get_if<bool>(&v.value)) return std::string(*b ? "true" : "false");
  if (auto* t = std::get_if<Timestamp>(&v.value)) return date_part(*t);
  return err(conversion("a value of type " + type_name_of(c) + " cannot be read as text"));
}

// ---- numbers and white space ---------------------------------------------------------------------

namespace {
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    T d = static_cast<T>(ch - '0');
    if (v > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}
}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

std::string_view trim_unicode_space(std::string_view s) { return text::trim_white_space(s); }

// ---- quoting and the tree ---------------------------------------------------------------------------

namespace {
std::string doubled(std::string_view s, char q) {
  std::string out(1, q);
  for (char c : s) {
    out.push_back(c);
    if (c == q) out.push_back(c);
  }
  out.push_back(q);
  return out;
}
const std::optional<std::string>* cell(const CatalogueRow& row, std::size_t i) {
  return i < row.size() ? &row[i] : nullptr;
}
std::optional<std::string> cell_text(const CatalogueRow& row, std::size_t i) {
  auto* c = cell(row, i);
  return c ? *c : std::nullopt;
}
}  // namespace

std::string text_literal(std::string_view text) { return doubled(text, '\''); }
std::string quoted_name(std::string_view name) { return doubled(name, '"'); }
std::string qualified_pair(std::string_view schema, std::string_view name) {
  return quoted_name(schema) + "." + quoted_name(name);
}

ObjectPath two_part_path(std::string_view first, std::string_view second) {
  return ObjectPath{{std::string(first), std::string(second)}};
}

std::string column_type_sql(std::string_view prefix) {
  std::string P(prefix);
  return "case when " + P + "data_type = 'NUMBER' and " + P + "data_precision is not null and nvl(" + P +
         "data_scale, 0) = 0 then 'NUMBER(' || " + P + "data_precision || ')' when " + P + "data_type = 'NUMBER' and " +
         P + "data_precision is not null then 'NUMBER(' || " + P + "data_precision || ',' || " + P +
         "data_scale || ')' when " + P + "data_type = 'NUMBER' and " + P + "data_scale = 0 then 'NUMBER(*,0)' when " +
         P + "data_type = 'FLOAT' and " + P + "data_precision is not null then 'FLOAT(' || " + P +
         "data_precision || ')' when " + P + "data_type in ('VARCHAR2', 'CHAR') then " + P + "data_type || '(' || " +
         P + "char_length || case when " + P + "char_used = 'C' then ' CHAR' end || ')' when " + P +
         "data_type in ('NVARCHAR2', 'NCHAR') then " + P + "data_type || '(' || " + P + "char_length || ')' when " + P +
         "data_type in ('RAW', 'UROWID') then " + P + "data_type || '(' || " + P + "data_length || ')' else " + P +
         "data_type end";
}

std::string children_sql(const ObjectPath& path, bool show_system) {
  const auto& p = path.value;
  if (p.empty()) {
    std::string s =
        "select username, case when username = sys_context('USERENV', 'CURRENT_SCHEMA') then 'current' end from "
        "all_users";
    if (!show_system) s += " where oracle_maintained = 'N' or username = sys_context('USERENV', 'CURRENT_SCHEMA')";
    return s + " order by username";
  }
  std::string O = text_literal(p[0]);
  if (p.size() == 1)
    return "select o.object_name, o.object_type, t.num_rows from all_objects o left join all_tables t on t.owner = "
           "o.owner and t.table_name = o.object_name where o.owner = " +
           O + " and o.object_type in ('TABLE','VIEW') order by o.object_name";
  if (p.size() == 2) {
    std::string T = text_literal(p[1]);
    return "select c.column_name, " + column_type_sql("c.") +
           ", c.nullable, case when exists (select 1 from all_constraints p join all_cons_columns k on k.owner = " + O +
           " and k.constraint_name = p.constraint_name where p.owner = " + O + " and p.table_name = " + T +
           " and p.constraint_type = 'P' and k.column_name = c.column_name) then 'key' end from all_tab_columns c "
           "where c.owner = " +
           O + " and c.table_name = " + T + " order by c.column_id";
  }
  return {};
}

std::string search_sql(std::string_view needle, std::uint32_t limit) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<std::int32_t>(needle.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  std::string escaped = "%";
  for (char c : upper) {
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  escaped.push_back('%');
  return "select owner, object_name, object_type from all_objects where object_type in ('TABLE','VIEW') and "
         "upper(object_name) like " +
         text_literal(escaped) + " escape '\\' order by owner, object_name fetch first " + std::to_string(limit) +
         " rows only";
}

std::optional<TreeNode> user_schema_node(const CatalogueRow& row) {
  auto name = cell_text(row, 0);
  if (!name) return std::nullopt;
  TreeNode n;
  n.path = ObjectPath{{*name}};
  n.kind = NodeKind::Schema;
  n.name = *name;
  n.qualified = quoted_name(*name);
  n.has_children = true;
  if (cell_text(row, 1)) n.badges.push_back(NodeBadge::DefaultSchema);
  return n;
}

std::optional<TreeNode> relation_node(std::string_view schema, const CatalogueRow& cells) {
  if (cells.empty() || !cells[0] || cells.size() < 2) return std::nullopt;
  TreeNode n;
  n.kind = cells[1] && *cells[1] == "VIEW" ? NodeKind::View : NodeKind::Table;
  n.name = *cells[0];
  n.path = two_part_path(schema, n.name);
  n.qualified = qualified_pair(schema, n.name);
  n.has_children = true;
  if (auto rows = cell_text(cells, 2)) n.approx_rows = parse_u64(*rows);
  return n;
}

std::optional<TreeNode> table_column_node(std::string_view schema, std::string_view table, const CatalogueRow& cells) {
  if (cells.empty() || !cells[0] || cells.size() < 2) return std::nullopt;
  TreeNode n;
  n.kind = NodeKind::Column;
  n.name = *cells[0];
  n.path = ObjectPath{{std::string(schema), std::string(table), n.name}};
  n.qualified = quoted_name(n.name);
  n.detail = cells[1] ? *cells[1] : std::string();
  if (cell_text(cells, 3)) n.badges.push_back(NodeBadge::PrimaryKey);
  if (auto nullable = cell_text(cells, 2); nullable && *nullable == "N") n.badges.push_back(NodeBadge::NotNull);
  return n;
}

// ---- server sessions -------------------------------------------------------------------------------

const std::string_view kSessionListSql =
    "select s.sid, s.username, s.program, s.status, s.last_call_et, q.sql_text,\n"
    "            s.serial#\n"
    "      from v$session s\n"
    "      left join v$sql q on q.sql_id = s.sql_id and q.child_number = s.sql_child_number\n"
    "     where s.type = 'USER'\n"
    "     order by s.last_call_et desc";

Result<std::pair<std::uint32_t, std::uint32_t>, AppError> parse_ending_id(std::string_view text) {
  auto fail = [&] { return unknown_session(text, session_noun::kSession); };
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return err(fail());
  auto sid = parse_u32(trim_unicode_space(text.substr(0, comma)));
  auto serial = parse_u32(trim_unicode_space(text.substr(comma + 1)));
  if (!sid || !serial) return err(fail());
  return std::pair{*sid, *serial};
}

Result<void, AppError> refuse_own_session(std::uint32_t sid, std::string_view own_sid,
                                          const std::vector<std::string>& own_ids) {
  std::string s = std::to_string(sid);
  bool own = s == trim_unicode_space(own_sid);
  for (const auto& id : own_ids) own = own || s == trim_unicode_space(id);
  if (own) return err(AppError::connection(std::string(kOwnSession), false));
  return {};
}

ServerSession session_of_row(const CatalogueRow& row, std::string_view own_sid,
                             const std::vector<std::string>& own_ids) {
  auto present = [&](std::size_t i) -> std::optional<std::string> {
    auto c = cell_text(row, i);
    if (c && c->empty()) return std::nullopt;
    return c;
  };
  ServerSession s;
  s.id = cell_text(row, 0).value_or("");
  s.user = present(1);
  s.application = present(2);
  s.state = present(3);
  if (auto secs = cell_text(row, 4)) s.seconds = parse_u32(*secs);
  s.statement = present(5);
  if (auto serial = present(6)) s.ending_id = s.id + "," + *serial;
  std::string_view id = trim_unicode_space(s.id);
  s.mine = id == trim_unicode_space(own_sid);
  for (const auto& own : own_ids) s.mine = s.mine || id == trim_unicode_space(own);
  return s;
}

// ---- usages ------------------------------------------------------------------------------------------

std::string usages_sql(std::string_view schema, std::string_view relation, const std::optional<std::string>& column) {
  std::string S = text_literal(schema), R = text_literal(relation);
  std::string F = column ? "where found.col = " + text_literal(*column) + " or found.col is null" : std::string();
  auto line = [](int spaces, const std::string& text) {
    return std::string(static_cast<std::size_t>(spaces), ' ') + text;
  };
  std::vector<std::string> lines = {
      line(0, "select kind, owner, nm, tbl, col from ("),
      line(12, "select d.type as kind, d.owner as owner, d.name as nm,"),
      line(19, "cast(null as varchar2(128)) as tbl, cast(null as varchar2(128)) as col"),
      line(14, "from all_dependencies d"),
      line(13, "where d.referenced_owner = " + S + " and d.referenced_name = " + R),
      line(15, "and d.referenced_type in ('TABLE', 'VIEW')"),
      line(12, "union all"),
      line(12, "select 'CONSTRAINT', c.owner, c.constraint_name, c.table_name, cc.column_name"),
      line(14, "from all_constraints c"),
      line(14, "join all_constraints p"),
      line(16, "on p.owner = c.r_owner and p.constraint_name = c.r_constraint_name"),
      line(14, "join all_cons_columns cc"),
      line(16, "on cc.owner = p.owner and cc.constraint_name = p.constraint_name"),
      line(13, "where c.constraint_type = 'R' and p.owner = " + S + " and p.table_name = " + R),
      line(8, ") found"),
      line(8, F),
      line(8, "order by kind, owner, nm, col"),
  };
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

Usage usage_of_row(const CatalogueRow& row) {
  auto kind = cell_text(row, 0);
  Usage u;
  if (kind == "VIEW") u.kind = NodeKind::View;
  else if (kind == "PROCEDURE") u.kind = NodeKind::Procedure;
  else if (kind == "CONSTRAINT") u.kind = NodeKind::Constraint;
  else if (kind == "MATERIALIZED VIEW") u.kind = NodeKind::MaterializedView;
  else u.kind = NodeKind::Function;
  std::string owner = cell_text(row, 1).value_or("");
  u.name = cell_text(row, 2).value_or("");
  u.path = two_part_path(owner, kind == "CONSTRAINT" ? cell_text(row, 3).value_or("") : u.name);
  u.column = cell_text(row, 4);
  return u;
}

// ---- plans ----------------------------------------------------------------------------------------------

std::string plan_explain_sql(std::string_view sql) {
  return "explain plan set statement_id = 'quorvantel' for " + std::string(sql);
}

namespace {

std::optional<double> plan_cost(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// `on_path` holds the rows above this one, so that rows naming each other
// as parents cannot send the reading round for ever.
PlanNode plan_node(const CatalogueRow& row, const std::vector<CatalogueRow>& rows,
                   std::vector<const CatalogueRow*>& on_path) {
  PlanNode n;
  auto operation = cell_text(row, 2);
  auto options = cell_text(row, 3);
  n.label = operation.value_or("UNKNOWN");
  if (options && !options->empty()) n.label += " " + *options;
  n.object = cell_text(row, 4);
  n.cost = plan_cost(cell_text(row, 7));
  n.rows = cell_text(row, 5);
  auto id = cell_text(row, 0);
  if (!id) return n;
  on_path.push_back(&row);
  for (const auto& r : rows) {
    if (r.size() < 2 || !r[1] || *r[1] != *id) continue;
    if (std::find(on_path.begin(), on_path.end(), &r) != on_path.end()) continue;
    n.children.push_back(plan_node(r, rows, on_path));
  }
  on_path.pop_back();
  return n;
}

}  // namespace

PlanNode plan_node_from_rows(const CatalogueRow& row, const std::vector<CatalogueRow>& rows) {
  std::vector<const CatalogueRow*> on_path;
  return plan_node(row, rows, on_path);
}

Result<QueryPlan, AppError> plan_of_rows(const std::vector<CatalogueRow>& rows) {
  for (const auto& r : rows) {
    if (r.size() < 2 || !r[1]) return QueryPlan{plan_node_from_rows(r, rows), false};
  }
  return err(AppError::internal(std::string(kServerPlannedStatementReturned)));
}

std::optional<PlanEstimate> estimate_of_rows(const std::vector<CatalogueRow>& rows) {
  if (rows.empty() || rows[0].size() < 7) return std::nullopt;
  auto card = rows[0][5] ? parse_u64(*rows[0][5]) : std::nullopt;
  auto bytes = rows[0][6] ? parse_u64(*rows[0][6]) : std::nullopt;
  if (!card || !bytes || *card == 0) return std::nullopt;
  return PlanEstimate{*card, *bytes / *card};
}

// ---- load -------------------------------------------------------------------------------------------------

std::string insert_sql(std::string_view schema, std::string_view table, const std::vector<std::string>& columns) {
  std::string names, marks;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      names += ", ";
      marks += ", ";
    }
    names += quoted_name(columns[i]);
    marks += ":" + std::to_string(i + 1);
  }
  return "insert into " + qualified_pair(schema, table) + " (" + names + ") values (" + marks + ")";
}

std::vector<std::uint32_t> bind_widths(const std::vector<Row>& rows, std::size_t columns) {
  std::vector<std::uint32_t> widths(columns, 1);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < columns && c < row.size(); ++c)
      if (row[c])
        widths[c] = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(widths[c], std::min<std::uint64_t>(row[c]->size(), 4294967295u)));
  return widths;
}

}  // namespace qv::driver::oracle
