// The main window's workspace: the Work object and its React context, the
// dock and its layout, the screens around it and the toolbar.
export { putOnClipboard } from "./clipboard";
export { lineText, useReadAgain, useWork } from "./context";
export { Work } from "./controller";
export { consoleToFront, layoutResetAtom, useProductionFooter } from "./dock";
export { parseTopicId } from "./layout";
export { toggleBookmark } from "./palette";
export {
  BookmarkProblem,
  ProjectPicker,
  requestContextMenu,
  screenHandlers,
  ScreensLayer,
  selectedNode,
  useScreens,
  useShortcuts,
  useWindowState,
} from "./screens";
export { WorkToolbar } from "./toolbar";
export { ExitQuestion, RunQuestions, WorkArea, WorkContext, WorkFooterParts } from "./views";
