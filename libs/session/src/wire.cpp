#include "qv/session/wire.h"

namespace qv::session {

namespace {

template <class To, class From>
To column_of(From&& c) {
  if constexpr (std::is_same_v<std::decay_t<From>, To>) {
    return std::forward<From>(c);
  } else {
    To out;
    out.name = std::move(c.name);
    out.type_name = std::move(c.type_name);
    out.type_oid = c.type_oid;
    out.class_ = same_enum<ValueClass>(c.value_class);
    if (c.origin) {
      if (auto* n = std::get_if<0>(&c.origin->value)) {
        out.origin = ColumnAddress{ColumnAddress::Numbered{n->relation, n->attnum}};
      } else {
        auto& m = std::get<1>(c.origin->value);
        out.origin = ColumnAddress{ColumnAddress::Named{std::move(m.schema), std::move(m.table), std::move(m.column)}};
      }
    }
    return out;
  }
}

template <class From>
PlanNode plan_node(const From& n) {
  if constexpr (std::is_same_v<From, PlanNode>) {
    return n;
  } else {
    PlanNode out{n.label, n.object, n.cost, n.rows, n.millis, {}};
    out.children.reserve(n.children.size());
    for (const auto& c : n.children) out.children.push_back(plan_node(c));
    return out;
  }
}

}  // namespace

Capabilities to_core(const driver::Capabilities& c) {
  if constexpr (std::is_same_v<driver::Capabilities, Capabilities>) {
    return c;
  } else {
    Capabilities out;
    for (auto s : c.shapes) out.shapes.push_back(same_enum<ResultShape>(s));
    out.transactions = c.transactions;
    for (auto d : c.duties) out.duties.push_back(same_enum<Duty>(d));
    out.cancel_discards_transaction = c.cancel_discards_transaction;
    return out;
  }
}

std::optional<ServerVariant> to_core(const std::optional<driver::ServerVariant>& v) {
  if (!v) return std::nullopt;
  return same_enum<ServerVariant>(*v);
}

RowChunk to_core(driver::RowChunk&& c) {
  if constexpr (std::is_same_v<driver::RowChunk, RowChunk>) {
    return std::move(c);
  } else {
    RowChunk out;
    out.request_id = RequestId{std::move(c.request_id)};
    out.seq = c.seq;
    if (c.columns) {
      out.columns.emplace();
      out.columns->reserve(c.columns->size());
      for (auto& col : *c.columns) out.columns->push_back(column_of<ColumnMeta>(std::move(col)));
    }
    out.rows = std::move(c.rows);
    out.truncated.reserve(c.truncated.size());
    for (const auto& t : c.truncated) out.truncated.push_back(TruncatedCell{t.row, t.column, t.bytes});
    return out;
  }
}

QueryPlan to_core(const driver::QueryPlan& p) { return QueryPlan{plan_node(p.root), p.executed}; }

ServerSession to_core(const driver::ServerSession& s) {
  if constexpr (std::is_same_v<driver::ServerSession, ServerSession>) {
    return s;
  } else {
    return ServerSession{s.id, s.user, s.application, s.database, s.state, s.seconds, s.statement, s.mine, s.ending_id};
  }
}

driver::Duty to_driver(Duty d) { return same_enum<driver::Duty>(d); }

}  // namespace qv::session
