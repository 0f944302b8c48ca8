// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { DdlChange, StoppedStatement } from "../../bindings/types";
import type { Work } from "../state";
import { ClipboardCopies, WorkContext } from "../state";
import { switchLanguage } from "../../core/i18n/index";
import { toAppError } from "../../core/ipc";
import { mountedComponents } from "../testing";
import type { Request } from "./object-form";

type Answer = { ok: true; value: unknown } | { ok: false; error: { message: string } };
const ipc = vi.hoisted(() => ({
  sent: [] as Array<[string, Record<string, unknown>]>,
  answer: (() => ({ ok: true, value: null })) as (cmd: string, args: Record<string, unknown>) => unknown,
}));
vi.mock("../../core/ipc", async (original) => ({
  ...(await original<typeof import("../../core/ipc")>()),
  commands: (await original<typeof import("../../core/ipc")>()).commandsOver(
    async (cmd: string, args: Record<string, unknown> = {}) => (ipc.sent.push([cmd, args]), ipc.answer(cmd, args)),
  ),
}));
const { commands } = await import("../../core/ipc");
const { ColumnDialog, columnDialogAtom } = await import("./column-dialog");
const { ObjectDialog, objectDialogAtom } = await import("./object-dialog");

const { mount } = mountedComponents();
const ok = (value: unknown): Answer => ({ ok: true, value });
const sentOf = (cmd: string) => ipc.sent.filter(([c]) => c === cmd).map(([, a]) => a);
const buttonNamed = (host: HTMLElement, name: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name)!;
function typeInto(host: HTMLElement, label: string, text: string) {
  const id = [...host.querySelectorAll("label")].find((l) => l.textContent === label)!.htmlFor;
  const box = host.ownerDocument.getElementById(id) as HTMLInputElement;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
}
function fakeWork(chosen?: { id: string; tx: string }) {
  const work = {
    console: { text: "", followRename: vi.fn(() => true) },
    script: { file: undefined },
    clipboard: new ClipboardCopies(() => {}),
    tree: { refreshKeepingPlace: vi.fn(async () => {}) },
    catalogue: { structureChanged: vi.fn(async (_session: string, _node: string[]) => {}) },
    structureDone: vi.fn(),
    version: 0,
    subscribe: () => () => {},
    session: () => (chosen ? { id: chosen.id } : undefined),
    tx: {
      keeper: {
        get: (id: string) => ({ state: chosen && id === chosen.id ? chosen.tx : "idle", ageMs: null, txId: null }),
      },
    },
    // The workspace's road, without its transaction: the change on a request of its own, then the tree.
    applyStructureChange: async (
      sessionId: string,
      change: DdlChange,
      node: string[],
      onBegun?: (requestId: string) => void,
    ) => {
      const begun = await commands.beginQuery({ sessionId });
      if (!begun.ok) return begun;
      onBegun?.(begun.value);
      const r = await commands.applyDdl({ sessionId, requestId: begun.value, change });
      if (r.ok) void work.catalogue.structureChanged(sessionId, node);
      return r;
    },
  };
  return work as unknown as Work & {
    console: { followRename: ReturnType<typeof vi.fn> };
  };
}

describe("the column dialog", () => {
  const TABLE = ["db", "s", "tables", "t"];
  async function opened(applied: unknown, chosen?: { id: string; tx: string }) {
    ipc.sent = [];
    ipc.answer = (cmd) => {
      if (cmd === "tree_children") return { ok: false, error: { message: "unreadable" } };
      if (cmd === "read_usages") return ok([]);
      if (cmd === "preview_ddl") return ok(["alter table"]);
      if (cmd === "apply_ddl") return ok(applied);
      return ok(null);
    };
    const store = createStore();
    const work = fakeWork(chosen);
    const host = await mount(
      <Provider store={store}>
        <ColumnDialog work={work} />
      </Provider>,
    );
    await act(async () => store.set(columnDialogAtom, { session: "S", path: TABLE }));
    await act(async () => buttonNamed(host, "Rename a column").click());
    return { host, work, store };
  }

  it("asks what depends on a column once per column, not once per letter of the new name", async () => {
    const { host } = await opened({ notices: [] });
    await act(async () => typeInto(host, "Column", "id"));
    for (const name of ["k", "ke", "key"]) await act(async () => typeInto(host, "New name", name));
    expect(sentOf("read_usages").map((a) => a.column)).toEqual(["id"]);
    await act(async () => typeInto(host, "Column", "idx"));
    expect(sentOf("read_usages").map((a) => a.column)).toEqual(["id", "idx"]);
  });

  it.each<[string, string[], boolean]>([
    ["with nothing said it closes", [], false],
    ["with what the server said it stays open to show it", ["column renamed; view v kept"], true],
  ])("a column renamed follows into the console; %s", async (_, notices, staysOpen) => {
    const { host, work, store } = await opened({ notices });
    await act(async () => typeInto(host, "Column", "id"));
    await act(async () => typeInto(host, "New name", " key "));
    await act(async () => buttonNamed(host, "Apply").click());
    expect(work.console.followRename).toHaveBeenCalledWith({ schema: "s", table: "t", from: "id", to: "key" });
    expect(store.get(columnDialogAtom) !== undefined).toBe(staysOpen);
    expect([...host.querySelectorAll("[aria-label='What the server said'] li")].map((l) => l.textContent)).toEqual(
      staysOpen ? notices : [],
    );
  });
});

describe("the structure dialogs beside an open transaction", () => {
  const JOINS =
    "A transaction is open on this connection: the change becomes part of it, seen by others only once it is committed and taken back if it is rolled back.";
  const REFUSED =
    "The transaction on this connection has failed: the server refuses the change until the transaction is rolled back.";
  const mountColumn = async (work: Work) => {
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <ColumnDialog work={work} />
      </Provider>,
    );
    await act(async () => store.set(columnDialogAtom, { session: "S", path: ["db", "s", "tables", "t"] }));
    return host;
  };
  const mountObject =
    (request: Request, concurrently = false) =>
    async (work: Work) => {
      const store = createStore();
      const host = await mount(
        <Provider store={store}>
          <ObjectDialog work={work} />
        </Provider>,
      );
      await act(async () => store.set(objectDialogAtom, request));
      if (concurrently)
        await act(async () => host.ownerDocument.querySelector<HTMLElement>("[role='switch']")!.click());
      return host;
    };
  const schema = mountObject({ verb: "createSchema", session: "S", path: ["db"] });
  const rebuild: Request = { verb: "reindex", session: "S", path: ["db", "s", "indexes", "i"] };
  // A concurrent rebuild cannot run inside a transaction: its refusal says so, not this note.
  const concurrent = mountObject(rebuild, true);
  it.each<[string, (w: Work) => Promise<HTMLElement>, { id: string; tx: string } | undefined, string | undefined]>([
    ["the column dialog, open on its session", mountColumn, { id: "S", tx: "open" }, JOINS],
    ["the column dialog, failed on its session", mountColumn, { id: "S", tx: "failed" }, REFUSED],
    ["the column dialog, none on its session", mountColumn, { id: "S", tx: "idle" }, undefined],
    ["the column dialog, open on another session", mountColumn, { id: "other", tx: "open" }, undefined],
    ["the column dialog, no session chosen", mountColumn, undefined, undefined],
    ["the object dialog, open on its session", schema, { id: "S", tx: "open" }, JOINS],
    ["the object dialog, failed on its session", schema, { id: "S", tx: "failed" }, REFUSED],
    ["the object dialog, none on its session", schema, { id: "S", tx: "idle" }, undefined],
    ["the object dialog's rebuild, open on its session", mountObject(rebuild), { id: "S", tx: "open" }, JOINS],
    ["the object dialog's concurrent rebuild, open on its session", concurrent, { id: "S", tx: "open" }, undefined],
  ])("say what a transaction means for the change: %s", async (_, mounted, chosen, said) => {
    ipc.sent = [];
    ipc.answer = (cmd) =>
      cmd === "tree_children" ? { ok: false, error: { message: "unreadable" } } : ok(["alter table"]);
    const host = await mounted(fakeWork(chosen));
    const notes = [...host.ownerDocument.querySelectorAll(".quorvantel-ddl-tx")].map((n) => n.textContent);
    expect(notes).toEqual(said ? [said] : []);
  });
});

describe("the object dialog", () => {
  it("says so when the clipboard refuses the statements to copy", async () => {
    ipc.sent = [];
    ipc.answer = (cmd) => ok(cmd === "preview_ddl" ? ["create schema s"] : []);
    const store = createStore();
    const work = fakeWork();
    const host = await mount(
      <Provider store={store}>
        <ObjectDialog work={work} />
      </Provider>,
    );
    await act(async () => store.set(objectDialogAtom, { verb: "createSchema", session: "S", path: ["db"] }));
    await act(async () => typeInto(host, "Name", "s"));
    const clipboard = vi
      .spyOn(navigator, "clipboard", "get")
      .mockReturnValue({ writeText: () => Promise.reject(new Error("denied")) } as unknown as Clipboard);
    await act(async () => buttonNamed(host, "Copy").click());
    clipboard.mockRestore();
    expect(work.clipboard.refused).toBe(true);
  });

  it("previews the grant to the role chosen in the list, with the list closed", async () => {
    ipc.sent = [];
    ipc.answer = (cmd) => ok(cmd === "tree_children" ? [{ name: "reader" }, { name: "writer" }] : ["grant"]);
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <ObjectDialog work={fakeWork()} />
      </Provider>,
    );
    await act(async () =>
      store.set(objectDialogAtom, { verb: "addGrant", session: "S", path: ["db", "s", "tables", "t"] }),
    );
    await act(async () => buttonNamed(host, "To").click());
    const writer = [...host.querySelectorAll("[role=option]")].find((o) => o.textContent === "writer") as HTMLElement;
    await act(async () => writer.click());
    expect(host.querySelectorAll("[role=listbox]").length).toBe(0);
    expect(sentOf("preview_ddl").at(-1)?.change).toMatchObject({
      change: "addGrant",
      role: "writer",
      privilege: "SELECT",
      grantable: "kept",
    });
  });

  it("takes only the lists of the request open now, never a late answer for an earlier one", async () => {
    ipc.sent = [];
    const pending = new Map<string, (a: Answer) => void>();
    ipc.answer = (cmd, args) => {
      if (cmd !== "tree_children") return ok([]);
      return new Promise<Answer>((done) => pending.set((args.path as string[]).join("/"), done));
    };
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <ObjectDialog work={fakeWork()} />
      </Provider>,
    );
    const index = (table: string): Request => ({
      verb: "createIndex",
      session: "S",
      path: ["db", "s", "tables", table],
    });
    await act(async () => store.set(objectDialogAtom, index("a")));
    await act(async () => store.set(objectDialogAtom, index("b")));
    await act(async () => pending.get("db/s/tables/b/columns")!(ok([{ name: "from_b" }])));
    await act(async () => pending.get("db/s/tables/a/columns")!(ok([{ name: "from_a" }])));
    await act(async () => buttonNamed(host, "Add a column to “Columns”").click());
    expect([...document.querySelectorAll("[role=menu] [role^=menuitem]")].map((o) => o.textContent)).toEqual([
      "from_b",
    ]);
  });
});

/** The object dialog drawn and opened with a request, its commands answered by `answer`. */
async function openObjectDialog(r: Request, answer: typeof ipc.answer) {
  ipc.sent = [];
  ipc.answer = answer;
  const store = createStore();
  const host = await mount(
    <Provider store={store}>
      <ObjectDialog work={fakeWork()} />
    </Provider>,
  );
  await act(async () => store.set(objectDialogAtom, r));
  return host;
}

describe("the object dialog's choices and titles", () => {
  const TYPE = ["db", "s", "types", "mood"];
  const dialogFor = (r: Request) => openObjectDialog(r, (cmd) => ok(cmd === "preview_ddl" ? ["alter"] : []));
  // Each choice stands under its own label, drawn beside it: the label, then the options.
  it.each<[string, Request, string[]]>([
    [
      "a role's attributes",
      { verb: "alterRole", session: "S", path: ["db", "roles", "r"] },
      [
        "Can log in",
        "Superuser",
        "Can create databases",
        "Can create roles",
        "Replication",
        "Bypasses row security",
        "Inherits privileges",
      ].map((l) => `${l}|Leave|On|Off`),
    ],
    [
      "a table's states",
      { verb: "setTableState", session: "S", path: ["db", "s", "tables", "t"] },
      ["Written to the write-ahead log", "Row-level security", "Row-level security applies to the owner"].map(
        (l) => `${l}|Leave|On|Off`,
      ),
    ],
    [
      "a sequence's cycling",
      { verb: "setSequence", session: "S", path: ["db", "s", "sequences", "c"] },
      ["Cycles|Leave|On|Off"],
    ],
    [
      "where a new value goes",
      { verb: "addEnumValue", session: "S", path: TYPE },
      ["Where it goes|At the end|Before|After"],
    ],
    [
      "how a column is numbered",
      { verb: "addIdentity", session: "S", path: ["db", "s", "tables", "t"], column: "id" },
      ["How it is numbered|The server numbers it and refuses a value|The server numbers it unless a value is given"],
    ],
  ])("%s", async (_, r, drawn) => {
    const host = await dialogFor(r);
    const groups = [...host.ownerDocument.querySelectorAll("dialog [role=radiogroup]")] as HTMLElement[];
    expect(
      groups.map((g) =>
        [
          g.parentElement!.firstElementChild!.textContent,
          ...[...g.querySelectorAll("[role=radio]")].map((o) => o.textContent),
        ].join("|"),
      ),
    ).toEqual(drawn);
    expect(groups.map((g) => g.getAttribute("aria-label"))).toEqual(drawn.map((d) => d.split("|")[0]));
  });

  // The value or field being renamed is the type's: the title names the type as the type.
  it.each<[Request["verb"], string, string]>([
    ["renameEnumValue", "Rename a value of mood", "Переименовать значение типа mood"],
    ["renameTypeAttribute", "Rename a field of mood", "Переименовать поле типа mood"],
  ])("%s is titled %j, in Russian %j", async (verb, en, ru) => {
    const host = await dialogFor({ verb, session: "S", path: TYPE });
    const title = () => host.ownerDocument.querySelector("dialog[open] h2")?.textContent;
    expect(title()).toBe(en);
    await act(() => switchLanguage("ru"));
    try {
      expect(title()).toBe(ru);
    } finally {
      await act(() => switchLanguage("en"));
    }
  });

  it("after the server names what depends on a table, dropping it all shows and sends the statement with cascade", async () => {
    const table: Request = {
      verb: "remove",
      session: "S",
      path: ["db", "s", "tables", "t"],
      of: { of: "relation", kind: "table" },
    };
    const host = await openObjectDialog(table, (cmd, args) => {
      const change = args.change as { dependents?: string } | undefined;
      if (cmd === "preview_ddl") return ok([`drop table "s"."t"${change?.dependents === "remove" ? " cascade" : ""}`]);
      if (cmd === "apply_ddl")
        return change?.dependents === "remove"
          ? ok({ notices: ["drop cascades to view v"], sent: [] })
          : {
              ok: false,
              error: toAppError({
                kind: "Query",
                data: { message: "cannot drop table t because other objects depend on it", sqlstate: "2BP01" },
              }),
            };
      return ok([]);
    });
    const willRun = () => host.querySelector("[aria-label='What will run']")?.textContent ?? "";
    expect(willRun()).toContain('drop table "s"."t"');
    await act(async () => buttonNamed(host, "Drop").click());
    expect(host.textContent).toContain("other objects depend on it");
    await act(async () => buttonNamed(host, "Drop it and everything named above").click());
    expect(willRun()).toContain('drop table "s"."t" cascade');
    expect(sentOf("apply_ddl").map((a) => (a.change as { dependents: string }).dependents)).toEqual([
      "refuse",
      "remove",
    ]);
    // It went through, so what the server said of the dependents is shown and the offer is gone.
    expect(host.textContent).toContain("drop cascades to view v");
    expect(buttonNamed(host, "Drop it and everything named above")).toBeUndefined();
  });
});

describe("a list the form reads when it opens", () => {
  const hasBox = (host: HTMLElement, label: string) =>
    [...host.querySelectorAll(".quorvantel-dialog-body label")].some((l) => l.textContent === label);
  // Each verb, the command its list is read with, the list's label, and what stands in its place when the read fails.
  it.each([
    ["addGrant", ["db", "s", "tables", "t"], "tree_children", "To", "The roles could not be read on this connection."],
    [
      "attachPartition",
      ["db", "s", "tables", "t"],
      "tree_children",
      "Parent",
      "The partitioned tables of this schema could not be read on this connection.",
    ],
    [
      "moveExtension",
      ["db", "extensions", "e"],
      "tree_children",
      "Schema",
      "The schemas could not be read on this connection.",
    ],
    ["renameEnumValue", ["db", "s", "types", "mood"], "read_type_members", "Value", "a text box"],
  ] as const)(
    "%s offers its choice while the list is read, and says so only once the read failed",
    async (verb, path, cmd, label, failed) => {
      ipc.sent = [];
      let fail = (_: Answer) => {};
      ipc.answer = (c) => (c === cmd ? new Promise<Answer>((done) => (fail = done)) : ok([]));
      const store = createStore();
      const host = await mount(
        <Provider store={store}>
          <ObjectDialog work={fakeWork()} />
        </Provider>,
      );
      await act(async () =>
        store.set(objectDialogAtom, { verb, session: "S", path: [...path], partition: '"s"."t"' } as Request),
      );
      expect(buttonNamed(host, label)).toBeDefined();
      expect(host.textContent).not.toContain("could not be read");
      await act(async () => fail({ ok: false, error: { message: "gone" } }));
      if (failed === "a text box") expect(hasBox(host, label)).toBe(true);
      else expect(host.textContent).toContain(failed);
      expect(buttonNamed(host, label)).toBeUndefined();
    },
  );
});

describe("the new index's column chips", () => {
  it("stand empty while the table's columns are read, and say they could not be read only once the read failed", async () => {
    ipc.sent = [];
    let answer = (_: Answer) => {};
    ipc.answer = (c) => (c === "tree_children" ? new Promise<Answer>((done) => (answer = done)) : ok([]));
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <ObjectDialog work={fakeWork()} />
      </Provider>,
    );
    await act(async () =>
      store.set(objectDialogAtom, { verb: "createIndex", session: "S", path: ["db", "s", "tables", "t"] }),
    );
    const lists = () => [...host.querySelectorAll<HTMLFieldSetElement>("fieldset.quorvantel-chips")];
    expect(lists().map((l) => l.getAttribute("aria-label"))).toEqual(["Columns", "Carry along"]);
    expect(host.textContent).not.toContain("could not be read");
    await act(async () => answer({ ok: false, error: { message: "gone" } }));
    for (const l of lists())
      expect(l.textContent).toContain("The columns of this table could not be read on this connection.");
    expect(host.querySelector("[data-chip-add]")).toBeNull();
  });
});

describe("the new index's column order", () => {
  const rows = () => [...document.querySelectorAll("[role=menu] [role^=menuitem]")].map((o) => o.textContent);
  const row = (label: string) =>
    [...document.querySelectorAll<HTMLElement>("[role=menu] [role^=menuitem]")].find((o) => o.textContent === label)!;
  const chip = (host: HTMLElement) => host.querySelector<HTMLButtonElement>("[data-chip='n']")!;
  const sentColumns = () => (sentOf("preview_ddl").at(-1)?.change as { columns: unknown }).columns;

  it("is offered only while the method is a B-tree, and a hidden order is never sent", async () => {
    const host = await openObjectDialog(
      { verb: "createIndex", session: "S", path: ["db", "s", "tables", "t"] },
      (cmd) =>
        ok(cmd === "tree_children" ? [{ name: "n" }, { name: "tags" }] : cmd === "preview_ddl" ? ["create"] : []),
    );
    await act(async () => buttonNamed(host, "Add a column to “Columns”").click());
    await act(async () => row("n").click());
    await act(async () => chip(host).click());
    expect(rows()).toEqual(["Ascending", "Descending", "Nulls first", "Nulls last", "Leave it out"]);
    await act(async () => row("Descending").click());
    expect(chip(host).textContent).toBe("n desc");
    const cases: Array<[string, boolean]> = [
      ["gin", false],
      ["gist", false],
      ["hash", false],
      ["brin", false],
      ["bloom", false],
      ["btree", true],
      [" BTree ", true],
      ['"btree"', true],
      ['"BTREE"', false],
      ["", true],
    ];
    for (const [method, ordered] of cases) {
      await act(async () => typeInto(host, "Method (optional)", method));
      expect(chip(host).textContent, method).toBe(ordered ? "n desc" : "n");
      await act(async () => chip(host).click());
      expect(rows(), method).toEqual(
        ordered ? ["Ascending", "Descending", "Nulls first", "Nulls last", "Leave it out"] : ["Leave it out"],
      );
      await act(async () =>
        document
          .querySelector("[role=menu]")!
          .dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
      );
      expect(rows()).toEqual([]);
      expect(sentColumns(), method).toEqual([{ column: "n", descending: ordered, nullsFirst: ordered }]);
    }
  });
});

describe("type suggestions under a type box", () => {
  const TABLE = ["db", "s", "tables", "t"];
  const options = (host: HTMLElement) =>
    [...host.querySelectorAll("[role=listbox][aria-label^='Types'] [role=option]")].map((o) => o.textContent);
  const box = (host: HTMLElement, label: string) =>
    host.ownerDocument.getElementById(
      [...host.querySelectorAll("label")].find((l) => l.textContent === label)!.htmlFor,
    ) as HTMLInputElement;
  const press = (el: HTMLElement, key: string) =>
    el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));

  it("offers the table's own types first, narrows as one types, and a choice is what is previewed", async () => {
    ipc.sent = [];
    ipc.answer = (cmd) => {
      if (cmd === "tree_children")
        return ok([
          { name: "id", detail: "bigint" },
          { name: "tags", detail: "citext[]" },
        ]);
      if (cmd === "preview_ddl") return ok(["alter table"]);
      return ok(null);
    };
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <ColumnDialog work={fakeWork()} />
      </Provider>,
    );
    await act(async () => store.set(columnDialogAtom, { session: "S", path: TABLE }));
    await act(async () => buttonNamed(host, "Add a column").click());
    await act(async () => typeInto(host, "Column", "n"));
    await act(async () => buttonNamed(host, "Suggestions for “Type”").click());
    expect(options(host).slice(0, 4)).toEqual(["bigint", "citext[]", "text", "varchar(255)"]);
    await act(async () => typeInto(host, "Type", "INT"));
    expect(options(host)).toEqual(["integer", "bigint", "smallint"]);
    // The keyboard reaches the list: down twice and Enter takes the second.
    await act(async () => (press(box(host, "Type"), "ArrowDown"), press(box(host, "Type"), "ArrowDown")));
    await act(async () => press(box(host, "Type"), "Enter"));
    expect(box(host, "Type").value).toBe("bigint");
    expect(options(host)).toEqual([]);
    expect(sentOf("preview_ddl").at(-1)?.change).toMatchObject({ change: "addColumn", column: "n", kind: "bigint" });
  });

  it("composes a new table row by row, with the key on one row and the suggestions of the rows before", async () => {
    ipc.sent = [];
    ipc.answer = (cmd) => ok(cmd === "preview_ddl" ? ["create table"] : []);
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <ObjectDialog work={fakeWork()} />
      </Provider>,
    );
    await act(async () =>
      store.set(objectDialogAtom, { verb: "createTable", session: "S", path: ["db", "s", "tables"] }),
    );
    expect(host.ownerDocument.querySelector("dialog h2")?.textContent).toBe("New table in s");
    await act(async () => typeInto(host, "Name", "people"));
    expect(buttonNamed(host, "Create").disabled).toBe(true);
    await act(async () => buttonNamed(host, "Add column").click());
    await act(async () => buttonNamed(host, "Add column").click());
    const rows = () => [...host.querySelectorAll("fieldset.quorvantel-ddl-row")] as HTMLElement[];
    await act(async () => typeInto(rows()[0], "Column", "id"));
    await act(async () => typeInto(rows()[0], "Type", "uuid"));
    await act(async () => typeInto(rows()[1], "Column", "name"));
    // Half filled: the second row has no type yet, so nothing is previewed.
    expect(buttonNamed(host, "Create").disabled).toBe(true);
    expect(sentOf("preview_ddl")).toEqual([]);
    await act(async () => buttonNamed(rows()[1], "Suggestions for “Type”").click());
    expect(options(rows()[1])[0]).toBe("uuid");
    await act(async () => typeInto(rows()[1], "Type", "text"));
    const key = [...rows()[0].querySelectorAll("[role=switch]")][1] as HTMLButtonElement;
    await act(async () => key.click());
    expect(buttonNamed(host, "Create").disabled).toBe(false);
    expect(sentOf("preview_ddl").at(-1)?.change).toEqual({
      change: "createTable",
      schema: "s",
      table: "people",
      columns: [
        { column: "id", kind: "uuid", nullable: true, default: null, primaryKey: true },
        { column: "name", kind: "text", nullable: true, default: null, primaryKey: false },
      ],
    });
  });

  it("offers as parents only the partitioned tables beside the table, itself left out", async () => {
    ipc.sent = [];
    ipc.answer = (cmd) =>
      ok(
        cmd === "tree_children"
          ? [
              { name: "ev", kind: "partitionedTable" },
              { name: "plain", kind: "table" },
              { name: "ev_2025", kind: "partitionedTable" },
              { name: "old", kind: "partitionedTable" },
            ]
          : ["alter table"],
      );
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <ObjectDialog work={fakeWork()} />
      </Provider>,
    );
    await act(async () =>
      store.set(objectDialogAtom, {
        verb: "attachPartition",
        session: "S",
        path: ["db", "s", "tables", "ev_2025"],
        partition: '"s"."ev_2025"',
      }),
    );
    expect(sentOf("tree_children").map((a) => a.path)).toEqual([["db", "s", "tables"]]);
    await act(async () => buttonNamed(host, "Parent").click());
    expect([...host.querySelectorAll("[role=option]")].map((o) => o.textContent)).toEqual(["Choose one…", "ev", "old"]);
    // Choosing closes the list, and it stays closed.
    await act(async () => ([...host.querySelectorAll("[role=option]")][1] as HTMLElement).click());
    expect(host.querySelectorAll("[role=option]").length).toBe(0);
    expect(buttonNamed(host, "Parent").textContent).toBe("ev");
  });
});

describe("a change of structure behind a statement the person stopped", () => {
  it("says it waits for that statement, in the page's language, and offers the console's way out", async () => {
    let applied!: (a: unknown) => void;
    ipc.sent = [];
    ipc.answer = (cmd) => {
      if (cmd === "preview_ddl") return ok(["create schema s"]);
      // The working connection is the stopped statement's until the server ends it.
      if (cmd === "apply_ddl") return new Promise((done) => (applied = done));
      return ok([]);
    };
    let running = true;
    const listeners = new Set<() => void>();
    const work = Object.assign(fakeWork(), {
      stopped: {
        said: (s: string | undefined) => (running && s === "S" ? "running" : undefined),
        told: () => undefined,
      },
      leaveStopped: vi.fn(async () => {}),
      subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
    });
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <WorkContext.Provider value={work}>
          <ObjectDialog work={work} />
        </WorkContext.Provider>
      </Provider>,
    );
    await act(async () => store.set(objectDialogAtom, { verb: "createSchema", session: "S", path: ["db"] }));
    await act(async () => typeInto(host, "Name", "s"));
    const said = () => host.ownerDocument.querySelector(".quorvantel-stopped-wait [role='status']")?.textContent;
    expect(said()).toBeUndefined();
    await act(async () => buttonNamed(host, "Create").click());
    expect(said()).toBe("Waiting for the statement you stopped, which the server is still running");
    await act(async () => switchLanguage("ru"));
    try {
      expect(said()).toBe("Ждёт остановленный вами запрос, который сервер всё ещё выполняет");
      await act(async () => buttonNamed(host, "Переподключиться без него").click());
    } finally {
      await act(async () => switchLanguage("en"));
    }
    expect(work.leaveStopped).toHaveBeenCalledWith("S");
    // The server ends the statement: the change goes through, and nothing is said of it any more.
    running = false;
    await act(async () => {
      work.version += 1;
      for (const l of listeners) l();
      applied(ok({ sent: ["create schema s"], notices: [], reversible: true }));
    });
    expect(said()).toBeUndefined();
  });
});

describe("the dialog's Cancel", () => {
  // The change waits (a lock another session holds): it answers only once the program has its cancel.
  function server(request: Promise<unknown>) {
    const stopped = { ok: false, error: toAppError({ kind: "Cancelled" }) };
    let cancelled = false;
    let answer: ((a: unknown) => void) | undefined;
    ipc.sent = [];
    ipc.answer = (cmd) => {
      if (cmd === "preview_ddl") return ok(["create schema s"]);
      if (cmd === "begin_query") return request;
      if (cmd === "apply_ddl") return cancelled ? stopped : new Promise((done) => (answer = done));
      if (cmd === "cancel_query") ((cancelled = true), answer?.(stopped));
      return ok(null);
    };
  }
  // The window's watch of stopped statements: what it was asked to see out, and the end it was told of each.
  async function applying() {
    const watched: Array<[string, string | undefined]> = [];
    const ends = new Map<string, StoppedStatement>();
    const listeners = new Set<() => void>();
    const work = Object.assign(fakeWork(), {
      stopped: {
        said: () => undefined,
        told: (r: string | undefined) => (r === undefined ? undefined : ends.get(r)),
        watch: (s: string, r?: string) => void watched.push([s, r]),
      },
      subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
    });
    const tell = (request: string, told: StoppedStatement) => {
      ends.set(request, told);
      work.version += 1;
      for (const l of listeners) l();
    };
    const store = createStore();
    const host = await mount(
      <Provider store={store}>
        <WorkContext.Provider value={work}>
          <ObjectDialog work={work} />
        </WorkContext.Provider>
      </Provider>,
    );
    await act(async () => store.set(objectDialogAtom, { verb: "createSchema", session: "S", path: ["db"] }));
    await act(async () => typeInto(host, "Name", "s"));
    return { host, store, watched, tell };
  }
  const said = (host: HTMLElement) =>
    [...host.ownerDocument.querySelectorAll("dialog [role='status']")].map((p) => p.textContent);
  // By its words: the dialog's glyph in its corner is named Close too.
  const written = (host: HTMLElement, text: string) =>
    [...host.querySelectorAll("button")].filter((b) => b.textContent === text);

  it.each<[string, boolean]>([
    ["while the change waits on the server", false],
    ["before its request was begun: it is stopped as it begins", true],
  ])("stops the change %s, and the dialog says so, then how the server ended it", async (_, early) => {
    let begin!: (a: unknown) => void;
    server(early ? new Promise((go) => (begin = go)) : Promise.resolve(ok("R1")));
    const { host, store, watched, tell } = await applying();
    await act(async () => buttonNamed(host, "Create").click());
    expect(written(host, "Close")).toEqual([]);
    await act(async () => buttonNamed(host, "Cancel").click());
    if (early) {
      // Asked once: the request it stops is not there yet.
      expect(buttonNamed(host, "Cancelling…").disabled).toBe(true);
      expect(sentOf("cancel_query")).toEqual([]);
      await act(async () => begin(ok("R1")));
    }
    expect(sentOf("cancel_query")).toEqual([{ requestId: "R1" }]);
    expect(sentOf("apply_ddl").map((a) => a.requestId)).toEqual(["R1"]);
    // Stopped, the change is no failure of the server's: the dialog stays, says so, and sees the request out.
    expect(said(host)).toEqual(["You stopped the change."]);
    expect(host.querySelector("[role='alert']")).toBeNull();
    expect(watched).toEqual([["S", "R1"]]);
    expect(store.get(objectDialogAtom)).toBeDefined();
    expect(written(host, "Close").length).toBe(1);
    // The server ran it on past the stop and made it: the dialog says so, as the console would.
    await act(async () =>
      tell("R1", {
        ranOn: true,
        end: { end: "finished", data: { rows: "0", affected: null, transaction: "idle" } },
        connectionWaits: false,
      }),
    );
    expect(said(host)).toEqual(["You stopped the change.", "Ran to its end after the stop What it did is committed."]);
    await act(async () => switchLanguage("ru"));
    try {
      expect(said(host)[0]).toBe("Вы остановили изменение.");
    } finally {
      await act(async () => switchLanguage("en"));
    }
    // The next edit takes what was said away with the change it was about.
    await act(async () => typeInto(host, "Name", "s2"));
    expect(said(host)).toEqual([]);
  });
});
