// Helpers for the workspace's tests: a made-up program and the test page's
// mounted components.
export { fakeProgram } from "./fake-program";
export { mountedComponents } from "./mounted";
