// Helpers for the workspace's tests: a made-up program, the test page's
// mounted components and the object tree's nodes.
export { fakeProgram } from "./fake-program";
export { mountedComponents } from "./mounted";
export { treeNode } from "./tree-node";
