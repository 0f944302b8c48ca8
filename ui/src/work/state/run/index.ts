// Running statements: the run engine, the session's transaction, the history
// of what ran, the plan of a statement and what the result panel says of a run.
export { durationText, grouped, HistoryList, HistoryMarks, outcomeChip, startedText, statementLine } from "./history";
export {
  failedAdvice,
  findStep,
  findWords,
  headLine,
  resultViews,
  type Tool,
  toolOn,
  toolPatch,
  toolReason,
  viewTabKey,
  waitsForConnection,
} from "./panel";
export {
  explainStatement,
  foldPlan,
  type PlanColumn,
  planColumns,
  planKey,
  planMillis,
  type PlanRow,
  planRows,
  planShare,
} from "./plan";
export {
  type Confirmation,
  type Line,
  makeRunEngine,
  pagePosition,
  type RunEngine,
  statusLine,
  type Target,
  toldLine,
} from "./run";
export { STOPPED_SAID_AFTER_MS, type StoppedSaid, StoppedStatements, type ToldEnd } from "./stopped";
export { txChip, type TxCommand, type TxFacts, txIdMinter, TxKeeper, txOffered, type TxStateName } from "./tx";
