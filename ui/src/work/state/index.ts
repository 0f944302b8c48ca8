// The main window's shared context, below every feature: the Work controller
// that holds the window's state, its React context and useWork, and the parts
// it is made of (the catalogue, the dock's panels, the transaction), and the
// note every surface shows while it waits behind a stopped statement.
export { ClipboardCopies, putOnClipboard } from "./clipboard";
export { lineText, useReadAgain, useWork, WorkContext } from "./context";
export { Work } from "./controller";
export { consoleFrontAtom, consoleToFront, tabStepRequestAtom } from "./panels";
export { StoppedLine, StoppedWait, useWatchStopped } from "./stopped-wait";
export { type CloseRoad, runsOutsideTransaction } from "./transactions";
