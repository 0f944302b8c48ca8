// The page side of the program's bridge: one WebSocket to the program that
// carries command calls, per-request channels and broadcast events.
//
// The program serves "/qv-shell.js" (a classic script that runs before every
// module) which sets `window.__QUORVANTEL__` to the window's label and the
// socket's path. A page opened anywhere else has no such object: every call
// then fails, which the command client turns into an internal error.

import { lineChannel, readRowsLine } from "./packed-rows";

export interface ShellInfo {
  /** The window's label, as the program bound it to this page. */
  readonly label: string;
  /** Path of the IPC socket on the page's own origin. */
  readonly ipc: string;
}

declare global {
  interface Window {
    __QUORVANTEL__?: ShellInfo;
  }
}

export function shellInfo(): ShellInfo | undefined {
  const info = typeof window === "undefined" ? undefined : window.__QUORVANTEL__;
  return info && typeof info.label === "string" && typeof info.ipc === "string" ? info : undefined;
}

/** True when the page runs inside the program (the shell's script ran). */
export function insideShell(): boolean {
  return shellInfo() !== undefined;
}

/** The window's label, or undefined outside the program. */
export function windowLabel(): string | undefined {
  return shellInfo()?.label;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

let socket: WebSocket | undefined;
let opened: Promise<WebSocket> | undefined;
let nextCall = 1;
let nextChannel = 1;
const pending = new Map<number, Pending>();
const channels = new Map<number, Channel<unknown>>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();

/**
 * A receiver for one request's stream of messages. Messages carry a running
 * index and are delivered in index order whatever order they arrive in; an
 * end marker with index n releases the channel after message n - 1.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  /** Rows chunks come with their rows packed (see packed-rows.ts) rather than as arrays. */
  readonly packedRows: boolean;
  private next = 0;
  private readonly early = new Map<number, T>();
  private endIndex: number | undefined;
  private released = false;

  constructor(onmessage: (message: T) => void = () => {}, options: { packedRows?: boolean } = {}) {
    this.id = nextChannel++;
    this.onmessage = onmessage;
    this.packedRows = options.packedRows === true;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** The form in which the channel travels inside a call's arguments. */
  toJSON(): { $channel: number } {
    return { $channel: this.id };
  }

  /** @internal */
  receive(index: number, message: T | undefined, end: boolean): void {
    if (this.released) return;
    if (end) {
      if (index === this.next) this.release();
      else this.endIndex = index;
      return;
    }
    if (index !== this.next) {
      this.early.set(index, message as T);
      return;
    }
    this.deliver(message as T);
    while (this.early.has(this.next)) {
      const m = this.early.get(this.next) as T;
      this.early.delete(this.next);
      this.deliver(m);
    }
    if (this.endIndex !== undefined && this.next === this.endIndex) this.release();
  }

  private deliver(message: T): void {
    this.next++;
    try {
      this.onmessage(message);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }

  private release(): void {
    this.released = true;
    channels.delete(this.id);
  }
}

function connect(): Promise<WebSocket> {
  if (opened) return opened;
  const info = shellInfo();
  if (!info) return Promise.reject(new Error("this page does not run inside Quorvantel"));
  const url = new URL(info.ipc, window.location.href);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  opened = new Promise<WebSocket>((resolve, reject) => {
    const ws = new WebSocket(url.toString());
    ws.onopen = () => {
      socket = ws;
      resolve(ws);
    };
    ws.onerror = () => reject(new Error("the connection to the program failed"));
    ws.onclose = () => {
      socket = undefined;
      opened = undefined;
      for (const p of pending.values()) p.reject(new Error("the connection to the program was closed"));
      pending.clear();
    };
    ws.onmessage = (ev) => dispatch(String(ev.data));
  });
  return opened;
}

function dispatch(text: string): void {
  if (text.startsWith('{"channel":')) {
    const c = channels.get(lineChannel(text) ?? -1);
    const line = c?.packedRows ? readRowsLine(text) : undefined;
    if (c && line) return c.receive(line.index, line.message, false);
  }
  let m: Record<string, unknown>;
  try {
    m = JSON.parse(text) as Record<string, unknown>;
  } catch {
    return;
  }
  if (typeof m.id === "number") {
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if ("ok" in m) p.resolve(m.ok);
    else p.reject(m.err);
  } else if (typeof m.channel === "number") {
    const c = channels.get(m.channel);
    if (c) c.receive(Number(m.index), m.message, m.end === true);
  } else if (typeof m.event === "string") {
    for (const cb of listeners.get(m.event) ?? []) {
      try {
        cb(m.payload);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  }
}

/**
 * Calls a command of the program with one argument object. Resolves with the
 * command's answer; rejects with the command's error value or the bridge's
 * refusal text.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // On an open socket the call leaves now, not a turn later: a redraw
  // waiting for that turn would otherwise go first and hold it up.
  if (socket?.readyState === WebSocket.OPEN) return send<T>(socket, cmd, args);
  return connect().then((ws) => send<T>(ws, cmd, args));
}

function send<T>(ws: WebSocket, cmd: string, args: Record<string, unknown>): Promise<T> {
  const id = nextCall++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    ws.send(JSON.stringify({ id, cmd, args }));
  });
}

/** Listens to a broadcast event; resolves to the function that stops listening. */
export async function listen<T = unknown>(event: string, cb: (payload: T) => void): Promise<() => void> {
  let set = listeners.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const fn = cb as (payload: unknown) => void;
  set.add(fn);
  if (first) await invoke("plugin:event|listen", { event });
  return () => {
    const s = listeners.get(event);
    if (!s) return;
    s.delete(fn);
    if (s.size === 0) {
      listeners.delete(event);
      if (socket) void invoke("plugin:event|unlisten", { event }).catch(() => {});
    }
  };
}
