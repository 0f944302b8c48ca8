// The command client: every page reaches the program through it. The transport
// (the program's own bridge, a paired machine asked through this program, the
// door of another machine, or the gallery's made-up data) is chosen once, at
// import, and every operation answers a result value; nothing throws.
import { Channel, insideShell, invoke as bridgeInvoke, listen as bridgeListen, windowLabel } from "../../shell/bridge";
import { storageGet, storageRemove } from "../appearance/storage";
import { InternalError, toAppError, type AppError } from "./errors";
import { DEVICE_COMMANDS, MACHINE_ASKED, MACHINE_REFUSED } from "../../bindings/command-lists";
import { t as translate } from "../i18n";

export type Result<T> = { ok: true; value: T } | { ok: false; error: AppError };

export interface Transport {
  readonly kind: "desktop" | "machine" | "door" | "fixture";
  /** Resolves with the command's value; rejects with its failure value. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * A receiver for one request's messages, in the form it travels in. With
   * `packedRows`, rows chunks may come with their rows as a PackedRows
   * rather than arrays (the program's own bridge does so).
   */
  channel<T>(onMessage: (m: T) => void, options?: ChannelOptions): unknown;
  listen(event: string, cb: (payload: unknown) => void): Promise<() => void>;
}

export interface ChannelOptions {
  packedRows?: boolean;
  /**
   * The transport may acknowledge each rows chunk itself as it arrives; a
   * channel that does says so in `acknowledgesOnArrival`.
   */
  ackOnArrival?: boolean;
}

export const camel = (cmd: string) => cmd.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

const desktop: Transport = {
  kind: "desktop",
  invoke: (cmd, args) => bridgeInvoke(cmd, args),
  channel: <T>(cb: (m: T) => void, options?: ChannelOptions) => new Channel<T>(cb, options),
  listen: (event, cb) => bridgeListen(event, cb),
};

export function refusalSentence(op: string): string {
  return `${op} is not something this window can ask another machine for: a machine reached over the network answers what it can be read for, and this is not one of those`;
}

/** A machine window's identifier from the page address, or none. */
export function machineFromAddress(search: string): string | undefined {
  const m = new URLSearchParams(search).get("machine");
  return m && /^[0-9a-f-]{36}$/i.test(m) ? m : undefined;
}

/** The host's refusal of a session it no longer holds for this device: it stopped or restarted sharing since. */
export const LOST_SESSION = "that session was not opened by this device, so it is not this device's to use";

/**
 * Asks a paired machine, through this program. A session the host lost
 * (sharing stopped or restarted there) is opened afresh on the same
 * connection, once per refusal, and stands in for the lost one from then on:
 * the page goes on naming the session it knows, and the host hears the new one.
 */
export function machineAsker(ask: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const replaced = new Map<string, string>();
  const connectionOf = new Map<string, string>();
  const pageName = (id: string) => [...replaced].find(([, fresh]) => fresh === id)?.[0] ?? id;
  const forget = (id: string) => {
    const live = replaced.get(id) ?? id;
    replaced.delete(id);
    connectionOf.delete(live);
  };
  const lost = (e: unknown) => (e as { data?: { message?: unknown } } | null)?.data?.message === LOST_SESSION;
  return async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    const sid = typeof args.sessionId === "string" ? args.sessionId : undefined;
    const live = sid === undefined ? undefined : (replaced.get(sid) ?? sid);
    const answered = (v: unknown, connectionId = args.connectionId) => {
      const opened = v as { id?: unknown } | null;
      if (cmd === "open_session" && typeof opened?.id === "string" && typeof connectionId === "string")
        connectionOf.set(opened.id, connectionId);
      if (cmd === "close_session" && sid !== undefined) forget(sid);
      if (cmd === "list_sessions" && Array.isArray(v))
        return v.map((x: { id?: unknown }) => (typeof x?.id === "string" ? { ...x, id: pageName(x.id) } : x));
      return v;
    };
    try {
      return answered(await ask(cmd, live === undefined ? args : { ...args, sessionId: live }));
    } catch (e) {
      if (sid === undefined || live === undefined || !lost(e)) throw e;
      // A session the host no longer holds is closed already.
      if (cmd === "close_session") return answered(null);
      const connectionId = connectionOf.get(live);
      if (connectionId === undefined) throw e;
      const fresh = (await ask("open_session", { connectionId, given: null })) as { id?: unknown } | null;
      if (typeof fresh?.id !== "string") throw e;
      connectionOf.delete(live);
      connectionOf.set(fresh.id, connectionId);
      replaced.set(sid, fresh.id);
      return answered(await ask(cmd, { ...args, sessionId: fresh.id }));
    }
  };
}

/**
 * Whether a failure is the refusal a paired machine gives a device it no
 * longer knows: its owner forgot the pairing there, and the token this window
 * holds opens nothing (it comes back as the refusal naming 401).
 */
export function forgottenByMachine(e: unknown): boolean {
  const x = e as { message?: unknown; data?: { message?: unknown } } | null;
  const message = typeof x?.message === "string" ? x.message : x?.data?.message;
  return typeof message === "string" && /^the other machine refused with 401\b/.test(message);
}
/**
 * In a window reading a paired machine: the name this device paired with it
 * by, read from this program's own list (the window itself manages no
 * machines, so its transport refuses the command); none elsewhere or unread.
 */
export async function pairedMachineName(): Promise<string | undefined> {
  const machine = page.machine();
  if (transport.kind !== "machine" || machine === undefined) return undefined;
  try {
    const list = (await desktop.invoke("list_machines", {})) as Array<{ id?: unknown; name?: unknown }>;
    const found = Array.isArray(list) ? list.find((m) => m?.id === machine) : undefined;
    return typeof found?.name === "string" ? found.name : undefined;
  } catch {
    return undefined;
  }
}
const forgottenHeard = new Set<() => void>();
/** Tells `cb` once the machine this window reads has been found to no longer know this device; answers the stop. */
export function onMachineForgot(cb: () => void): () => void {
  forgottenHeard.add(cb);
  return () => void forgottenHeard.delete(cb);
}
/**
 * Tells the listeners when a failure is that refusal, and answers the failure
 * to pass on: the refusal said in words (it names only an HTTP status), any
 * other failure as it came.
 */
function heardForgotten(e: unknown): unknown {
  if (!forgottenByMachine(e)) return e;
  for (const cb of [...forgottenHeard]) cb();
  return { kind: "Connection", data: { message: translate("machine.refused"), retriable: false } };
}

function machineTransport(machine: string): Transport {
  const asked = machineAsker(async (cmd, args) => {
    try {
      return JSON.parse(
        String(await desktop.invoke("ask_paired_machine", { machine, cmd, args: JSON.stringify(args) })),
      );
    } catch (e) {
      throw heardForgotten(e);
    }
  });
  return {
    kind: "machine",
    async invoke(cmd, args) {
      if (MACHINE_REFUSED.has(cmd)) throw new InternalError(refusalSentence(camel(cmd)));
      if (cmd === "remember_statement")
        return desktop.invoke(cmd, { ...args, entry: { ...(args.entry as object), machine } });
      if (cmd === "who_is_here")
        return desktop.invoke("who_is_reading", { machine }).catch((e) => Promise.reject(heardForgotten(e)));
      if (cmd === "ack_chunk") return null;
      if (cmd === "execute_query") return readRows(this, args);
      if (!MACHINE_ASKED.has(cmd)) return desktop.invoke(cmd, args);
      return asked(cmd, args);
    },
    channel: <T>(cb: (m: T) => void) => ({ $local: cb }),
    listen: (event, cb) =>
      event === "connections-changed" || event === "sessions-changed"
        ? Promise.reject(
            new InternalError(
              refusalSentence(event === "connections-changed" ? "onConnectionsChanged" : "onSessionsChanged"),
            ),
          )
        : desktop.listen(event, cb),
  };
}

/** A remote `execute_query`: one `read_rows`, its chunks handed over in order. */
async function readRows(tr: Transport, args: Record<string, unknown>): Promise<unknown> {
  const { sessionId, requestId, sql, wanted } = args;
  const reading = (await tr.invoke("read_rows", { sessionId, requestId, sql, wanted })) as {
    chunks?: unknown[];
    outcome?: unknown;
  };
  const ref = args.onChunk as { $local?: (m: unknown) => void } | undefined;
  for (const c of reading?.chunks ?? []) ref?.$local?.(c);
  return reading?.outcome;
}

const DOOR_TOKEN = "quorvantel.door.token";
export const NOT_PAIRED = "this browser has not been paired with that machine yet";
export const FORGOTTEN = "that machine no longer knows this browser: ask for a code again";

export function doorToken(): string | undefined {
  const v = storageGet(DOOR_TOKEN);
  return v ? v : undefined;
}

function doorTransport(): Transport {
  async function send(path: string, init: RequestInit): Promise<unknown> {
    const token = doorToken();
    if (!token) throw new InternalError(NOT_PAIRED);
    const res = await fetch(path, { ...init, headers: { ...(init.headers ?? {}), authorization: `Bearer ${token}` } });
    if (res.status === 401) {
      storageRemove(DOOR_TOKEN);
      throw new InternalError(FORGOTTEN);
    }
    const body = await res.json().catch(() => null);
    if (!res.ok) throw body;
    return body;
  }
  return {
    kind: "door",
    async invoke(cmd, args) {
      if (cmd === "read_bookmarks") return [];
      if (cmd === "ack_chunk") return null;
      if (cmd === "who_is_here") return doorToken() ? send("/who", { method: "GET" }) : [];
      if (cmd === "execute_query") return readRows(this, args);
      if (!DEVICE_COMMANDS.has(cmd)) throw new InternalError(refusalSentence(camel(cmd)));
      return send("/ask", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
    },
    channel: <T>(cb: (m: T) => void) => ({ $local: cb }),
    listen: async () => () => {},
  };
}

function chooseTransport(): Transport {
  const w = typeof window === "undefined" ? undefined : (window as unknown as { quorvantelServedByDoor?: unknown });
  if (w?.quorvantelServedByDoor === true) return doorTransport();
  if (!insideShell()) return desktop;
  const machine = machineFromAddress(window.location.search);
  return machine ? machineTransport(machine) : desktop;
}

let transport: Transport = chooseTransport();

/** The gallery, and only the gallery, draws on made-up data. */
export function useFixtureTransport(fixture: Transport): void {
  transport = fixture;
}

/** A fixture transport whose calls `invoke` answers: nothing is listened to, and a channel is its receiver. */
export function answerCalls(invoke: Transport["invoke"]): void {
  useFixtureTransport({ kind: "fixture", channel: (cb) => cb, listen: async () => () => {}, invoke });
}

export function transportKind(): Transport["kind"] {
  return transport.kind;
}

/**
 * Calls a command. Bindings that answer the record of `status` and `data` or
 * `error` are unwrapped here, so generated bindings may call through this too.
 */
export async function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<Result<T>> {
  try {
    const v = (await transport.invoke(cmd, args)) as unknown;
    if (v && typeof v === "object" && "status" in v) {
      const r = v as { status: string; data?: unknown; error?: unknown };
      if (r.status === "ok") return { ok: true, value: r.data as T };
      if (r.status === "error") return { ok: false, error: toAppError(r.error) };
    }
    return { ok: true, value: v as T };
  } catch (e) {
    return { ok: false, error: toAppError(e) };
  }
}

/** The raw call the generated bindings wrap: resolves the value, rejects the failure. */
export function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport.invoke(cmd, args) as Promise<T>;
}

/** A channel argument around a callback, for one streaming call. */
export function channel<T>(onMessage: (m: T) => void, options?: ChannelOptions): unknown {
  return transport.channel(onMessage, options);
}

/** Listens to a broadcast event; resolves to the function that stops it. */
export async function on<T>(event: string, cb: (payload: T) => void): Promise<() => void> {
  try {
    return await transport.listen(event, cb as (p: unknown) => void);
  } catch {
    return () => {};
  }
}

/** Save-dialog filters derived from a suggested file name. */
export function saveFilters(suggested: string): Array<{ name: string; extensions: string[] }> {
  const last = suggested.split(/[/\\]/).pop() ?? "";
  const dot = last.lastIndexOf(".");
  if (dot <= 0 || dot === last.length - 1) return [];
  const ext = last.slice(dot + 1).toLowerCase();
  const labels: Record<string, string> = {
    csv: "CSV",
    html: "HTML",
    json: "JSON",
    md: "Markdown",
    sql: "SQL",
    svg: "SVG",
    xlsx: "Excel",
    xml: "XML",
  };
  return [{ name: `${labels[ext] ?? ext.toUpperCase()} (*.${ext})`, extensions: [ext] }];
}

/** Where the page runs. */
export const page = {
  insideShell,
  label: windowLabel,
  childSurface(): "settings" | "connections" | "brokers" | undefined {
    const l = insideShell() ? windowLabel() : undefined;
    return l === "settings" || l === "connections" || l === "brokers" ? l : undefined;
  },
  page: () => new URLSearchParams(window.location.search).get("page") ?? undefined,
  servedByDoor: () => (window as unknown as { quorvantelServedByDoor?: unknown }).quorvantelServedByDoor === true,
  machine: () => machineFromAddress(window.location.search),
  remote(): boolean {
    return page.servedByDoor() || page.machine() !== undefined;
  },
  close(): void {
    if (insideShell()) void call("frame_action", { action: "close" });
  },
};

/** Starts the greeting of a paired machine or door; answers its stop. */
export function startGreeting(): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const stop = () => timer !== undefined && clearInterval(timer);
  let greet: (() => void) | undefined;
  if (transport.kind === "door" && doorToken()) {
    greet = () => {
      const token = doorToken();
      if (!token) return stop();
      fetch("/hello", { headers: { authorization: `Bearer ${token}` } })
        .then((r) => {
          if (r.status === 401) {
            storageRemove(DOOR_TOKEN);
            stop();
          }
        })
        .catch(() => {});
    };
  } else if (transport.kind === "machine") {
    const machine = page.machine();
    greet = () => void desktop.invoke("greet_machine", { machine }).catch((e) => void heardForgotten(e));
  }
  if (!greet) return () => {};
  greet();
  timer = setInterval(greet, 60_000);
  return stop;
}

export { toAppError } from "./errors";
