// Dump plans: each table's create statement and the select that reads its
// rows, binary values as their hexadecimal digits.
#include "catalog_rows.h"
#include "connection.h"
#include "messages.h"
#include "qv/driver/refusal.h"

namespace qv::driver::mysql {

namespace {

// The sql_mode the file's statements are read in, and the one the rows of a
// table holding an ENUM's error value go in.
constexpr std::string_view kStrictMode = "STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO";
constexpr std::string_view kLenientMode = "NO_AUTO_VALUE_ON_ZERO";

// A condition that a catalogue column holds exactly this name. The
// catalogue compares names without regard to case, while the server keeps
// tables (and databases) apart by case: `Mixed` would take `mixed`'s
// columns too.
std::string named(std::string_view column, std::string_view name) {
  return "cast(" + std::string(column) + " as binary) = cast(" + text_literal(name) + " as binary)";
}

// SHOW CREATE writes in the session's sql_mode: under ANSI_QUOTES (or ANSI)
// every name comes in double quotes, which the file's own mode reads as
// texts, and under ORACLE or NO_TABLE_OPTIONS the table comes without its
// engine and character set. It is asked under no mode at all, and the
// session's own mode is put back whatever the answer.
client::Io<client::TextRows> show_create(client::Connection& c, const std::string& sql) {
  auto mode = co_await c.query_all("select @@session.sql_mode");
  if (!mode) co_return err(std::move(mode.error()));
  std::string own = mode->rows.empty() ? std::string() : cell_text(mode->rows.front(), 0);
  if (own.empty()) co_return co_await c.query_all(sql);
  if (auto plain = co_await c.execute("set sql_mode = ''"); !plain) co_return err(std::move(plain.error()));
  auto shown = co_await c.query_all(sql);
  auto back = co_await c.execute("set sql_mode = " + text_literal(own));
  if (!shown) co_return shown;
  if (!back) co_return err(std::move(back.error()));
  co_return shown;
}

}  // namespace

std::string dump_select(const std::vector<std::string>& names, const std::vector<ValueClass>& classes,
                        std::string_view qualified, const std::vector<std::string>& data_types) {
  // Each expression is named after its column: a row comparison matches
  // two sides' columns by the names the rows come under.
  std::vector<std::string> items;
  std::string marker;
  std::size_t n = std::min(names.size(), classes.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string q = backtick_name(names[i]);
    if (classes[i] == ValueClass::Binary) {
      // The leading \x as character codes: a session that reads no
      // backslash escapes would take the literal's doubled backslash as two.
      // A NULL stays NULL even where the session's mode (ORACLE) joins it
      // into a text as if it were empty.
      items.push_back("if(" + q + " is null, null, concat(char(92, 120 using utf8mb4), hex(cast(" + q +
                      " as binary)))) as " + q);
      marker += 'b';
    } else if (i < data_types.size() && (data_types[i] == "timestamp" || data_types[i] == "TIMESTAMP")) {
      // A TIMESTAMP prints in the session's zone, and a restore or a copy
      // reads it in another one. Its seconds since 1970 are the stored value
      // itself, so they give the moment in UTC exactly, the hour a clock
      // goes back twice included; the zero moment stays the zero moment.
      items.push_back("if(" + q + " = 0, " + q + ", date_add(timestamp'1970-01-01 00:00:00', interval unix_timestamp(" +
                      q + ") second)) as " + q);
      marker += 'z';
    } else if (i < data_types.size() && (data_types[i] == "float" || data_types[i] == "FLOAT")) {
      // The server prints a FLOAT with six digits (16777216 as 16777200);
      // as a double it prints every digit the value holds, which a FLOAT
      // column reads back as the very same value.
      items.push_back(q + " * 1e0 as " + q);
      marker += 'e';
    } else {
      items.push_back(q);
      marker += 'e';
    }
  }
  items.push_back(text_literal(marker));
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) list += (i ? ", " : "") + items[i];
  return "select " + list + " from " + std::string(qualified);
}

Answer<DumpPlan> MysqlConnection::dump_plan(ObjectPath node) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto& c = held->c();
  const auto& seg = node.value;
  std::vector<std::string> tables;
  if (seg.size() == 3) {
    tables.push_back(seg[2]);
  } else if (seg.size() == 1) {
    auto got =
        co_await c.query_all("select table_name from information_schema.tables where " + named("table_schema", seg[0]) +
                             " and table_type in ('BASE TABLE', 'SYSTEM VERSIONED') order by table_name");
    if (!got) co_return err(to_app_error(got.error()));
    for (const auto& row : got->rows) tables.push_back(cell_text(row, 0));
  } else {
    co_return err(
        AppError::internal(std::string(msg::kDumpNeedsTableSchema) + std::to_string(seg.size()) + " is neither"));
  }
  // A table with system versioning is a table of rows like any other
  // (the server lists it apart from the base tables); its rows as they
  // stand now are dumped, and a restore starts its history afresh.
  const std::string& s = seg[0];
  DumpPlan plan;
  for (const auto& t : tables) {
    auto cols = co_await c.query_all(
        "select c.column_name, c.data_type from information_schema.columns c join information_schema.tables t on "
        "cast(t.table_schema as binary) = cast(c.table_schema as binary) and cast(t.table_name as binary) = "
        "cast(c.table_name as binary) where " +
        named("c.table_schema", s) + " and " + named("c.table_name", t) +
        " and t.table_type in ('BASE TABLE', 'SYSTEM VERSIONED') and coalesce(c.generation_expression, '') = '' "
        "order by c.ordinal_position");
    if (!cols) co_return err(to_app_error(cols.error()));
    if (cols->rows.empty()) {
      auto any =
          co_await c.query_all("select 1 from information_schema.tables where " + named("table_schema", s) + " and " +
                               named("table_name", t) + " and table_type in ('BASE TABLE', 'SYSTEM VERSIONED')");
      if (!any) co_return err(to_app_error(any.error()));
      co_return err(AppError::internal(any->rows.empty() ? "there is no table of that name here"
                                                         : "that object has no column a dump could write"));
    }
    std::vector<std::string> names, data_types;
    for (const auto& row : cols->rows) {
      names.push_back(cell_text(row, 0));
      data_types.push_back(cell_text(row, 1));
    }
    std::string qualified = backtick_path(s, t);
    std::string probe;
    for (std::size_t i = 0; i < names.size(); ++i) probe += (i ? ", " : "") + backtick_name(names[i]);
    auto described = co_await c.describe("select " + probe + " from " + qualified);
    if (!described) co_return err(to_app_error(described.error()));
    std::vector<ValueClass> classes;
    for (const auto& col : *described) classes.push_back(column_value_class(col.type, col.charset));
    auto create = co_await show_create(c, "show create table " + qualified);
    if (!create) co_return err(to_app_error(create.error()));
    if (create->rows.empty()) co_return err(AppError::internal(std::string(msg::kServerWouldNotSay)));
    DumpRelation r;
    r.path = path_of({s, "tables", t});
    r.relation = qualified;
    r.create_sql = cell_text(create->rows.front(), 1);
    r.name = backtick_name(t);
    for (std::size_t i = 0; i < std::min(names.size(), classes.size()); ++i)
      r.columns.push_back(backtick_name(names[i]));
    r.qualified = qualified;
    r.select = dump_select(names, classes, qualified, data_types);
    r.row_form = kMarkerColumn;
    // An ENUM holds '' (its index 0) where a value outside its members went
    // in under a lenient mode, and the file's strict mode refuses that ''
    // and stops there. The rows of a table holding one go in leniently, as
    // they went into the source, and the strict mode comes back after them.
    std::string error_values;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (data_types[i] == "enum" || data_types[i] == "ENUM")
        error_values += (error_values.empty() ? "" : " or ") + backtick_name(names[i]) + " + 0 = 0";
    if (!error_values.empty()) {
      auto held = co_await c.query_all("select 1 from " + qualified + " where " + error_values + " limit 1");
      if (!held) co_return err(to_app_error(held.error()));
      if (!held->rows.empty()) {
        r.before_create = {"set sql_mode = " + text_literal(kLenientMode)};
        r.after_rows = {"set sql_mode = " + text_literal(kStrictMode)};
      }
    }
    plan.relations.push_back(std::move(r));
  }
  if (plan.relations.empty()) co_return err(AppError::internal(std::string(msg::kThereNoTableHere)));
  // A default numbering rows from a sequence of the same database names it
  // with that database, which would have the restored table go on taking
  // numbers from the source; the file makes the sequence where the tables
  // go, numbering on past every number the source has handed out, and the
  // defaults name it so.
  auto sequences = co_await c.query_all("select table_name from information_schema.tables where " +
                                        named("table_schema", s) + " and table_type = 'SEQUENCE' order by table_name");
  if (!sequences) co_return err(to_app_error(sequences.error()));
  std::vector<std::string> made_sequences;
  for (const auto& row : sequences->rows) {
    std::string name = cell_text(row, 0);
    std::string named = "nextval(" + backtick_path(s, name) + ")";
    bool used = seg.size() == 1;
    for (auto& rel : plan.relations)
      for (auto at = rel.create_sql.find(named); at != std::string::npos; at = rel.create_sql.find(named, at)) {
        rel.create_sql.replace(at, named.size(), "nextval(" + backtick_name(name) + ")");
        used = true;
      }
    if (!used) continue;
    auto create = co_await show_create(c, "show create sequence " + backtick_path(s, name));
    if (!create) co_return err(to_app_error(create.error()));
    auto next = co_await c.query_all("select next_not_cached_value from " + backtick_path(s, name));
    if (!next) co_return err(to_app_error(next.error()));
    if (create->rows.empty() || next->rows.empty())
      co_return err(AppError::internal(std::string(msg::kServerWouldNotSay)));
    made_sequences.push_back(cell_text(create->rows.front(), 1));
    made_sequences.push_back("do setval(" + backtick_name(name) + ", " + cell_text(next->rows.front(), 0) + ", 0)");
  }
  // The file is UTF-8 through and through; a client that reads it in
  // another character set refuses or mangles every character past it. Its
  // TIMESTAMPs are written in UTC, and read so. Its literals are read in
  // one mode whatever the restoring server's own: backslashes as escapes
  // (under NO_BACKSLASH_ESCAPES each one would come back doubled), a 0 in
  // an AUTO_INCREMENT column as the 0 it was (not the next number), and
  // strictly, so that a value the column would change stops the file
  // rather than going in changed; zero dates, which the file's rows hold
  // where the source did, are not refused.
  plan.setup = {"set names utf8mb4", "set time_zone = '+00:00'", "set sql_mode = " + text_literal(kStrictMode)};
  // A foreign key is made with its table, and the tables come in the order
  // of their names: a table pointing at one made later, a row pointing at a
  // later row of its table, or a key to a table outside the dump would stop
  // the file. The keys are checked by the rows that come after the restore.
  std::string keyed = "select 1 from information_schema.referential_constraints where " + named("constraint_schema", s);
  if (seg.size() == 3) keyed += " and " + named("table_name", seg[2]);
  auto keys = co_await c.query_all(keyed + " limit 1");
  if (!keys) co_return err(to_app_error(keys.error()));
  if (!keys->rows.empty()) plan.setup.push_back("set foreign_key_checks = 0");
  plan.setup.insert(plan.setup.end(), made_sequences.begin(), made_sequences.end());
  co_return plan;
}

}  // namespace qv::driver::mysql
