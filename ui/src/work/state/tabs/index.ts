// The data tabs and the ids that name them: tables, topics, schema
// comparisons, diagrams and usages.
export {
  compareCounts,
  compareKey,
  type CompareSide,
  differenceName,
  differenceSign,
  differenceText,
  differenceWhat,
  notInScript,
  parseCompareKey,
  scriptText,
  sidePath,
} from "./compare";
export { DATA_TABS, type DataTab, dataTabKind, isDataTab, parseTopicId, tableTab, type TopicTab } from "./data-tabs";
export {
  BAND,
  type Box,
  DEFAULT_FONT,
  diagramFileName,
  diagramKey,
  diagramName,
  diagramStyles,
  diagramTitle,
  fittedView,
  layOut,
  linePath,
  pageRules,
  panned,
  parseDiagramKey,
  ROW,
  serialiseDiagram,
  unitsPerPixel,
  type ViewBox,
  viewBoxText,
  zoomed,
} from "./diagram";
export { parseUsagesKey, searchedName, usagesKey, usagesName, usagesTargetOf, wholeWordLines } from "./usages";
