// Helpers for the workspace's tests: a made-up program, the test page's
// mounted components, the object tree's nodes and a broker feed's messages.
export { fakeProgram } from "./fake-program";
export { message } from "./feed-fixtures";
export { mountedComponents } from "./mounted";
export { treeNode } from "./tree-node";
