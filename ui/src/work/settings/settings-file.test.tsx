// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { HeldSecret } from "../../bindings/types";
import { t } from "../../core/i18n/index";
import { mountedComponents } from "../testing";

// The readings of the stored passwords, held until the test hands each over.
const readings = vi.hoisted(() => [] as Array<(list: unknown) => void>);
vi.mock("../../core/ipc", async (original) => {
  const real = await original<typeof import("../../core/ipc")>();
  return {
    ...real,
    commands: real.commandsOver((cmd: string) =>
      cmd === "held_secrets"
        ? new Promise((answer) => readings.push((value) => answer({ ok: true, value })))
        : Promise.resolve({ ok: true, value: null }),
    ),
  };
});
const { PasswordsSection } = await import("./settings-file");
const { mount } = mountedComponents();

const secret = (id: string, name: string): HeldSecret => ({
  connectionId: id,
  connectionName: name,
  broker: false,
  slot: "databasePassword",
});

describe("the stored passwords", () => {
  // Two Forgets in a row read the list twice; the first reading comes last.
  it("shows the list read after the latest Forget over a late reading of an earlier one", async () => {
    const host = await mount(
      <Provider store={createStore()}>
        <PasswordsSection t={t} />
      </Provider>,
    );
    const shop = secret("c1", "shop");
    const stock = secret("c2", "stock");
    await act(async () => readings.shift()!([shop, stock]));
    const forget = () => [...host.querySelectorAll("li button")].map((b) => b as HTMLButtonElement);
    const [first, second] = forget();
    await act(async () => first.click());
    await act(async () => second.click());
    const [afterFirst, afterSecond] = readings;
    await act(async () => afterSecond([]));
    await act(async () => afterFirst([stock]));
    expect(host.querySelector("ul")).toBeNull();
    expect(host.textContent).toContain(t("sw.secrets.empty"));
  });
});
