// The main window's workspace, above every feature: the dock and its layout,
// the screens around it and the toolbar, which compose the features' panels.
export { layoutResetAtom, useProductionFooter } from "./dock";
export {
  BookmarkProblem,
  ProjectPicker,
  screenHandlers,
  ScreensLayer,
  selectedNode,
  useScreens,
  useShortcuts,
  useWindowState,
} from "./screens";
export { WorkToolbar } from "./toolbar";
export { ExitQuestion, RunQuestions, WorkArea, WorkFooterParts } from "./views";
