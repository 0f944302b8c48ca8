// The console: its editor, caret history, completion, find, renames followed
// through its text, and its document as a file.
export { CaretHistory, type EditorCommand } from "./caret";
export { nameQuote } from "./completion";
export { ConsolePanel } from "./console";
export { type ConsoleEditor, ConsoleState, hasGrammar } from "./console-state";
export { applyEdits, type Rename, renameEdits } from "./rename";
export {
  consoleScriptAtom,
  consoleUnfiledAtom,
  type DropAnswer,
  fileName,
  recentEntries,
  ScriptFile,
} from "./script-file";
export { DropQuestion } from "./script-strip";
