// What a person sees of running statements: the history panel and the
// transaction's controls.
export { HistoryPanel } from "./history-view";
export { TxControls, TxFooterText } from "./tx-view";
