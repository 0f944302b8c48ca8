// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { TreeNode } from "../../bindings/types";
import { mountedComponents, treeNode } from "../testing";

const ipc = vi.hoisted(() => ({
  sent: [] as Array<[string, Record<string, unknown>]>,
  answer: (() => ({ ok: true, value: null })) as (cmd: string, args: Record<string, unknown>) => unknown,
}));
vi.mock("../../core/ipc", async (original) => ({
  ...(await original<typeof import("../../core/ipc")>()),
  commands: (await original<typeof import("../../core/ipc")>()).commandsOver(
    async (cmd: string, args: Record<string, unknown> = {}) => (ipc.sent.push([cmd, args]), ipc.answer(cmd, args)),
  ),
  channel: (cb: unknown) => ({ channelOf: cb }),
}));
const { GenerateDialog, generateDialogAtom } = await import("./generate-dialog");
const { ImportDialog } = await import("./import-dialog");

const { mount } = mountedComponents();
const ok = (value: unknown) => ({ ok: true, value });
const sentOf = (cmd: string) => ipc.sent.filter(([c]) => c === cmd).map(([, a]) => a);
const buttonNamed = (host: HTMLElement, name: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name)!;
function typeInto(within: Element, label: string, text: string) {
  const id = [...within.querySelectorAll("label")].find((l) => l.textContent === label)!.htmlFor;
  const box = within.ownerDocument.getElementById(id) as HTMLInputElement;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
}
const rowOf = (host: HTMLElement, column: string) =>
  [...host.querySelectorAll(".quorvantel-gen-rules tbody tr")].find(
    (r) => r.querySelector("strong")?.textContent === column,
  )!;
const column = (name: string, detail: string, badges: string[] = []) =>
  treeNode("column", [], { name, hasChildren: false, detail, badges: badges as TreeNode["badges"] });
const lastSpec = () => sentOf("sample_rows").at(-1)!.spec as { rows: number; rules: Array<Record<string, unknown>> };

describe("the generate dialog", () => {
  async function opened() {
    ipc.sent = [];
    ipc.answer = (cmd, args) => {
      if (cmd === "tree_children")
        return ok([
          column("id", "integer", ["primaryKey", "notNull"]),
          column("happened", "timestamp without time zone"),
          column("score", "integer"),
          column("made", "integer", ["identity"]),
        ]);
      if (cmd === "sample_rows") {
        const rules = (args.spec as { rules: Array<Record<string, unknown>> }).rules;
        const bad = rules.findIndex((r) =>
          ["from", "to", "min", "max"].some((k) => typeof r[k] === "string" && !/^-?\d+$/.test(r[k] as string)),
        );
        return bad >= 0
          ? { ok: false, error: { message: `column ${bad + 1}: a bound is not a whole number` } }
          : ok([["1", "2021-02-28 12:00:00", "5"]]);
      }
      if (cmd === "begin_query") return ok("r1");
      if (cmd === "generate_rows") return ok({ rows: "25", batches: "1" });
      return ok(null);
    };
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <GenerateDialog />
      </Provider>,
    );
    await act(async () => store.set(generateDialogAtom, { session: "S", path: ["db", "public", "tables", "events"] }));
    return host;
  }

  it("leaves server-filled columns out and starts each column on a rule by its type", async () => {
    const host = await opened();
    expect(host.textContent).toContain("The server fills made itself.");
    expect(lastSpec().rules.map((r) => r.kind)).toEqual(["sequence", "moment", "integer"]);
    expect(host.querySelectorAll(".quorvantel-gen-sample tbody tr").length).toBe(1);
  });

  it("sends a real date and time as seconds and any other bound as typed, and shows the sample's refusal", async () => {
    const host = await opened();
    await act(async () => typeInto(rowOf(host, "happened"), "from", "2021-02-28 12:00"));
    expect(lastSpec().rules[1].from).toBe("1614513600");
    await act(async () => typeInto(rowOf(host, "happened"), "from", "2021-02-30"));
    expect(lastSpec().rules[1].from).toBe("2021-02-30");
    expect(host.textContent).toContain("These rules cannot make a row yet: column 2: a bound is not a whole number");
    // The row count alone does not ask for a new sample.
    const asked = sentOf("sample_rows").length;
    await act(async () => typeInto(host, "Rows", "25"));
    expect(sentOf("sample_rows").length).toBe(asked);
  });

  it("asks before writing, then writes the columns it fills", async () => {
    const host = await opened();
    await act(async () => typeInto(host, "Rows", "25"));
    await act(async () => buttonNamed(host.ownerDocument.body, "Generate").click());
    expect(host.ownerDocument.body.textContent).toContain(
      "Write 25 rows into public.events? Nothing undoes this but a delete.",
    );
    expect(sentOf("generate_rows")).toEqual([]);
    await act(async () => buttonNamed(host.ownerDocument.body, "Write them").click());
    const [press] = sentOf("generate_rows");
    expect(press.columns).toEqual(["id", "happened", "score"]);
    expect(press.requestId).toBe("r1");
    expect((press.spec as { rows: number }).rows).toBe(25);
    expect(host.ownerDocument.body.textContent).toContain("25 rows written");
  });
});

describe("the import dialog", () => {
  it("passes the chosen file and its source, and lists what was skipped and why", async () => {
    ipc.sent = [];
    ipc.answer = (cmd) => {
      if (cmd === "pick_open_path") return ok("/home/me/dataSources.xml");
      if (cmd === "import_connections")
        return ok({
          connections: [
            {
              name: "Warehouse",
              kind: "postgres",
              host: "h",
              port: 5432,
              database: "stock",
              username: "u",
              tunnel: null,
            },
          ],
          skipped: [{ name: "Nameless", reason: "noDatabase", detail: null }],
        });
      return ok(null);
    };
    const imported = vi.fn();
    const host = await mount(
      <Provider store={createStore()}>
        <ImportDialog open onClose={() => {}} onImported={imported} />
      </Provider>,
    );
    await act(async () => buttonNamed(host, "Choose a file").click());
    expect(sentOf("import_connections")).toEqual([
      { path: "/home/me/dataSources.xml", source: "dataGrip", projectId: "default" },
    ]);
    expect(host.textContent).toContain("Imported 1, skipped 1");
    expect(host.querySelector(".quorvantel-import-skipped li")?.textContent).toBe(
      "Namelessnames no database, and a connection cannot be opened without one",
    );
    expect(imported).toHaveBeenCalledTimes(1);
  });
});
