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
};
