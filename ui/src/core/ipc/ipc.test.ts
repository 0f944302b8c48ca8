import { describe, expect, it, vi } from "vitest";
import { Channel } from "../../shell/bridge";
import { machineFromAddress, refusalSentence, saveFilters } from ".";

function feed(events: Array<[number, string | undefined, boolean]>, onMessage: (m: string) => void) {
  const c = new Channel<string>(onMessage);
  const released = () => (c as unknown as { released: boolean }).released;
  const trace: boolean[] = [];
  for (const [i, m, end] of events) {
    c.receive(i, m, end);
    trace.push(released());
  }
  return trace;
}

describe("channel delivery", () => {
  it.each([
    ["out of order, end last", [[2, "c", false], [0, "a", false], [1, "b", false], [3, undefined, true]], ["a", "b", "c"], [false, false, false, true]],
    ["end marker before the last message", [[0, "a", false], [1, "b", false], [3, undefined, true], [2, "c", false]], ["a", "b", "c"], [false, false, false, true]],
    ["nothing sent", [[0, undefined, true]], [], [true]],
    ["nothing after release", [[0, "a", false], [1, undefined, true], [1, "late", false]], ["a"], [false, true, true]],
  ] as const)("%s", (_name, events, delivered, releases) => {
    const got: string[] = [];
    const trace = feed(events as never, (m) => got.push(m));
    expect(got).toEqual(delivered);
    expect(trace).toEqual(releases);
  });

  it("goes on after a callback throws, and throws again on a fresh microtask", async () => {
    const got: string[] = [];
    const thrown: unknown[] = [];
    const spy = vi.spyOn(globalThis, "queueMicrotask").mockImplementation((f) => {
      try {
        f();
      } catch (e) {
        thrown.push(e);
      }
    });
    feed([[0, "a", false], [1, "b", false]], (m) => {
      got.push(m);
      if (m === "a") throw new Error("boom");
    });
    spy.mockRestore();
    expect(got).toEqual(["a", "b"]);
    expect(thrown).toHaveLength(1);
  });
});

describe("page context", () => {
  it.each([
    ["?machine=0123abcd-0123-4567-89ab-0123456789AB", "0123abcd-0123-4567-89ab-0123456789AB"],
    ["?machine=0123abcd-0123-4567-89ab-0123456789A", undefined],
    ["?machine=0123abcd-0123-4567-89ab-0123456789ag", undefined],
    ["", undefined],
  ])("machine of %s", (search, want) => expect(machineFromAddress(search)).toBe(want));

  it("words a refusal with the operation's own name", () => {
    expect(refusalSentence("saveConnection")).toMatch(/^saveConnection is not something this window can ask another machine for: /);
  });
});

describe("save-dialog filters", () => {
  it.each([
    ["notes.MD", [{ name: "Markdown (*.md)", extensions: ["md"] }]],
    ["/tmp/a.tar.gz", [{ name: "GZ (*.gz)", extensions: ["gz"] }]],
    ["C:\\out\\rows.xlsx", [{ name: "Excel (*.xlsx)", extensions: ["xlsx"] }]],
    [".bashrc", []],
    ["trailing.", []],
    ["nodot", []],
  ])("%s", (name, want) => expect(saveFilters(name)).toEqual(want));
});
