// The dialogs opened on a tree node or a result: structure changes, copy,
// dump, export, load, import and generated rows.
export { CopyDialog, copyDialogAtom } from "./copy-dialog";
export { ColumnDialog, columnDialogAtom, ObjectDialog, objectDialogAtom } from "./ddl-dialogs";
export { OBJECT_HANDLERS, requestFor } from "./ddl";
export { DumpDialog, dumpsOf } from "./dump-dialog";
export { ExportDialog, exportDialogAtom } from "./export-dialog";
export { GenerateDialog, generateDialogAtom } from "./generate-dialog";
export { ImportDialog } from "./import-dialog";
export { LoadDialog, loadDialogAtom } from "./load-dialog";
