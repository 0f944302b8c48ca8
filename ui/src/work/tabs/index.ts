// The data tabs opened on an object: schema and row comparisons, diagrams,
// usages, and the server sessions zone.
export { compareKey } from "./compare";
export { ComparePanel, forgetCompareTab } from "./compare-view";
export { diagramKey, diagramName } from "./diagram";
export { DiagramPanel } from "./diagram-view";
export { rowsKey } from "./rows-compare";
export { closeRowsTab, RowsComparePanel } from "./rows-compare-view";
export { SessionsPanel, UsagesPanel } from "./sessions-view";
export { usagesKey, usagesName, usagesTargetOf } from "./usages";
