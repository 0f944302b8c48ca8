// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { mountedComponents } from "./mounted";
import { PasswordPanel } from "./questions";

const { mount, unmount } = mountedComponents();
let host: HTMLElement;

async function panel(remote: boolean) {
  const answered = vi.fn();
  const cancelled = vi.fn();
  const before = document.createElement("button");
  document.body.appendChild(before);
  before.focus();
  host = await mount(<PasswordPanel name="Shop" remote={remote} storeLine="Secrets: encrypted file" onAnswer={answered} onCancel={cancelled} />);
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
  });

  it("here takes the password in its box, sends it with the remember box, and gives the caret back when it closes", async () => {
    const p = await panel(false);
    const form = host.querySelector("form")!;
    expect(form.getAttribute("aria-label")).toBe("Shop wants a password, and there is none in the secret store for it.");
    const box = form.querySelector<HTMLInputElement>("input[type=password]")!;
    expect(document.activeElement).toBe(box);
    expect(form.textContent).toContain("Used for this connection only, and written down nowhere.");
    act(() => form.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    expect(form.textContent).toContain("It goes to the secret store and never to the application database. Secrets: encrypted file");
    act(() => void form.requestSubmit());
    expect(p.answered).toHaveBeenCalledWith("", true);
    unmount();
    expect(document.activeElement).toBe(p.before);
  });
});
