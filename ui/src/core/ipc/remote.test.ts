// What a window reading a paired machine, and a page served by a machine's
// door, do with each command: the generated lists decide, the transports obey.
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEVICE_COMMANDS, MACHINE_ASKED, MACHINE_REFUSED } from "../../bindings/command-lists";

const MACHINE = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

type Sent = { cmd: string; args: Record<string, unknown> };

/** The command client as a page of the given kind imports it, with the bridge and the network recorded. */
async function client(kind: "machine" | "door", refusal?: unknown) {
  vi.resetModules();
  const local: Sent[] = [];
  const fetched: Array<{ path: string; body: unknown }> = [];
  vi.doMock("../../shell/bridge", () => ({
    Channel: class {},
    insideShell: () => kind === "machine",
    windowLabel: () => `machine-${MACHINE}`,
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      local.push({ cmd, args });
      if (refusal !== undefined && (cmd === "ask_paired_machine" || cmd === "who_is_reading")) throw refusal;
      return cmd === "ask_paired_machine" ? "null" : null;
    },
    listen: async () => () => {},
  }));
  vi.doMock("../storage", () => ({ storageGet: () => "token", storageRemove: () => {} }));
  vi.stubGlobal("window", {
    location: { search: kind === "machine" ? `?machine=${MACHINE}` : "" },
    quorvantelServedByDoor: kind === "door",
  });
  vi.stubGlobal("fetch", async (path: string, init: { body?: string }) => {
    fetched.push({ path, body: init.body === undefined ? undefined : JSON.parse(init.body) });
    return { status: 200, ok: true, json: async () => null };
  });
  const ipc = await import(".");
  expect(ipc.transportKind()).toBe(kind);
  return { call: ipc.call, local, fetched, ipc };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.doUnmock("../../shell/bridge");
  vi.doUnmock("../storage");
});

describe("the lists of the command table", () => {
  it("ask a machine only what a device may ask for, and never refuse what they ask", () => {
    for (const cmd of MACHINE_ASKED) expect(DEVICE_COMMANDS.has(cmd), cmd).toBe(true);
    for (const cmd of MACHINE_REFUSED) expect(MACHINE_ASKED.has(cmd), cmd).toBe(false);
  });
});

describe("a window reading a paired machine", () => {
  it("sends the asked commands to the machine, refuses the refused ones and answers the rest here", async () => {
    const { call, local } = await client("machine");
    for (const cmd of ["tree_children", "read_rows", "statement_at", "app_info", "save_connection"]) {
      local.length = 0;
      const r = await call(cmd, { sessionId: "s" });
      if (MACHINE_REFUSED.has(cmd)) {
        expect(r.ok, cmd).toBe(false);
        expect(local, cmd).toEqual([]);
      } else if (MACHINE_ASKED.has(cmd)) {
        expect(
          local.map((s) => [s.cmd, s.args.cmd]),
          cmd,
        ).toEqual([["ask_paired_machine", cmd]]);
      } else {
        expect(
          local.map((s) => s.cmd),
          cmd,
        ).toEqual([cmd]);
      }
    }
    expect([...MACHINE_ASKED]).toContain("tree_children");
    expect([...MACHINE_REFUSED]).toContain("save_connection");
  });
});

describe("a machine's refusal", () => {
  // The host words its own refusals, so whatever it puts in them is drawn in
  // this window's pages: an override would turn the rest of the line around.
  it("reaches the page with its undrawn and direction characters written out", async () => {
    const said = "no such table: \u202eelbat <b>x</b>\u0007\u2066";
    const shown = "no such table: \\u202eelbat <b>x</b>\\u0007\\u2066";
    for (const kind of ["Query", "Refused", "Connection"]) {
      const { call } = await client("machine", { kind, data: { message: said, retriable: false, position: 3 } });
      for (const cmd of ["tree_children", "read_rows", "who_is_here"]) {
        const r = await call(cmd, { sessionId: "s" });
        expect(r.ok, `${kind} ${cmd}`).toBe(false);
        if (!r.ok) expect(r.error.message, `${kind} ${cmd}`).toBe(shown);
      }
    }
  });
});

describe("a password a machine asks for", () => {
  // The host opens a device's session with what it holds itself and reads no
  // password a device sends: the question reaches the window as the
  // password-needed it is, whose panel there says where the password belongs
  // and draws no box, and a password typed anyway is never sent.
  it("stays a password question, and no typed password is sent to the machine", async () => {
    const { call, local } = await client("machine", {
      kind: "PasswordNeeded",
      data: { message: 'password authentication failed for user "app"' },
    });
    const r = await call("open_session", { connectionId: "c", given: { password: "typed secret", remember: true } });
    expect(local.map((s) => s.cmd)).toEqual(["ask_paired_machine"]);
    expect(JSON.parse(local[0].args.args as string)).toEqual({ connectionId: "c" });
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.error.name).toBe("PasswordNeededError");
      expect(r.error.message).toBe('password authentication failed for user "app"');
    }
  });
});

describe("a page served by a machine's door", () => {
  it("asks the door for a device's commands and refuses every other without a request", async () => {
    const { call, fetched } = await client("door");
    for (const cmd of ["list_sessions", "format_sql", "read_rows", "explain_query", "save_connection"]) {
      fetched.length = 0;
      const r = await call(cmd, {});
      if (DEVICE_COMMANDS.has(cmd)) {
        expect(
          fetched.map((f) => [f.path, (f.body as { cmd?: unknown }).cmd]),
          cmd,
        ).toEqual([["/ask", cmd]]);
      } else {
        expect(r.ok, cmd).toBe(false);
        expect(fetched, cmd).toEqual([]);
      }
    }
    expect(DEVICE_COMMANDS.has("format_sql")).toBe(true);
    expect(DEVICE_COMMANDS.has("explain_query")).toBe(false);
    // An opening names its connection only, as a device's question does.
    fetched.length = 0;
    await call("open_session", { connectionId: "c", given: { password: "typed secret", remember: true } });
    expect(fetched.map((f) => f.body)).toEqual([{ cmd: "open_session", args: { connectionId: "c" } }]);
  });

  it("refuses a question larger than the door reads itself, in the program's words, and asks the next", async () => {
    const { call, fetched, ipc } = await client("door");
    const around = JSON.stringify({ cmd: "format_sql", args: { sql: "" } }).length;
    const whole = await call("format_sql", { sql: "x".repeat(ipc.ASK_LIMIT - around) });
    expect(whole.ok).toBe(true);
    expect(fetched).toHaveLength(1);
    // As many characters, one of them two bytes long: one byte over.
    const over = await call("format_sql", { sql: "x".repeat(ipc.ASK_LIMIT - around - 1) + "é" });
    expect(over.ok).toBe(false);
    if (!over.ok)
      expect([over.error.name, over.error.message]).toEqual([
        "RefusedError",
        "this request is 257 KiB, larger than the 256 KiB the other machine reads in one request, so none of it was sent",
      ]);
    expect(fetched).toHaveLength(1);
    expect((await call("format_sql", { sql: "select 1" })).ok).toBe(true);
    expect(fetched).toHaveLength(2);
  });
});
