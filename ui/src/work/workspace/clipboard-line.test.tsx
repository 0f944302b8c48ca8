// @vitest-environment happy-dom
// The clipboard line above the dock: it stands from a copy the system refused
// until a later copy is taken, and shares nothing with the window's other
// sentences (a failed change of commit mode).
import { act } from "react";
import { Provider } from "jotai";
import { afterEach, describe, expect, it, vi } from "vitest";
import { answerCalls } from "../../core/ipc";
import { chosenConnectionAtom, makePageStore, sessionsAtom } from "../../core/state/store";
import type { SessionInfo } from "../../bindings/types";
import { mountedComponents } from "../testing";
import { Work, WorkContext, putOnClipboard } from "../state";
import { ClipboardLine } from "./screens";

const { mount } = mountedComponents();
const REFUSED =
  "Nothing was copied: the system would not take it. What you paste next is whatever was on the clipboard before.";

/** The system's clipboard as the test answers it: each write waits until the test says whether it was taken. */
function systemClipboard() {
  const writes: Array<{ text: string; answer: (took: boolean) => void }> = [];
  const spy = vi.spyOn(navigator, "clipboard", "get").mockReturnValue({
    writeText: (text: string) =>
      new Promise<void>((ok, fail) =>
        writes.push({ text, answer: (took) => (took ? ok() : fail(new Error("denied"))) }),
      ),
  } as unknown as Clipboard);
  return { writes, spy };
}
afterEach(() => vi.restoreAllMocks());

const session = {
  id: "s",
  connectionId: "c",
  connectionName: "Shop",
  commitMode: "autocommit",
  access: "readWrite",
  production: false,
  capabilities: { transactions: true, duties: [], cancelDiscardsTransaction: false, shapes: ["rows"] },
} as unknown as SessionInfo;

/** The line drawn on a workspace whose program refuses a change of commit mode until `modeTaken` says otherwise. */
async function shown() {
  const program = { modeTaken: false };
  answerCalls(async (cmd, args) => {
    if (cmd === "tx_status") return { state: "idle", ageMs: null };
    if (cmd === "set_commit_mode" && !program.modeTaken) throw new Error("the server would not change the mode");
    if (cmd === "set_commit_mode") return { ...session, commitMode: args.mode };
    return cmd === "tree_children" ? [] : null;
  });
  const store = makePageStore();
  store.set(sessionsAtom, [session]);
  store.set(chosenConnectionAtom, "c");
  const w = new Work(store);
  const host = await mount(
    <Provider store={store}>
      <WorkContext.Provider value={w}>
        <ClipboardLine />
      </WorkContext.Provider>
    </Provider>,
  );
  const line = () => host.querySelector("[data-note=clipboard]")?.textContent ?? null;
  return { w, line, program };
}

describe("the clipboard line", () => {
  // Each copy is answered in the order given (by its number), which need not be the order it was made in.
  it.each<[string, number, Array<[number, boolean]>, boolean]>([
    ["a refused copy", 1, [[0, false]], true],
    ["a taken copy", 1, [[0, true]], false],
    [
      "a refusal, then a copy taken",
      2,
      [
        [0, false],
        [1, true],
      ],
      false,
    ],
    [
      "a copy taken, then a refusal",
      2,
      [
        [0, true],
        [1, false],
      ],
      true,
    ],
    [
      "two refusals",
      2,
      [
        [0, false],
        [1, false],
      ],
      true,
    ],
    [
      "a refusal answered after a later copy was taken",
      2,
      [
        [1, true],
        [0, false],
      ],
      false,
    ],
    [
      "a copy taken answered after a later copy was refused",
      2,
      [
        [1, false],
        [0, true],
      ],
      true,
    ],
  ])("%s", async (_, copies, answers, stands) => {
    const { w, line } = await shown();
    const { writes } = systemClipboard();
    for (let i = 0; i < copies; i++) putOnClipboard(w, `text ${i}`);
    expect(writes.map((x) => x.text)).toEqual(Array.from({ length: copies }, (_, i) => `text ${i}`));
    for (const [copy, took] of answers) await act(async () => writes[copy].answer(took));
    expect(line()).toBe(stands ? REFUSED : null);
  });

  it.each<[string, () => Clipboard | undefined]>([
    ["a page with no clipboard", () => undefined],
    [
      "a clipboard that throws instead of answering",
      () =>
        ({
          writeText: () => {
            throw new Error("not allowed");
          },
        }) as unknown as Clipboard,
    ],
  ])("stands after a copy on %s", async (_, clipboard) => {
    const { w, line } = await shown();
    vi.spyOn(navigator, "clipboard", "get").mockImplementation(clipboard as () => Clipboard);
    await act(async () => putOnClipboard(w, "text"));
    expect(line()).toBe(REFUSED);
  });

  it("leaves a failed change of commit mode standing, and the window's sentences leave the line", async () => {
    const { w, line, program } = await shown();
    const { writes } = systemClipboard();
    await act(() => w.tx.changeCommitMode("manual"));
    expect(w.windowNotice).toBe("the server would not change the mode");

    // The copies neither clear nor take the commit mode's sentence.
    putOnClipboard(w, "refused");
    await act(async () => writes[0].answer(false));
    expect(line()).toBe(REFUSED);
    expect(w.windowNotice).toBe("the server would not change the mode");
    putOnClipboard(w, "taken");
    await act(async () => writes[1].answer(true));
    expect(line()).toBeNull();
    expect(w.windowNotice).toBe("the server would not change the mode");

    // A change of commit mode that goes through clears its own sentence, not the line.
    putOnClipboard(w, "refused again");
    await act(async () => writes[2].answer(false));
    program.modeTaken = true;
    await act(() => w.tx.changeCommitMode("manual"));
    expect(w.windowNotice).toBeUndefined();
    expect(line()).toBe(REFUSED);
  });
});
