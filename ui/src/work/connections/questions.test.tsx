// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { switchLanguage, t } from "../../core/i18n/index";
import { toAppError } from "../../core/ipc";
import { mountedComponents } from "../testing";
import { PasswordPanel, UnlockPanel } from "./questions";

const ipc = vi.hoisted(() => ({
  vaultExists: false as boolean | "unknown",
  sent: [] as Array<[string, unknown]>,
  unlocked: undefined as unknown,
}));
vi.mock("../../core/ipc", async (original) => ({
  ...(await original<typeof import("../../core/ipc")>()),
  commands: (await original<typeof import("../../core/ipc")>()).commandsOver(async (cmd: string, args?: unknown) => {
    ipc.sent.push([cmd, args]);
    if (cmd === "secret_store_info" && ipc.vaultExists === "unknown")
      return { ok: false, error: { kind: "Io", message: "the store did not answer" } };
    if (cmd === "secret_store_info")
      return {
        ok: true,
        value: {
          kind: "locked",
          vendor: "",
          persistent: false,
          reason: "no master password yet",
          vaultExists: ipc.vaultExists,
        },
      };
    if (cmd === "unlock_secrets" && ipc.unlocked) return ipc.unlocked;
    return { ok: false, error: { kind: "Refused", message: "not in this test" } };
  }),
}));

const { mount, unmount } = mountedComponents();
let host: HTMLElement;

async function panel(remote: boolean) {
  const answered = vi.fn();
  const cancelled = vi.fn();
  const before = document.createElement("button");
  document.body.appendChild(before);
  before.focus();
  host = await mount(
    <PasswordPanel
      name="Shop"
      remote={remote}
      storeLine="Secrets: encrypted file"
      onAnswer={answered}
      onCancel={cancelled}
    />,
  );
  return { answered, cancelled, before, buttons: () => [...host.querySelectorAll("button")].map((b) => b.textContent) };
}

describe("the password question", () => {
  it("in a window reading another machine says where the password belongs and offers only Cancel", async () => {
    const p = await panel(true);
    const status = host.querySelector("[role=status]");
    expect(status?.textContent).toContain(
      "Shop wants a password, and the machine it is on has none stored for it. A password typed here would not be sent to it: connect to it once at that machine and keep the password there.",
    );
    expect(host.querySelector("input")).toBeNull();
    expect(p.buttons()).toEqual(["Cancel"]);
    act(() => host.querySelector("button")!.click());
    expect(p.cancelled).toHaveBeenCalledOnce();
    expect(p.answered).not.toHaveBeenCalled();
    // In Russian too it is the one sentence of the catalogue for it.
    await act(() => switchLanguage("ru"));
    const said = status?.querySelector("p")?.textContent;
    await act(() => switchLanguage("en"));
    expect(said).toBe(t("connection.passwordElsewhere", { lng: "ru", name: "Shop" }));
    expect(said).toContain("на машине, где это подключение");
  });

  it("here takes the password in its box, sends it with the remember box, and gives the caret back when it closes", async () => {
    const p = await panel(false);
    const form = host.querySelector("form")!;
    expect(form.getAttribute("aria-label")).toBe(
      "Shop wants a password, and there is none in the secret store for it.",
    );
    const box = form.querySelector<HTMLInputElement>("input[type=password]")!;
    expect(document.activeElement).toBe(box);
    expect(form.textContent).toContain("Used for this connection only, and written down nowhere.");
    act(() => form.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    expect(form.textContent).toContain(
      "It goes to the secret store and never to the application database. Secrets: encrypted file",
    );
    act(() => void form.requestSubmit());
    expect(p.answered).toHaveBeenCalledWith("", true);
    unmount();
    expect(document.activeElement).toBe(p.before);
  });
});

describe("the unlock question", () => {
  const cases = [
    {
      vaultExists: false,
      question: "make-vault",
      boxes: 2,
      button: "Make the vault",
      said: "There is no vault yet",
      sent: { master: "m1", again: "m2" },
    },
    {
      vaultExists: true,
      question: "unlock",
      boxes: 1,
      button: "Unlock",
      said: "Type the master password to open the vault",
      sent: { master: "m1", again: null },
    },
    {
      vaultExists: "unknown",
      question: "unlock",
      boxes: 1,
      button: "Unlock",
      said: "Type the master password to open the vault",
      sent: { master: "m1", again: null },
    },
  ] as const;
  for (const c of cases)
    it(`says before the first press whether it ${c.vaultExists === "unknown" ? "opens the vault when the store cannot describe itself" : c.vaultExists ? "opens the vault" : "makes a vault, asked twice"}`, async () => {
      ipc.vaultExists = c.vaultExists;
      ipc.sent = [];
      host = await mount(<UnlockPanel onOpened={() => {}} />);
      await act(async () => {});
      const form = host.querySelector("form")!;
      expect(form.getAttribute("data-question")).toBe(c.question);
      expect(form.textContent).toContain(c.said);
      const boxes = [...form.querySelectorAll<HTMLInputElement>("input[type=password]")];
      expect(boxes.length).toBe(c.boxes);
      expect(form.querySelector("button")!.textContent).toBe(c.button);
      const type = (box: HTMLInputElement, text: string) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box, text);
        box.dispatchEvent(new Event("input", { bubbles: true }));
      };
      act(() => boxes.forEach((b, i) => type(b, `m${i + 1}`)));
      await act(async () => void form.requestSubmit());
      expect(ipc.sent.filter(([cmd]) => cmd === "unlock_secrets")).toEqual([["unlock_secrets", c.sent]]);
      unmount();
    });
});

describe("the unlock question in Russian", () => {
  it("learns from the program's refusal of one typing that there is no vault, and asks for the second", async () => {
    ipc.vaultExists = true; // the vault went after the panel asked
    ipc.sent = [];
    await act(() => switchLanguage("ru"));
    try {
      ipc.unlocked = {
        ok: false,
        error: toAppError({
          kind: "Refused",
          data: { message: "there is no vault yet: type the new master password a second time to make one" },
        }),
      };
      host = await mount(<UnlockPanel onOpened={() => {}} />);
      await act(async () => {});
      const form = () => host.querySelector("form")!;
      expect(form().getAttribute("data-question")).toBe("unlock");
      const box = form().querySelector<HTMLInputElement>("input[type=password]")!;
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box, "m1");
        box.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => void form().requestSubmit());
      expect(form().getAttribute("data-question")).toBe("make-vault");
      expect(form().querySelectorAll("input[type=password]").length).toBe(2);
      expect(form().querySelector("[role=alert]")).toBeNull();
      unmount();
    } finally {
      ipc.unlocked = undefined;
      await act(() => switchLanguage("en"));
    }
  });
});
