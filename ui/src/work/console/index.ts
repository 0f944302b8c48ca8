// The console panel: its editor, find and the strip of its document's file.
export { ConsolePanel } from "./console";
export { DropQuestion, OverwriteQuestion } from "./script-strip";
