// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { t } from "../../core/i18n/index";
import { mountedComponents } from "../testing";

const ipc = vi.hoisted(() => ({ refusal: "", machines: [] as unknown[], sent: [] as string[] }));
vi.mock("../../core/ipc", async (original) => {
  const real = await original<typeof import("../../core/ipc")>();
  const answers: Record<string, unknown> = {
    look_at_machine: "AA:BB",
    secret_store_info: { kind: "file" },
  };
  return {
    ...real,
    commands: real.commandsOver(async (cmd: string) => {
      ipc.sent.push(cmd);
      if (cmd === "list_machines") return { ok: true, value: ipc.machines };
      return cmd === "pair_and_remember"
        ? { ok: false, error: { kind: "Refused", message: ipc.refusal } }
        : { ok: true, value: answers[cmd] ?? null };
    }),
  };
});
const { MachinesPage } = await import("./machine-pages");

const { mount } = mountedComponents();
const type = (box: HTMLInputElement, text: string) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
};
const button = (host: HTMLElement, name: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === name)!;

describe("pairing with a machine", () => {
  // The machine being paired with words its own refusal of the pairing, and
  // this page draws it: an override in it would turn the line around.
  it("shows the machine's refusal with its undrawn and direction characters written out", async () => {
    ipc.refusal = "no \u202eedoc <b>x</b>\u0007";
    const host = await mount(<MachinesPage t={t} />);
    await act(async () =>
      type(host.querySelector<HTMLInputElement>(`[aria-label="${t("mm.address")}"]`)!, "10.0.0.5:7373"),
    );
    await act(async () => button(host, t("mm.look")).click());
    await act(async () => type(host.querySelector<HTMLInputElement>(`[aria-label="${t("mm.code")}"]`)!, "123456"));
    await act(async () => button(host, t("mm.pair")).click());
    expect([...host.querySelectorAll("[role=alert]")].map((p) => p.textContent)).toEqual([
      "no \\u202eedoc <b>x</b>\\u0007",
    ]);
    expect(host.querySelector("[role=alert] b")).toBeNull();
  });
});

describe("the list of machines", () => {
  // The greeting is a reading window's: the settings window lists the
  // machines and greets none of them.
  it("shows each machine with Open and Forget, and greets none", async () => {
    ipc.machines = [{ id: "1b4e28ba-2fa1-11d2-883f-0016d3cca427", name: "the host", at: "10.0.0.5:7373" }];
    ipc.sent = [];
    const host = await mount(<MachinesPage t={t} />);
    const row = host.querySelector(".quorvantel-machine-list li")!;
    expect([...row.querySelectorAll("button")].map((b) => b.textContent)).toEqual([t("mm.open"), t("mm.forget")]);
    expect(ipc.sent).toEqual(["list_machines"]);
  });
});
