// The result surfaces: row buffers, the result panel with its grid, tools,
// value pane and plan view, and the editing of a result's rows.
export { documentOffset, remember, type RunLogEntry, shortText, Surfaces } from "./buffers";
export { Editing } from "./editing";
export { cellCopyText } from "./grid";
export { type Tool, toolPatch } from "./panel";
export { explainStatement, planCleared } from "./plan";
export { CancelButton, ResultPanel } from "./result";
