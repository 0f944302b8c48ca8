// Plans and estimates from the server's XML showplan. The plan setting is a
// property of the server session, switched on and off by batches of their
// own around the statement; the whole exchange runs as a task that keeps the
// connection's lock, so that a caller who stops waiting still leaves the
// setting switched off and the next statement runs instead of answering a plan.
#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "connection.h"
#include "qv/runtime/reply.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::mssql {

namespace {

std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_relop(const pugi::xml_node& n) { return n.type() == pugi::node_element && local_name(n) == "RelOp"; }

std::optional<double> read_double(const pugi::xml_node& n, const char* attribute) {
  auto a = n.attribute(attribute);
  if (!a) return std::nullopt;
  std::string_view text = a.value();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The elements below `op` whose nearest enclosing RelOp is `op`, in document
// order: walks down without entering nested RelOps.
template <class F>
void own_elements(const pugi::xml_node& op, F&& visit) {
  for (pugi::xml_node c = op.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    visit(c);
    if (!is_relop(c)) own_elements(c, visit);
  }
}

std::string whole_text(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::to_string(v);
}

// An analysed plan's rows are the run-time counters' only: an operator the
// server kept no counters for, or one that never ran (no executions), has
// none rather than the estimate.
PlanNode node_of(const pugi::xml_node& op, bool analysed) {
  PlanNode n;
  auto label = op.attribute("PhysicalOp");
  n.label = label ? label.value() : "operator";
  n.cost = read_double(op, "EstimatedTotalSubtreeCost");
  bool object_seen = false;
  std::optional<double> actual_rows;
  std::optional<double> executions;
  std::optional<double> elapsed;
  own_elements(op, [&](const pugi::xml_node& e) {
    std::string_view name = local_name(e);
    if (name == "RelOp") {
      n.children.push_back(node_of(e, analysed));
    } else if (name == "Object" && !object_seen) {
      object_seen = true;
      if (auto t = e.attribute("Table")) {
        std::string_view s = t.value();
        while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
        n.object = std::string(s);
      }
    } else if (name == "RunTimeCountersPerThread") {
      // The threads of a parallel operator each produce part of the rows and
      // run at the same time.
      if (auto r = read_double(e, "ActualRows")) actual_rows = actual_rows.value_or(0) + *r;
      if (auto x = read_double(e, "ActualExecutions")) executions = executions.value_or(0) + *x;
      if (auto m = read_double(e, "ActualElapsedms")) elapsed = elapsed ? std::max(*elapsed, *m) : *m;
    }
  });
  if (analysed) {
    if (actual_rows && executions != 0.0) n.rows = whole_text(*actual_rows);
  } else if (auto est = read_double(op, "EstimateRows")) {
    n.rows = whole_text(std::round(*est));
  }
  n.millis = elapsed;
  return n;
}

pugi::xml_node first_relop(const pugi::xml_document& doc) {
  return doc.find_node([](const pugi::xml_node& n) { return is_relop(n); });
}

bool load(pugi::xml_document& doc, std::string_view xml) {
  // No document type definitions: pugixml reads none unless asked to.
  return static_cast<bool>(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
}

// The first row whose first cell is text beginning with the showplan root.
std::optional<std::string> find_plan_xml(const std::vector<std::vector<tds::ResultRow>>& sets) {
  for (const auto& set : sets)
    for (const auto& row : set) {
      if (row.cells.empty()) continue;
      const auto& v = row.cells[0];
      std::string_view text;
      if (v.is_null()) continue;
      if (v.kind == tds::ValueKind::String) text = v.get<tds::ValueKind::String>();
      else if (v.kind == tds::ValueKind::Xml) text = v.get<tds::ValueKind::Xml>().data;
      else continue;
      if (text.size() >= 12 && text.starts_with("<ShowPlanXML")) return std::string(text);
    }
  return std::nullopt;
}

using PlanText = Result<std::string, AppError>;

// Switch on, the statement, switch off; the switch-off's error wins.
boost::asio::awaitable<PlanText> plan_xml(tds::TdsClient& client, const std::string& statement, bool analyse) {
  PlanText outcome = err(AppError::internal(std::string(kNoPlan)));
  auto on = co_await run_batch_all_sets(client, analyse ? sql::kStatisticsOn : sql::kShowplanOn);
  if (!on) {
    outcome = err(std::move(on.error()));
  } else {
    auto sets = co_await run_batch_all_sets(client, statement);
    if (!sets) outcome = err(std::move(sets.error()));
    else if (auto xml = find_plan_xml(*sets)) outcome = std::move(*xml);
  }
  auto off = co_await run_batch_all_sets(client, analyse ? sql::kStatisticsOff : sql::kShowplanOff);
  if (!off) co_return err(std::move(off.error()));
  co_return outcome;
}

boost::asio::awaitable<void> plan_task(std::shared_ptr<Link> link, std::string statement, bool analyse,
                                       rt::ReplySender<PlanText> reply) {
  auto held = co_await lock_client(link);
  if (!held) {
    reply.send(err(std::move(held.error())));
    co_return;
  }
  auto out = co_await plan_xml(held->client(), statement, analyse);
  reply.send(std::move(out));
}

// Runs the exchange as a task of its own and waits for it; a caller that
// stops waiting leaves the task to finish the switch-off under the lock.
boost::asio::awaitable<PlanText> run_plan(rt::Runtime& rt, std::shared_ptr<Link> link, std::string statement,
                                          bool analyse) {
  if (link->closed.load()) co_return err(connection_closed());
  auto [sender, receiver] = rt::make_reply<PlanText>();
  rt::spawn(rt, plan_task(std::move(link), std::move(statement), analyse, std::move(sender)));
  auto got = co_await receiver.receive();
  if (!got) co_return err(connection_closed());
  co_return std::move(*got);
}

}  // namespace

std::optional<QueryPlan> plan_of_document(std::string_view xml, bool analysed) {
  pugi::xml_document doc;
  if (!load(doc, xml)) return std::nullopt;
  auto op = first_relop(doc);
  if (!op) return std::nullopt;
  return QueryPlan{node_of(op, analysed), analysed};
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  auto dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  if (!whole.empty() && whole.front() == '+') whole.remove_prefix(1);
  if (whole.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(whole.data(), whole.data() + whole.size(), v);
  if (r.ec != std::errc() || r.ptr != whole.data() + whole.size()) return std::nullopt;
  if (dot != std::string_view::npos && dot + 1 < text.size()) {
    char first = text[dot + 1];
    if (first >= '5' && first <= '9') {
      if (v == UINT64_MAX) return std::nullopt;
      ++v;
    }
  }
  return v;
}

std::optional<PlanEstimate> estimate_of_document(std::string_view xml) {
  pugi::xml_document doc;
  if (!load(doc, xml)) return std::nullopt;
  auto op = first_relop(doc);
  if (!op) return std::nullopt;
  auto rows = parse_count(op.attribute("EstimateRows").value());
  if (!rows) return std::nullopt;
  auto width = parse_count(op.attribute("AvgRowSize").value());
  if (!width) return std::nullopt;
  return PlanEstimate{*rows, *width};
}

Answer<QueryPlan> MssqlConnection::explain(std::string sql, bool analyse) {
  auto xml = co_await run_plan(setup_.rt, link_, std::move(sql), analyse);
  if (!xml) co_return err(std::move(xml.error()));
  auto plan = plan_of_document(*xml, analyse);
  if (!plan) co_return err(AppError::internal(std::string(kNotAPlan)));
  co_return std::move(*plan);
}

Answer<std::optional<PlanEstimate>> MssqlConnection::estimate(std::string sql) {
  if (link_->closed.load()) co_return err(connection_closed());
  auto [sender, receiver] = rt::make_reply<Result<std::optional<PlanEstimate>, AppError>>();
  // Only the switch-off's failure is an error of the estimate: the task
  // tells it apart from the statement's own.
  auto task = [](std::shared_ptr<Link> link, std::string statement,
                 rt::ReplySender<Result<std::optional<PlanEstimate>, AppError>> reply) -> boost::asio::awaitable<void> {
    auto held = co_await lock_client(link);
    if (!held) {
      reply.send(err(std::move(held.error())));
      co_return;
    }
    std::optional<std::string> xml;
    auto on = co_await run_batch_all_sets(held->client(), sql::kShowplanOn);
    if (on) {
      auto sets = co_await run_batch_all_sets(held->client(), statement);
      if (sets) xml = find_plan_xml(*sets);
    }
    auto off = co_await run_batch_all_sets(held->client(), sql::kShowplanOff);
    if (!off) {
      reply.send(err(std::move(off.error())));
      co_return;
    }
    reply.send(xml ? estimate_of_document(*xml) : std::nullopt);
  };
  rt::spawn(setup_.rt, task(link_, std::move(sql), std::move(sender)));
  auto got = co_await receiver.receive();
  if (!got) co_return err(connection_closed());
  co_return std::move(*got);
}

}  // namespace qv::driver::mssql
