// Query plans read with EXPLAIN QUERY PLAN, and the plan tree their rows
// make.
#include "connection.h"
#include "qv/driver/refusal.h"
#include "messages.h"

namespace qv::driver::sqlite {

namespace {
// Unicode white space at the front of `s`, in bytes (ASCII and the common
// multi-byte spaces).
std::size_t space_len(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view wide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : wide)
    if (s.substr(0, w.size()) == w) return w.size();
  return 0;
}
}  // namespace

std::optional<std::string> plan_object(std::string_view detail) {
  std::string_view rest;
  if (detail.size() > 4 && detail.substr(0, 5) == "SCAN ") rest = detail.substr(5);
  else if (detail.substr(0, 7) == "SEARCH ") rest = detail.substr(7);
  else return std::nullopt;
  while (std::size_t k = space_len(rest)) rest.remove_prefix(k);
  std::size_t end = 0;
  while (end < rest.size() && space_len(rest.substr(end)) == 0) ++end;
  if (end == 0) return std::nullopt;
  return std::string(rest.substr(0, end));
}

namespace {
PlanNode plan_node(const std::vector<PlanRow>& rows, std::size_t at, int depth) {
  PlanNode n;
  n.label = rows[at].detail;
  n.object = plan_object(rows[at].detail);
  // Parents are always earlier rows, so the depth is bounded by the rows;
  // the guard only keeps a malformed list from recursing forever.
  if (depth > 10000) return n;
  for (std::size_t k = 0; k < rows.size(); ++k)
    if (k != at && rows[k].parent == rows[at].id) n.children.push_back(plan_node(rows, k, depth + 1));
  return n;
}
}  // namespace

PlanNode build_plan(const std::vector<PlanRow>& rows) {
  std::vector<PlanNode> top;
  for (std::size_t k = 0; k < rows.size(); ++k)
    if (rows[k].parent == 0) top.push_back(plan_node(rows, k, 0));
  if (top.size() == 1) return std::move(top.front());
  PlanNode root;
  root.label = "query plan";
  root.children = std::move(top);
  return root;
}

Answer<QueryPlan> SqliteConnection::explain(std::string sql, bool analyse) {
  if (analyse) co_return err(refuse(phrase::kAnalysedQueryPlan));
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  sqlite3* db = h_->db();
  auto prepared = prepare(db, "explain query plan " + sql, true);
  if (!prepared) co_return err(app_error(prepared.error()));
  if (!*prepared) co_return QueryPlan{build_plan({}), false};
  if (int n = sqlite3_bind_parameter_count(prepared->get()); n != 0)
    co_return err(AppError::query(std::string(msg::kWrongNumberParametersPassed) + std::to_string(n)));
  std::vector<PlanRow> rows;
  for (;;) {
    int rc = sqlite3_step(prepared->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) co_return err(app_error(failure_of(db, rc, true)));
    rows.push_back(PlanRow{int_at(prepared->get(), 0), int_at(prepared->get(), 1), text_at(prepared->get(), 3)});
  }
  co_return QueryPlan{build_plan(rows), false};
}

}  // namespace qv::driver::sqlite
