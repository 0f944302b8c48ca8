// The program's own health and installation: diagnostics, notices, About
// and updates.
export {
  crashesAtom,
  DiagnosticsPanel,
  FooterFacts,
  forgetCrashes,
  noticesAskedAtom,
  NoticesButton,
  ProblemStrip,
  reportProblem,
} from "./diagnostics";
export { AboutPage, InstallationQuestions, useAppInfo } from "./updates";
