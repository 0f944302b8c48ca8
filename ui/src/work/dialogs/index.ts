// The dialogs opened on a tree node or a result: structure changes, copy,
// dump, export, load, import and generated rows.
export { ColumnDialog, columnDialogAtom } from "./column-dialog";
export { CopyDialog, copyDialogAtom } from "./copy-dialog";
export { OBJECT_HANDLERS, requestFor } from "./ddl";
export { DumpDialog, dumpsOf } from "./dump-dialog";
export { ExportDialog, exportDialogAtom } from "./export-dialog";
export { GenerateDialog, generateDialogAtom } from "./generate-dialog";
export { ImportDialog } from "./import-dialog";
export { LoadDialog, loadDialogAtom } from "./load-dialog";
export { ObjectDialog, objectDialogAtom } from "./object-dialog";
