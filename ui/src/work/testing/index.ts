// Helpers for the workspace's tests: a made-up program, the test page's
// mounted components, the object tree's nodes, a broker feed's messages and
// the program's settings document.
export { fakeProgram } from "./fake-program";
export { message } from "./feed-fixtures";
export { mountedComponents } from "./mounted";
export { settingsOnDisk } from "./settings-on-disk";
export { treeNode } from "./tree-node";
export { sizesByHand } from "./sizes-by-hand";
