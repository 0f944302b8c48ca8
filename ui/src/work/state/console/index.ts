// The console's state: its text, caret history, completion and renames, and
// its document as a file.
export { type EditorCommand } from "./caret";
export {
  aliasesOf,
  fromColumnOptions,
  functionCalls,
  type NameOption,
  type NameOutline,
  type OutlineLike,
  outlineOptions,
  quoteName,
  unresolvedNames,
} from "./completion";
export { type ConsoleEditor, ConsoleState, hasGrammar } from "./console-state";
export {
  consoleScriptAtom,
  consoleUnfiledAtom,
  unappliedEditsAtom,
  type DropAnswer,
  type DropRoad,
  type OverwriteAnswer,
  fileName,
  recentEntries,
  ScriptFile,
} from "./script-file";
