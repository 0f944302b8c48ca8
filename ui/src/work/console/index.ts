// The console: its editor, caret history, completion, find, renames followed
// through its text, and its document as a file.
export { ConsolePanel } from "./console";
export { ConsoleState, hasGrammar } from "./console-state";
export {
  consoleScriptAtom,
  consoleUnfiledAtom,
  type DropAnswer,
  fileName,
  recentEntries,
  ScriptFile,
} from "./script-file";
export { DropQuestion } from "./script-strip";
