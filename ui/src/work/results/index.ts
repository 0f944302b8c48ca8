// The result panel: its grid, tools, value pane, plan view and edits, drawn
// from the surfaces of the shared state; and the reading of dates and times.
export { CancelButton, ResultPanel, ResultTools, ResultViewTabs } from "./result";
export { Grid, TurnedRow } from "./result-grid";
export { PastResults } from "./result-views";
export { PlanView } from "./plan-view";
export { ValuePane } from "./value-pane";
export { checkPattern, machineZone, prepareTimes } from "./temporal";
