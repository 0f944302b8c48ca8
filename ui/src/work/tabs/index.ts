// The data tabs opened on an object: schema and row comparisons, diagrams,
// usages, and the server sessions zone.
export { ComparePanel, forgetCompareTab } from "./compare-view";
export { DiagramPanel } from "./diagram-view";
export { closeRowsTab, RowsComparePanel } from "./rows-compare-view";
export { rowsKey } from "./rows-compare";
export { SessionsPanel, UsagesPanel } from "./sessions-view";
