// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { t } from "../../core/i18n/index";
import { toAppError } from "../../core/ipc";
import { mountedComponents } from "../testing";

const ipc = vi.hoisted(() => ({
  refusal: "",
  // What pair_and_remember fails with in place of the plain refusal.
  pairFailure: undefined as unknown,
  machines: [] as unknown[],
  sent: [] as string[],
  // The answers of the commands named here, held until the test hands each over.
  held: {} as Record<string, Array<(answer: unknown) => void>>,
}));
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
      const held = ipc.held[cmd];
      if (held) return new Promise((answer) => held.push(answer));
      if (cmd === "list_machines") return { ok: true, value: ipc.machines };
      return cmd === "pair_and_remember"
        ? { ok: false, error: ipc.pairFailure ?? { kind: "Refused", message: ipc.refusal } }
        : { ok: true, value: answers[cmd] ?? null };
    }),
  };
});
const { MachinesPage, ThisMachinePage } = await import("./machine-pages");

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

describe("pairing while the machine's token cannot be kept", () => {
  // The program marks the locked vault's refusal: only then is the vault's
  // question the answer; a store's other failure is said as it is.
  it.each([
    [true, "secrets are locked: the secrets were locked from the settings window"],
    [false, "the Secret Service did not answer: timeout"],
  ])("the vault's question only for the locked vault (locked %s)", async (locked, message) => {
    ipc.pairFailure = toAppError({ kind: "Secrets", data: { message, locked } });
    try {
      const host = await mount(<MachinesPage t={t} />);
      await act(async () =>
        type(host.querySelector<HTMLInputElement>(`[aria-label="${t("mm.address")}"]`)!, "10.0.0.5:7373"),
      );
      await act(async () => button(host, t("mm.look")).click());
      await act(async () => type(host.querySelector<HTMLInputElement>(`[aria-label="${t("mm.code")}"]`)!, "123456"));
      await act(async () => button(host, t("mm.pair")).click());
      await act(async () => {});
      expect(host.textContent?.includes(t("mm.vaultFirst"))).toBe(locked);
      expect(host.querySelector("[role=alert]")?.textContent).toBe(locked ? undefined : message);
    } finally {
      ipc.pairFailure = undefined;
    }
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

describe("looking twice before the first look answers", () => {
  type Answer = { ok: true; value: string } | { ok: false; error: { kind: string; message: string } };
  const ok = (value: string): Answer => ({ ok: true, value });
  const refused = (message: string): Answer => ({ ok: false, error: { kind: "Connection", message } });
  // The first look's answer is held until the second's has been drawn.
  it.each([
    ["a late failure", refused("the first machine did not answer in time"), ok("CC:DD")],
    ["a late success", ok("AA:BB"), refused("nothing listens at the second address")],
    ["a late success over another", ok("AA:BB"), ok("CC:DD")],
  ])("draws only the second look's answer, whatever %s of the first says", async (_, first, second) => {
    ipc.held = { look_at_machine: [] };
    const host = await mount(<MachinesPage t={t} />);
    const box = host.querySelector<HTMLInputElement>(`[aria-label="${t("mm.address")}"]`)!;
    const look = async (at: string) => {
      await act(async () => type(box, at));
      await act(async () => button(host, t("mm.look")).click());
    };
    const drawn = () => ({
      fingerprint: host.querySelector("[data-fact=looked]")?.textContent,
      at: host.querySelector(".quorvantel-machine-pairing")?.textContent?.includes("10.0.0.9:7373"),
      alert: host.querySelector("[role=alert]")?.textContent,
    });
    await look("10.0.0.5:7373");
    await look("10.0.0.9:7373");
    const [answerFirst, answerSecond] = ipc.held.look_at_machine;
    await act(async () => answerSecond(second));
    const shown = drawn();
    await act(async () => answerFirst(first));
    expect(drawn()).toEqual(shown);
    expect(shown).toEqual(
      second.ok
        ? { fingerprint: second.value, at: true, alert: undefined }
        : { fingerprint: undefined, at: undefined, alert: second.error.message },
    );
    ipc.held = {};
  });
});

describe("the listener's state read again while a person stops it", () => {
  const state = (on: boolean) => ({
    ok: true,
    value: {
      reachable_at: on ? "10.0.0.5:7373" : null,
      fingerprint: "AA:BB",
      code: null,
      devices: [],
      offer_ended: null,
      wrong_codes: [],
    },
  });
  // The reading taken before Stop answers after it: the listener stays off.
  it("draws the Stop's answer over a reading asked before it", async () => {
    vi.useFakeTimers();
    try {
      ipc.held = { sharing_state: [], stop_sharing: [] };
      const host = await mount(<ThisMachinePage t={t} />);
      await act(async () => ipc.held.sharing_state.shift()!(state(true)));
      expect(host.querySelector("[role=status]")?.textContent).toBe(t("tm.on"));
      await act(async () => void vi.advanceTimersByTime(2000));
      expect(ipc.held.sharing_state).toHaveLength(1);
      await act(async () => button(host, t("tm.stop")).click());
      // No reading is asked for while the Stop is under way.
      await act(async () => void vi.advanceTimersByTime(4000));
      expect(ipc.held.sharing_state).toHaveLength(1);
      await act(async () => ipc.held.stop_sharing.shift()!(state(false)));
      await act(async () => ipc.held.sharing_state.shift()!(state(true)));
      expect(host.querySelector("[role=status]")?.textContent).toBe(t("tm.off"));
    } finally {
      ipc.held = {};
      vi.useRealTimers();
    }
  });
});
