// @vitest-environment happy-dom
// The load dialog after the program refused a load: the reason in the
// person's words, and the dialog left usable for another try. And the
// fields of a preview the program cut, shown as a result grid shows them.
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import { toAppError } from "../../core/ipc";
import { switchLanguage, t } from "../../core/i18n/index";
import type { Work } from "../state";
import { mountedComponents } from "../testing";

const ipc = vi.hoisted(() => ({
  sent: [] as Array<[string, Record<string, unknown>]>,
  loads: [] as unknown[],
  refusals: [] as unknown[],
  preview: undefined as Record<string, unknown> | undefined,
}));
vi.mock("../../core/ipc", async (original) => ({
  ...(await original<typeof import("../../core/ipc")>()),
  commands: (await original<typeof import("../../core/ipc")>()).commandsOver(
    async (cmd: string, args: Record<string, unknown> = {}) => (ipc.sent.push([cmd, args]), answer(cmd)),
  ),
  channel: (cb: unknown) => ({ channelOf: cb }),
}));
const { LoadDialog, loadDialogAtom } = await import("./load-dialog");

const { mount } = mountedComponents();
const ok = (value: unknown) => ({ ok: true, value });
const failed = (kind: string, message: string) => ({ ok: false, error: toAppError({ kind, data: { message } }) });

function answer(cmd: string): unknown {
  if (cmd === "pick_open_path") return ok("/home/me/people.csv");
  if (cmd === "tree_children") return ok([]);
  if (cmd === "preview_load")
    return ok({
      dialect: { delimiter: 59, quote: 34, hasHeader: true },
      sheet: { columns: ["id", "name"], rows: [["1", "Ann"]] },
      table: [
        { name: "id", typeName: "integer", nullable: false, hasDefault: false },
        { name: "name", typeName: "text", nullable: true, hasDefault: false },
      ],
      mapping: { from: [0, 1], blanks: "null" },
      refusals: ipc.refusals,
      truncated: [],
      truncatedColumns: [],
      ...ipc.preview,
    });
  if (cmd === "load_refusals") return ok([]);
  if (cmd === "begin_query") return ok("r1");
  if (cmd === "load_rows") return ipc.loads.shift();
  return ok(null);
}

const loadButton = () =>
  [...document.querySelectorAll("dialog footer button")].find(
    (b) => b.textContent === t("load.load"),
  ) as HTMLButtonElement;
const alertText = () => document.querySelector("dialog [role=alert]")?.textContent ?? "";

async function opened() {
  ipc.sent = [];
  const store = createStore();
  const work = { tree: { refreshKeepingPlace: async () => {} } } as unknown as Work;
  await mount(
    <Provider store={store}>
      <LoadDialog work={work} />
    </Provider>,
  );
  await act(async () => store.set(loadDialogAtom, { session: "S", path: ["db", "public", "tables", "people"] }));
}

describe("a refused load", () => {
  const cases = [
    {
      what: "a plain refusal",
      refusal: failed("Internal", "the file grew since it was checked: it had 1 rows then"),
      shown: "Nothing was loaded and the table is unchanged: the file grew since it was checked: it had 1 rows then",
    },
    {
      what: "a refusal for one of the mapping's refusal keys",
      refusal: failed("Internal", "this file cannot be loaded into that table: load.staleMapping"),
      shown:
        "Nothing was loaded and the table is unchanged: The table changed while this was open. Close and open it again.",
    },
    {
      what: "a refusal naming a key the page does not know",
      refusal: failed("Internal", "this file cannot be loaded into that table: load.somethingNew"),
      shown:
        "Nothing was loaded and the table is unchanged: this file cannot be loaded into that table: load.somethingNew",
    },
  ];
  for (const c of cases)
    it(`shows ${c.what} in its words and lets the person press Load again`, async () => {
      ipc.loads = [c.refusal, ok({ rows: "2", batches: "1" })];
      await opened();
      expect(loadButton().disabled).toBe(false);
      await act(async () => loadButton().click());
      expect(alertText()).toBe(c.shown);
      expect(alertText()).not.toContain("internal");
      // The mapping stays on screen and Load answers again.
      expect(document.querySelector("dialog table")).not.toBeNull();
      expect(loadButton().disabled).toBe(false);
      await act(async () => loadButton().click());
      expect(document.querySelector("dialog")?.textContent).toContain("2 rows loaded");
      expect(ipc.sent.filter(([cmd]) => cmd === "load_rows")).toHaveLength(2);
    });

  it("shows a refusal for one of the mapping's refusal keys in Russian as its sentence too", async () => {
    await switchLanguage("ru");
    try {
      ipc.loads = [failed("Internal", "this file cannot be loaded into that table: load.staleMapping")];
      await opened();
      await act(async () => loadButton().click());
      expect(alertText()).toContain(t("load.staleMapping"));
      expect(alertText()).not.toContain("load.staleMapping");
    } finally {
      await switchLanguage("en");
    }
  });

  it("says a load of one row in the singular, while it runs and when it is done", async () => {
    let finish: (a: unknown) => void = () => {};
    ipc.loads = [new Promise((r) => (finish = r))];
    await opened();
    await act(async () => loadButton().click());
    const [, args] = ipc.sent.find(([cmd]) => cmd === "load_rows")!;
    const progress = (args.onProgress as { channelOf: (p: unknown) => void }).channelOf;
    await act(async () => progress({ rows: "1" }));
    expect(document.querySelector("dialog [role=status] p")?.textContent).toBe("Loaded 1 row so far…");
    await act(async () => progress({ rows: "2" }));
    expect(document.querySelector("dialog [role=status] p")?.textContent).toBe("Loaded 2 rows so far…");
    await act(async () => finish(ok({ rows: "1", batches: "1" })));
    expect(document.querySelector("dialog [role=status]")?.textContent).toBe("1 row loaded");
  });
});

describe("a column the program refuses", () => {
  it("marks that column's source as invalid, and only that one", async () => {
    ipc.refusals = [{ column: "name", key: "load.noSuchFileColumn" }];
    try {
      await opened();
      const source = (column: string) =>
        document.querySelector(`dialog button[aria-label="From the file: ${column}"]`)!.getAttribute("aria-invalid");
      expect(source("name")).toBe("true");
      expect(source("id")).toBeNull();
      expect(loadButton().disabled).toBe(true);
    } finally {
      ipc.refusals = [];
    }
  });
});

describe("a field the program cut", () => {
  it("shows its start and a mark, says its whole size, and names a cut column the same way", async () => {
    ipc.preview = {
      sheet: { columns: ["id", "no".repeat(10)], rows: [["1", "start"]] },
      truncated: [{ row: 0, column: 1, bytes: 70000 }],
      truncatedColumns: [{ column: 1, bytes: 90000 }],
      mapping: { from: [0, 1], blanks: "null" },
    };
    try {
      await opened();
      const cells = [...document.querySelectorAll("dialog table tbody tr")].map((r) => r.lastElementChild!);
      expect(cells.map((c) => [c.textContent, c.className, c.getAttribute("title")])).toEqual([
        ["1", "quorvantel-load-first", null],
        [
          "start…",
          "quorvantel-load-first is-cut",
          "Only the start of this field is shown here: the whole of it holds 70,000 bytes. The load writes it whole.",
        ],
      ]);
      const source = document.querySelector('dialog button[aria-label="From the file: name"]')!;
      expect(source.textContent).toContain("no".repeat(10) + "…");
    } finally {
      ipc.preview = undefined;
    }
  });
});
