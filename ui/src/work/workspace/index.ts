// The main window's workspace, above every feature: the dock and its layout,
// the screens around it and the toolbar, which compose the features' panels.
export { layoutResetAtom, WorkArea } from "./dock";
export { ExitQuestion } from "./exit-question";
export { FirstRun } from "./first-run";
export { useProductionFooter, WorkFooterParts } from "./footer";
export { ProjectPicker } from "./project-picker";
export {
  BookmarkProblem,
  ClipboardLine,
  screenHandlers,
  ScreensLayer,
  selectedNode,
  useScreens,
  useShortcuts,
  useWindowState,
} from "./screens";
export { WorkToolbar } from "./toolbar";
export { RunQuestions } from "./views";
