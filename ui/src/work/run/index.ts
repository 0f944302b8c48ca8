// Running statements: the run engine, the session's transaction and the
// history of what ran.
export { durationText, HistoryMarks } from "./history";
export { HistoryPanel } from "./history-view";
export {
  type Caller,
  CLASS_MESSAGE,
  type Confirmation,
  type Line,
  makeRunEngine,
  pagePosition,
  type RunEngine,
  sourceOf,
  statusLine,
  type Target,
} from "./run";
export { type TxCommand, txIdMinter, TxKeeper, type TxStateName } from "./tx";
export { TxControls, TxFooterText } from "./tx-view";
