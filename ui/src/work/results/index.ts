// The result panel: its grid, tools, value pane, plan view and edits, drawn
// from the surfaces of the shared state; and the reading of dates and times.
export { CancelButton, ResultPanel } from "./result";
export { prepareTimes } from "./temporal";
