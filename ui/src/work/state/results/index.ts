// The rows a result surface holds: the row buffers and surfaces, the grid's
// view of them and the editing of a result's rows.
export {
  columnWidths,
  documentOffset,
  freshState,
  type GridColumn,
  type HeldPlan,
  planCleared,
  remember,
  RowBuffer,
  runLabel,
  type RunLogEntry,
  type RunSource,
  shortText,
  Surfaces,
  type SurfaceState,
} from "./buffers";
export { type FailureFacts, failureFacts } from "./failure";
export { deleteRefusal, Editing, failureSaid, insertRefusal, resultRefusal, type Said } from "./editing";
export {
  BUILDER_OPS,
  builderNote,
  type BuilderRow,
  builderRules,
  type Cell,
  cellCopyText,
  cellText,
  chartModel,
  clauseRefusal,
  copyText,
  findHits,
  firstRows,
  moveSelection,
  nextCell,
  nextSort,
  pageSizes,
  rangeValues,
  type Selection,
  selectionRange,
  summarise,
  viewOrder,
} from "./grid";
