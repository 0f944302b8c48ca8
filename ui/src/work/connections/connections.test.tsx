// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { ConnectionConfig } from "../../bindings/types";
import { mountedComponents } from "../testing";

const ipc = vi.hoisted(() => ({
  answers: {} as Record<string, (a: Record<string, unknown>) => unknown>,
}));
vi.mock("../../core/ipc", async (original) => ({
  ...(await original<object>()),
  on: async () => () => {},
  commands: (await original<typeof import("../../core/ipc")>()).commandsOver(
    async (cmd: string, a: Record<string, unknown> = {}) => {
      const f = ipc.answers[cmd];
      try {
        return { ok: true, value: f ? await f(a) : null };
      } catch (e) {
        return { ok: false, error: { kind: "Connection", message: (e as Error).message } };
      }
    },
  ),
}));
const { ConnectionsPage } = await import("./connections");
const { mount } = mountedComponents();

const stored = (id: string, name: string, host: string): ConnectionConfig => ({
  id,
  name,
  kind: "postgres",
  host,
  port: 5432,
  database: "shop",
  username: "clerk",
  production: false,
  colour: "",
  access: "readWrite",
  shareOneConnection: false,
  projectId: "default",
  noHistory: false,
  tunnel: null,
  hostKey: null,
  tls: { mode: "off" },
});
const button = (host: HTMLElement, name: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === name)!;

describe("the connection form's test", () => {
  // The first connection's test is answered only once the second's verdict is drawn.
  it.each([
    [
      "a late refusal",
      new Error("the server did not answer within 10 seconds"),
      null,
      "✓ The connection can be opened. Nothing has been saved yet.",
    ],
    ["a late success", null, new Error("no server at 10.0.0.9:5432"), "no server at 10.0.0.9:5432"],
  ])(
    "draws the verdict of the connection in the form, whatever %s of the one before says",
    async (_, first, second, shown) => {
      const held: Array<(v: Error | null) => void> = [];
      ipc.answers = {
        list_connections: () => [stored("c1", "shop", "10.0.0.5"), stored("c2", "stock", "10.0.0.9")],
        list_sessions: () => [],
        list_projects: () => [{ id: "default", name: "Default" }],
        get_open_project: () => "default",
        test_connection: () => new Promise((answer, fail) => held.push((v) => (v ? fail(v) : answer(null)))),
      };
      const host = await mount(
        <Provider store={createStore()}>
          <ConnectionsPage />
        </Provider>,
      );
      await act(async () => {});
      await act(async () => button(host, "shop").click());
      await act(async () => button(host, "Test connection").click());
      await act(async () => button(host, "stock").click());
      await act(async () => button(host, "Test connection").click());
      const verdict = () => host.querySelector(".quorvantel-form-foot [role=status]")?.textContent;
      await act(async () => held[1](second));
      const drawn = verdict();
      await act(async () => held[0](first));
      expect([drawn, verdict()]).toEqual([shown, shown]);
    },
  );
});
