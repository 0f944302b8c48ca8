// A made-up program for the workspace's tests: it answers commands from a
// table of handlers, hands out request ids, and records every call.
import type { ResultChunk } from "../../bindings/types";
import { commandsOver, type Caller } from "../../core/ipc";

/** A program that answers from a script of handlers and records every call. */
export function fakeProgram(h: Record<string, (a: Record<string, unknown>) => unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  let n = 0;
  const call = async (cmd: string, a: Record<string, unknown> = {}) => {
    calls.push([cmd, a]);
    if (cmd === "begin_query") return { ok: true, value: `r${++n}` };
    const f = h[cmd];
    if (!f) return { ok: true, value: cmd === "statement_parameters" ? [] : null };
    try {
      return { ok: true, value: await f(a) };
    } catch (e) {
      return { ok: false, error: e };
    }
  };
  return {
    call: call as never,
    /** The command functions over this program, as the workspace's parts take them. */
    commands: commandsOver(call as Caller),
    calls,
    channel: (cb: (m: ResultChunk) => void) => ({ cb }) as never,
  };
}
