// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { StoredBroker } from "../../bindings/types";
import { mountedComponents } from "../testing";

const ipc = vi.hoisted(() => ({
  calls: [] as Array<[string, Record<string, unknown>]>,
  answers: {} as Record<string, (a: Record<string, unknown>) => unknown>,
}));
vi.mock("../../core/ipc", async (original) => ({
  ...(await original<object>()),
  on: async () => () => {},
  commands: (await original<typeof import("../../core/ipc")>()).commandsOver(
    async (cmd: string, a: Record<string, unknown> = {}) => {
      ipc.calls.push([cmd, a]);
      const f = ipc.answers[cmd];
      try {
        return { ok: true, value: f ? await f(a) : null };
      } catch (e) {
        return { ok: false, error: { kind: "Connection", message: (e as Error).message } };
      }
    },
  ),
}));
const { BrokersPage } = await import("./brokers-window");
const { mount } = mountedComponents();

const stored: StoredBroker = {
  id: "b1",
  name: "events",
  kind: "kafka",
  endpoints: [{ host: "k1", port: 9092 }],
  virtualHost: "",
  username: "",
  production: false,
  projectId: "default",
  registry: { url: "http://127.0.0.1:8081", username: "" },
  tls: { mode: "off" },
};
const button = (host: HTMLElement, name: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name)!;
const type = (input: HTMLInputElement, value: string) => {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const box = (host: HTMLElement, field: string) =>
  host.querySelector<HTMLInputElement>(`[data-field="${field}"] input`)!;
const named = (cmd: string) => ipc.calls.filter(([c]) => c === cmd).map(([, a]) => a);
async function open(list: StoredBroker[], onCancel?: () => void) {
  ipc.calls = [];
  ipc.answers = {
    list_brokers: () => list,
    list_projects: () => [{ id: "default", name: "Default" }],
    get_open_project: () => "default",
  };
  const host = await mount(
    <Provider store={createStore()}>
      <BrokersPage onCancel={onCancel} />
    </Provider>,
  );
  await act(async () => {});
  return host;
}

describe("the brokers window", () => {
  it("shows the form's problems once a save is tried, and sends nothing", async () => {
    const host = await open([]);
    expect(host.textContent).toContain("No brokers yet");
    expect(host.querySelector(".quorvantel-field-error")).toBeNull();
    await act(async () => button(host, "Save").click());
    expect([...host.querySelectorAll(".quorvantel-field-error")].map((e) => e.textContent)).toEqual([
      "A broker needs a name: the mark beside it says which product it is, and only the name says which broker.",
    ]);
    expect(named("save_broker")).toEqual([]);
  });
  it("saves a new broker and puts the stored one in the form", async () => {
    const host = await open([]);
    const saved = { ...stored, name: "orders" };
    ipc.answers.save_broker = () => saved;
    await act(async () => type(box(host, "name"), "orders"));
    await act(async () => type(box(host, "password"), "s3cret"));
    ipc.answers.list_brokers = () => [saved];
    await act(async () => button(host, "Save").click());
    const [sent] = named("save_broker") as Array<{
      draft: { name: string; id: null; projectId: string };
      given: unknown;
    }>;
    expect(sent.draft).toMatchObject({
      id: null,
      name: "orders",
      projectId: "default",
      kind: "kafka",
      endpoints: [{ host: "127.0.0.1", port: 9092 }],
    });
    expect(sent.given).toEqual({ password: "s3cret", registryPassword: null });
    expect(host.querySelector("h2")!.textContent).toBe("orders");
    expect(box(host, "password").value).toBe("");
    expect(host.querySelector("[aria-current=true]")!.textContent).toContain("orders");
  });
  it("says what the test found", async () => {
    const host = await open([stored]);
    await act(async () => button(host, "events").click());
    await act(async () => button(host, "Test connection").click());
    expect(host.querySelector("[role=status]")!.textContent).toBe("✓ The cluster answered");
    ipc.answers.test_broker = () => {
      throw new Error("the cluster did not answer within 10 seconds");
    };
    await act(async () => button(host, "Test connection").click());
    expect(host.querySelector("[role=status]")!.textContent).toBe("the cluster did not answer within 10 seconds");
    expect(named("test_broker")[0]).toMatchObject({
      draft: { id: "b1", name: "events" },
      given: { password: null, registryPassword: null },
    });
  });
  // The first broker's test is answered only once the second's verdict is drawn.
  it.each([
    ["a late refusal", new Error("the cluster did not answer within 10 seconds"), "events", "✓ The cluster answered"],
    ["a late success", "events", new Error("no cluster at k2:9092"), "no cluster at k2:9092"],
  ])(
    "draws the verdict of the broker in the form, whatever %s of the one before says",
    async (_, first, second, shown) => {
      const held: Array<(v: unknown) => void> = [];
      const host = await open([
        stored,
        { ...stored, id: "b2", name: "orders", endpoints: [{ host: "k2", port: 9092 }] },
      ]);
      ipc.answers.test_broker = () =>
        new Promise((answer, fail) => held.push((v) => (v instanceof Error ? fail(v) : answer(null))));
      await act(async () => button(host, "events").click());
      await act(async () => button(host, "Test connection").click());
      await act(async () => button(host, "orders").click());
      await act(async () => button(host, "Test connection").click());
      await act(async () => held[1](second));
      const drawn = host.querySelector("[role=status]")!.textContent;
      await act(async () => held[0](first));
      expect([drawn, host.querySelector("[role=status]")!.textContent]).toEqual([shown, shown]);
    },
  );
  it("refuses a registry in the clear once encryption is on", async () => {
    const host = await open([stored]);
    await act(async () => button(host, "events").click());
    await act(async () => button(host, "Encrypt").click());
    await act(async () => button(host, "Save").click());
    expect([...host.querySelectorAll(".quorvantel-field-error")].map((e) => e.textContent)).toEqual([
      "This connection encrypts, and its registry address says http://: the registry's login would cross in the clear",
    ]);
    expect(named("save_broker")).toEqual([]);
  });
  it("keeps the only address and says why, its button still named by what it does", async () => {
    const host = await open([]);
    const remove = button(host, "Remove this address");
    expect(remove.getAttribute("aria-disabled")).toBe("true");
    expect(remove.getAttribute("aria-description")).toBe("This connection needs at least one broker address");
    await act(async () => remove.click());
    expect(host.querySelectorAll("[data-address]").length).toBe(1);
    await act(async () => button(host, "Add another address").click());
    expect(host.querySelectorAll("[data-address]").length).toBe(2);
    const removable = button(host, "Remove this address");
    expect([removable.getAttribute("aria-disabled"), removable.getAttribute("aria-description")]).toEqual([
      "false",
      null,
    ]);
    await act(async () => removable.click());
    expect(host.querySelectorAll("[data-address]").length).toBe(1);
  });
  it("says every address problem that holds at once", async () => {
    const host = await open([]);
    await act(async () => type(box(host, "host-0"), ""));
    await act(async () => type(box(host, "port-0"), "70000"));
    await act(async () => button(host, "Save").click());
    expect(
      [...host.querySelectorAll(".quorvantel-broker-addresses .quorvantel-field-error")].map((e) => e.textContent),
    ).toEqual(["Every broker address needs a host", "Every broker address needs a port between 1 and 65535"]);
    expect(named("save_broker")).toEqual([]);
  });
  it("asks before deleting, and keeps the broker when told to", async () => {
    const host = await open([stored]);
    const refused = button(host, "Delete broker");
    expect([refused.getAttribute("aria-disabled"), refused.getAttribute("aria-description")]).toEqual([
      "true",
      "Choose a broker first",
    ]);
    await act(async () => refused.click());
    expect(host.querySelector("[role=alert]")).toBeNull();
    await act(async () => button(host, "events").click());
    await act(async () => button(host, "Delete broker").click());
    expect(host.querySelector("[role=alert] p")!.textContent).toBe(
      "Delete events? There is no undo, and its two secrets go from the secret store with it: the broker's own password and the schema registry's.",
    );
    await act(async () => button(host, "Keep it").click());
    expect(host.querySelector("[role=alert]")).toBeNull();
    await act(async () => button(host, "Delete broker").click());
    ipc.answers.list_brokers = () => [];
    await act(async () => button(host, "Delete anyway").click());
    expect(named("delete_broker")).toEqual([{ connectionId: "b1" }]);
    expect(host.querySelector("h2")!.textContent).toBe("New broker");
    expect(host.textContent).toContain("No brokers yet");
  });
  it("throws the draft away on Cancel, so a later Save keeps what is stored", async () => {
    const cancelled = vi.fn();
    const host = await open([stored], cancelled);
    await act(async () => button(host, "events").click());
    await act(async () => type(box(host, "name"), "renamed"));
    await act(async () => type(box(host, "password"), "typed"));
    await act(async () => button(host, "Cancel").click());
    expect(cancelled).toHaveBeenCalledOnce();
    expect(box(host, "name").value).toBe("events");
    expect(box(host, "password").value).toBe("");
    ipc.answers.save_broker = () => stored;
    await act(async () => button(host, "Save").click());
    expect(named("save_broker")[0]).toMatchObject({ draft: { id: "b1", name: "events" }, given: { password: null } });
  });
});
