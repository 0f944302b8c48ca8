// English texts of the console's script file and its git mark. script.ru.ts
// holds the same keys.
export const scriptEn: Record<string, string> = {
  "script.failed": "That did not work: {{reason}}",
  "script.gone": "That file is not there any more: {{name}}.",
  "script.startGone": "The file this console was on is not there any more: {{name}}.",
  "script.unsaved": "Not saved",
  "script.git.trust": "let git read this folder",
  "script.git.trustWhy":
    "This folder's repository keeps settings of its own, and git starts the programs they name. Let it read the folder if you trust where the folder came from.",
  "script.git.noGit": "no git on this machine",
  "script.git.notARepository": "no repository here",
  "script.git.changed": "not committed",
  "script.git.untracked": "not in git",
  "script.git.deleted": "deleted",
  "script.git.open": "What changed, and commit it",
  "script.commit.title": "{{file}} against the last commit",
  "script.commit.reading": "Reading the diff…",
  "script.commit.diffFailed":
    "The diff could not be read, so this window cannot show what the commit takes: {{reason}}",
  "script.commit.nothing": "Nothing differs from the last commit.",
  "script.commit.diff": "Changes",
  "script.commit.message": "Commit message",
  "script.commit.close": "Close",
  "script.commit.go": "Commit this file",
  "script.commit.committing": "Committing…",
  "script.commit.failed": "Nothing was committed: {{reason}}",
  // The question before the console takes another document over work nobody has saved.
  "script.drop.title": "Drop what nobody has saved?",
  "script.drop.file":
    "{{name}} has changes nobody has saved. Taking another script into the console drops them, and Undo cannot bring them back.",
  "script.drop.unfiled":
    "The console holds text that is in no file. Taking another script into the console drops it, and Undo cannot bring it back.",
  "script.drop.statementFile":
    "{{name}} has changes nobody has saved. The statement takes the place of all the console's text, and only Undo brings those changes back.",
  "script.drop.statementUnfiled":
    "The console holds text that is in no file. The statement takes its place, and only Undo brings that text back.",
  "script.drop.keep": "Keep editing",
  "script.drop.save": "Save first",
  "script.drop.discard": "Drop it",
  // The question before a save writes over a file somebody else changed.
  "script.disk.title": "{{name}} changed on disk",
  "script.disk.body":
    "{{name}} was changed outside this console (by another program or by git) since the console read it. Saving now writes this console's text over that change.",
  "script.disk.keep": "Keep editing",
  "script.disk.saveAs": "Save as…",
  "script.disk.overwrite": "Write over it",
  "script.disk.kept": "Not saved: {{name}} changed on disk since this console read it.",
  // The console's text could not be kept for recovery: what a crash would bring back.
  "script.notKeptTooLarge":
    "No recovery copy was made: this text is too large to send to the program (the request that carries it is {{size, count}} MiB, and the program reads at most {{limit, count}} MiB in one request). If the program ended now, only an earlier copy, if there is one, would come back.",
  "script.notKept":
    "No recovery copy was made: {{reason}}. If the program ended now, only an earlier copy, if there is one, would come back.",
  "script.recovered":
    "Recovered: the program ended last time before this text was saved. Save it to keep it, or choose File > New script to drop it.",
  "script.recoveredGone":
    "Recovered: the program ended last time before this text was saved, and {{name}} is not there any more. Save it to keep it, or choose File > New script to drop it.",
  "script.recoveredChanged":
    "Recovered: the program ended last time before this text was saved, and {{name}} was changed on disk since (by another program or by git). Saving asks before it writes over that change.",
  // The same, where only the window that held the text closed (or reloaded) and the program ran on.
  "script.recoveredWindow":
    "Recovered: the window that held this text was closed or reloaded before the text was saved, and the program held on to it. Save it to keep it, or choose File > New script to drop it.",
  "script.recoveredWindowGone":
    "Recovered: the window that held this text was closed or reloaded before the text was saved, and {{name}} is not there any more. Save it to keep it, or choose File > New script to drop it.",
  "script.recoveredWindowChanged":
    "Recovered: the window that held this text was closed or reloaded before the text was saved, and {{name}} was changed on disk since (by another program or by git). Saving asks before it writes over that change.",
};
