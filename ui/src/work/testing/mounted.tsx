// Draws one component into the test page and takes it down after each test,
// for the tests of components (happy-dom).
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll } from "vitest";
import { setupI18n } from "../../core/i18n/index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function mountedComponents() {
  let root: Root | undefined;
  let host: HTMLElement | undefined;
  const unmount = () => {
    act(() => root?.unmount());
    root = undefined;
  };
  beforeAll(() => setupI18n("en"));
  afterEach(() => {
    unmount();
    host?.remove();
  });
  return {
    /** Renders the node into a fresh element of the page, answering that element. */
    async mount(node: ReactNode): Promise<HTMLElement> {
      const el = document.createElement("div");
      document.body.appendChild(el);
      host = el;
      root = createRoot(el);
      await act(async () => root!.render(node));
      return el;
    },
    unmount,
  };
}
