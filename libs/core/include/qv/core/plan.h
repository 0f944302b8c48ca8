// An execution plan as a tree, in one shape for every kind of database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv/core/describe.h"

namespace qv {

struct PlanNode {
  std::string label;
  std::optional<std::string> object;
  std::optional<double> cost;       // the planner's own units; not finite is written null
  std::optional<std::string> rows;  // decimal text: measured after an analysing run, else the estimate
  std::optional<double> millis;     // measured; only after an analysing run
  std::vector<PlanNode> children;
  friend bool operator==(const PlanNode&, const PlanNode&) = default;
};

struct QueryPlan {
  PlanNode root;
  bool executed = false;
  friend bool operator==(const QueryPlan&, const QueryPlan&) = default;
};

}  // namespace qv

QV_RECORD(qv::PlanNode, "quorvantel_core::plan", "One step of what a server says it will do.",
          QV_F(label, "What the server calls this step."), QV_F(object, "The object the step touches, or null."),
          QV_F(cost, "The planner's estimate in its own units, or null."),
          QV_F(rows, "The step's rows as decimal text: measured when executed, else the planner's estimate; or null."),
          QV_F(millis, "Milliseconds actually spent; null unless executed."),
          QV_F(children, "The step's child steps."));
QV_RECORD(qv::QueryPlan, "quorvantel_core::plan", "One answer to one question about one statement. The answer to a request for a plan.",
          QV_F(root, "The top step."), QV_F(executed, "Whether the statement ran to get this plan."));
