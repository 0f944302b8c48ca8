// English texts of the plan view, the Explain button and the question asked
// before analysing. plan.ru.ts holds the same keys.
export const planEn: Record<string, string> = {
  "result.view.plan": "Plan",
  "plan.tree": "Query plan",
  "plan.column.node": "Node",
  "plan.column.detail": "Detail",
  "plan.column.cost": "Cost",
  "plan.column.rows": "Rows",
  "plan.column.time": "Time",
  "plan.column.share": "Share",
  "plan.estimated": "~{{rows, count}}",
  "plan.millis": "{{millis}} ms",
  "plan.share": "{{share}} % of the whole statement's time",
  "plan.executed": "The statement was run to measure this",
  "plan.intended": "Nothing was run: this is what the server intends to do",
  "plan.refused": "The server would not plan this statement",
  "plan.analyseAsk": "Analysing runs this statement. Run it?",
  "plan.noCaret": "No statement is under the cursor, so there is nothing to ask the server about",
  "plan.noPlanner": "This driver has no planner to ask, so what the server will do with a statement cannot be shown",
};
