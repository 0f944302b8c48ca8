// Sentences of the workspace's care for a whole day's work: transactions on
// other sessions, the questions before work is dropped, keys in the grid.
export const workdayEn: Record<string, string> = {
  "tx.other.chip": "{{name}}: {{state}}",
  "tx.other.commit": "Commits the transaction open on {{name}}",
  "tx.other.rollback": "Rolls back the transaction open on {{name}}",
  "tx.close.title": "{{name}} has a transaction open",
  "tx.close.open":
    "Its changes are not committed: other connections do not see them, and it holds its locks. Disconnecting would have the server roll it back. Commit it or roll it back now, or keep the connection open.",
  "tx.close.failed":
    "Its transaction has failed, so a commit would roll it back. Roll it back now, or keep the connection open.",
  "tx.close.keep": "Keep it open",
  "tx.close.rollback": "Roll back, then disconnect",
  "tx.close.commit": "Commit, then disconnect",
  "tx.close.delete.open":
    "Its changes are not committed: other connections do not see them, and it holds its locks. Deleting the connection closes it, and the server would roll it back. Commit it or roll it back now, or keep the connection.",
  "tx.close.delete.failed":
    "Its transaction has failed, so a commit would roll it back. Roll it back now and delete the connection, or keep the connection.",
  "tx.close.delete.keep": "Keep the connection",
  "tx.close.delete.rollback": "Roll back, then delete",
  "tx.close.delete.commit": "Commit, then delete",
  "tx.close.project.open":
    "Its changes are not committed: other connections do not see them, and it holds its locks. Opening another project closes every connection, and the server would roll it back. Commit it or roll it back now, or stay in this project.",
  "tx.close.project.failed":
    "Its transaction has failed, so a commit would roll it back. Roll it back now and switch, or stay in this project.",
  "tx.close.project.keep": "Stay in this project",
  "tx.close.project.rollback": "Roll back, then switch",
  "tx.close.project.commit": "Commit, then switch",
  "console.useHere": "Run on {{name}} instead",
  "console.treeShowsOther":
    "The tree shows {{tree}}; this console runs on {{console}}, the connection its script was written for, until you choose otherwise.",
  "console.treeShows": "The tree shows {{tree}}; the console runs on nothing until you choose a connection for it.",
  "layout.reset.title": "Reset the panel layout?",
  "layout.reset.said":
    "Resetting closes the result zone and every data tab, and edits not applied yet in them go with them:",
  "layout.reset.held": "{{title}}: {{count, count}} edits not applied",
  "layout.reset.heldOne": "{{title}}: {{count, count}} edit not applied",
  "layout.reset.keep": "Keep the layout",
  "layout.reset.go": "Reset and drop them",
  "tab.closeHeld.title": "Close {{name}}?",
  "tab.closeHeld.said": "Closing the tab releases its grid, and the edits not applied yet in it go with it:",
  "tab.closeHeld.keep": "Keep the tab",
  "tab.closeHeld.go": "Close and drop them",
  "project.dropHeld.title": "Open another project?",
  "project.dropHeld.said":
    "Opening another project closes the result zone and every data tab, and edits not applied yet in them go with them:",
  "project.dropHeld.keep": "Stay in this project",
  "project.dropHeld.go": "Open and drop them",
  "ddl.done.plain": "The change went through.",
  "ddl.done.one": "The change went through: {{statement}}",
  "ddl.done.sent": "The change went through: {{statement}}, and {{count, count}} statements after it",
  "ddl.done.sentOne": "The change went through: {{statement}}, and {{count, count}} statement after it",
  "ddl.done.close": "Close",
  "ddl.done.closeLabel": "Close the note about the change",
  "ddl.leave.said": "What you typed here is not applied yet. Close the dialog and drop it?",
  "ddl.leave.keep": "Keep editing",
  "ddl.leave.drop": "Drop the draft",
  "footer.unit.B": "B",
  "footer.unit.kB": "kB",
  "footer.unit.MB": "MB",
  "footer.unit.GB": "GB",
  "footer.unit.TB": "TB",
  "footer.unit.PB": "PB",
  "footer.endingsMixed": "Mixed",
  "tree.sequence.start": "start {{n}}",
  "tree.sequence.by": "by {{n}}",
  "tree.sequence.min": "min {{n}}",
  "tree.sequence.max": "max {{n}}",
  "tree.sequence.last": "last {{n}}",
  "tree.sequence.cycles": "cycles",
  "exit.unsavedNamed": "{{name}} has work nobody has saved, and leaving now loses it.",
  "report.notSetUp":
    "Reporting a problem is not set up in this build: it carries no address to send a report to, so nothing could be drafted.",
  "libraries.place.windows": "PATH",
  "libraries.place.linux": "LD_LIBRARY_PATH",
  "libraries.place.mac": "DYLD_LIBRARY_PATH",
  "sw.privacyNoUpdates": "This build does not update itself, so it never asks the download site for anything.",
  "diagram.exported": "Written to {{file}}",
  "machine.reading": "Reading {{name}}",
  "machine.readingUnnamed": "Reading another machine",
  "machine.forgot":
    "{{name}} no longer knows this device: its owner forgot the pairing there. What this window had opened on it is closed. To read it again, pair with it anew on the Machines page of the settings.",
  "machine.forgotUnnamed":
    "The other machine no longer knows this device: its owner forgot the pairing there. What this window had opened on it is closed. To read it again, pair with it anew on the Machines page of the settings.",
  "mm.forgotHere":
    "It no longer knows this window: its owner forgot the pairing there. Pair again, or forget it here too.",
  "machine.refused": "The other machine no longer knows this device: its owner forgot the pairing there.",
};
