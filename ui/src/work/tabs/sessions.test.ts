import { describe, expect, it } from "vitest";
import type { ServerSession } from "../../bindings/types";
import { QueryError } from "../../core/ipc";
import { fakeProgram } from "../testing";
import { ageText, rowFacts, ServerSessions, stateTone, verbRefusal } from "./sessions";
import { parseUsagesKey, searchedName, usagesKey, usagesName, usagesTargetOf, wholeWordLines } from "../state/tabs";

const server = (over: Partial<ServerSession> = {}): ServerSession => ({
  id: "4242",
  user: "ann",
  application: "psql",
  database: "shop",
  state: "active",
  seconds: 5,
  statement: "select pg_sleep(60)",
  mine: false,
  endingId: "4242",
  ...over,
});

describe("server session rows", () => {
  it.each<[number | null, string]>([
    [3725, "1:02:05"],
    [59, "0:59"],
    [0, "0:00"],
    [3600, "1:00:00"],
    [61.9, "1:01"],
    [-4, "0:00"],
    [null, ""],
  ])("age of %s seconds is %j", (s, want) => expect(ageText(s)).toBe(want));

  it.each<[string | null, string]>([
    ["active", "good"],
    ["  Running ", "good"],
    ["idle in transaction", "warning"],
    ["Idle in transaction (aborted)", "warning"],
    ["IDLE IN TRANSACTION (ABORTED)", "warning"],
    ["idle", "plain"],
    [null, "plain"],
  ])("state %j takes the %s style", (state, tone) => expect(stateTone(state)).toBe(tone));

  it.each<[string, Partial<ServerSession>, "cancel" | "end", string[], string | undefined]>([
    ["this window's own", { mine: true }, "cancel", ["cancelSession", "endSession"], "sessions.why.mine"],
    ["nothing to address it by", { endingId: null }, "end", ["cancelSession", "endSession"], "sessions.why.noAddress"],
    ["no cancel duty", {}, "cancel", ["endSession"], "sessions.why.noCancel"],
    ["no end duty", {}, "end", ["cancelSession"], "sessions.why.noEnd"],
    ["offered", {}, "end", ["cancelSession", "endSession"], undefined],
  ])("%s", (_, over, verb, duties, want) => expect(verbRefusal(server(over), verb, duties)).toBe(want));

  it("names the row's facts without the empty ones", () => {
    expect(rowFacts(server({ application: "", database: null }))).toBe("4242 · ann · active");
  });
});

describe("server sessions list", () => {
  it("shows nothing of the first server when another connection is chosen while it is read", async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    const p = fakeProgram({ read_sessions: (a) => new Promise((ok) => (answers[a.sessionId as string] = ok)) });
    const list = new ServerSessions({ commands: p.commands, changed: () => {} });
    const first = list.choose("a");
    const second = list.choose("b");
    answers.a([server({ id: "from-a" })]);
    await first;
    expect(list.state.rows).toBeUndefined();
    answers.b([server({ id: "from-b" })]);
    await second;
    expect(list.state.rows?.map((r) => r.id)).toEqual(["from-b"]);
  });

  it("sends a verb only after Yes, with the row's address, then reads again and shows a refusal above the list", async () => {
    let reads = 0;
    const p = fakeProgram({
      read_sessions: () => (reads++, [server()]),
      end_server_session: () => {
        throw new QueryError("must be a superuser");
      },
    });
    const list = new ServerSessions({ commands: p.commands, changed: () => {} });
    await list.choose("s");
    list.ask("end", server());
    await list.answer(false);
    expect(p.calls.some(([c]) => c === "end_server_session")).toBe(false);
    list.ask("end", server());
    await list.answer(true);
    expect(p.calls.filter(([c]) => c === "end_server_session").map(([, a]) => a)).toEqual([
      { sessionId: "s", address: "4242" },
    ]);
    expect(reads).toBe(2);
    expect(list.state.verbError).toBe("must be a superuser");
  });

  it.each<[string, () => unknown, { verbError: string | undefined; verbGone: boolean }]>([
    ["done", () => true, { verbError: undefined, verbGone: false }],
    ["no such connection any more", () => false, { verbError: undefined, verbGone: true }],
    [
      "refused",
      () => {
        throw new QueryError("permission denied");
      },
      { verbError: "permission denied", verbGone: false },
    ],
  ])("tells a verb's answer apart: %s", async (_, answer, want) => {
    const p = fakeProgram({ read_sessions: () => [server()], cancel_server_session: answer });
    const list = new ServerSessions({ commands: p.commands, changed: () => {} });
    await list.choose("s");
    list.ask("cancel", server());
    await list.answer(true);
    expect({ verbError: list.state.verbError, verbGone: list.state.verbGone }).toEqual(want);
  });

  it("drops the question when another connection is chosen", async () => {
    const p = fakeProgram({ read_sessions: () => [server()] });
    const list = new ServerSessions({ commands: p.commands, changed: () => {} });
    await list.choose("s");
    list.ask("cancel", server());
    await list.choose("t");
    await list.answer(true);
    expect(p.calls.some(([c]) => c === "cancel_server_session")).toBe(false);
  });
});

describe("usages", () => {
  const table = ["db", "public", "tables", "orders"];
  it("reads a tab's key back, and refuses keys that name no object", () => {
    const t = { sessionId: "s1", column: "id", path: table };
    expect(parseUsagesKey(usagesKey(t))).toEqual(t);
    expect(parseUsagesKey(usagesKey({ ...t, column: null }))).toEqual({ ...t, column: null });
    expect(parseUsagesKey("usages:s1\u0000id")).toBeUndefined();
    expect(parseUsagesKey("usages:\u0000\u0000db")).toBeUndefined();
    expect(parseUsagesKey("table:x")).toBeUndefined();
  });

  it("searches a column's name, not the table's, and titles it table.column", () => {
    const t = usagesTargetOf("s1", { kind: "column", path: [...table, "columns", "id"], name: "id" });
    expect(t).toEqual({ sessionId: "s1", column: "id", path: table });
    expect(searchedName(t)).toBe("id");
    expect(usagesName(t)).toBe("orders.id");
    const whole = usagesTargetOf("s1", { kind: "object", path: table, name: "orders" });
    expect(searchedName(whole)).toBe("orders");
    expect(usagesName(whole)).toBe("orders");
  });

  it("finds the name only as a whole word, in any case and any script", () => {
    const text =
      'select id from orders\nselect idx from t\nselect _id, x_id from t\n  where ID = 1  \nselect id2, ёid, idё from t\nselect "id" from t';
    expect(wholeWordLines(text, "id")).toEqual([
      { line: 1, text: "select id from orders" },
      { line: 4, text: "where ID = 1" },
      { line: 6, text: 'select "id" from t' },
    ]);
    expect(wholeWordLines("select заказ.номер from заказ", "номер")).toEqual([
      { line: 1, text: "select заказ.номер from заказ" },
    ]);
    expect(wholeWordLines("select a.b from t", "a.b")).toHaveLength(1);
    expect(wholeWordLines("select axb from t", "a.b")).toHaveLength(0);
  });
});
