// The interface's error objects, the mapping of every failure value to one of
// them, and the sentence table that puts the program's English sentences into
// the interface's language.
import { catalogues, currentLanguage, t } from "../i18n/index";
import { BridgeError } from "../../shell/bridge";

export class AppError extends Error {
  override name = "AppError";
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
  }
}
export class DbError extends AppError {
  override name = "DbError";
  retriable = false;
}
export class QueryError extends DbError {
  override name = "QueryError";
  showInEditor = true;
  sqlstate: string | null = null;
  position: number | null = null;
  /** The key of the program's sentence this error says, when it is one of the sentence table's. */
  said: string | undefined = undefined;
}
export class ConnError extends DbError {
  override name = "ConnError";
  override retriable = true;
  /** The key of the program's sentence this error says, when it is one of the sentence table's. */
  said: string | undefined = undefined;
}
export class TunnelError extends DbError {
  override name = "TunnelError";
}
export class HostKeyError extends TunnelError {
  override name = "HostKeyError";
  verdict: unknown = null;
}
export class PasswordNeededError extends DbError {
  override name = "PasswordNeededError";
}
export class SecretsError extends AppError {
  override name = "SecretsError";
  /** The vault is locked, so the master password opens it: as the program marks it, whatever the page's language. */
  locked = false;
}
export class CancelledError extends AppError {
  override name = "CancelledError";
  silent = true;
}
export class InternalError extends AppError {
  override name = "InternalError";
  reportable = true;
  /** The program's sentence this failure says, when it is one of the sentence table's: its key and the parts it named. */
  said: { key: string; params: Record<string, string> } | undefined = undefined;
}
export class RefusedError extends AppError {
  override name = "RefusedError";
  reportable = false;
  /** The program's sentence this refusal says, when it is one of the sentence table's: its key and the parts it named. */
  said: { key: string; params: Record<string, string> } | undefined = undefined;
}
export class NoFileError extends AppError {
  override name = "NoFileError";
  folder = false;
  reportable = false;
}

const KINDS = [
  "Connection",
  "Query",
  "Tunnel",
  "HostKey",
  "PasswordNeeded",
  "Secrets",
  "Cancelled",
  "Refused",
  "Internal",
  "NoFile",
];

function isRecord(v: unknown): v is { kind: string; data?: Record<string, unknown> } {
  return (
    !!v &&
    typeof v === "object" &&
    Object.prototype.hasOwnProperty.call(v, "kind") &&
    KINDS.includes((v as { kind: unknown }).kind as string)
  );
}

function textForm(v: unknown): string {
  if (typeof v === "string") return v;
  try {
    const s = JSON.stringify(v);
    return s === undefined ? String(v) : s;
  } catch {
    return String(v);
  }
}

/** Turns any failure value into an error object. */
export function toAppError(value: unknown): AppError {
  if (value instanceof AppError) return value;
  if (isRecord(value)) {
    const d = (value.data ?? {}) as Record<string, unknown>;
    const msg = typeof d.message === "string" ? d.message : "";
    switch (value.kind) {
      case "Query": {
        // A server's words stay as they came; the program's own sentences
        // (a driver's refusal, a reply that did not come in time) read in the
        // page's language, and which one it was is kept apart to tell the
        // failure by, whatever the language.
        const e = new QueryError(localise(msg));
        e.said = matchSaid(msg)?.key;
        e.sqlstate = typeof d.sqlstate === "string" ? d.sqlstate : null;
        e.position = typeof d.position === "number" ? d.position : null;
        return e;
      }
      case "Connection": {
        const e = new ConnError(localise(msg));
        e.retriable = d.retriable !== false;
        e.said = matchSaid(msg)?.key;
        return e;
      }
      case "Tunnel":
        return new TunnelError(localise(msg));
      case "HostKey": {
        const e = new HostKeyError(msg);
        e.verdict = d.verdict ?? null;
        return e;
      }
      case "PasswordNeeded":
        // The program's own words of a password it lacks (a driver's "password
        // missing") are its sentences like any other; a server's are kept.
        return new PasswordNeededError(localise(msg));
      case "Secrets": {
        const e = new SecretsError(localise(msg));
        e.locked = d.locked === true;
        return e;
      }
      case "Refused": {
        const e = new RefusedError(localise(msg));
        e.said = matchSaid(msg);
        return e;
      }
      case "Internal": {
        const e = new InternalError(localise(msg));
        e.said = matchSaid(msg);
        return e;
      }
      case "Cancelled":
        return new CancelledError("cancelled");
      case "NoFile": {
        const folder = d.folder === true;
        const e = new NoFileError(folder ? t("noFile.folder") : t("noFile.none"));
        e.folder = folder;
        return e;
      }
    }
  }
  if (value instanceof BridgeError) return new InternalError(bridgeSentence(value), { cause: value });
  if (value instanceof Error) return new InternalError(value.message, { cause: value });
  return new InternalError("unexpected rejection: " + textForm(value));
}

/** What the bridge could not do, in the page's language; the program's reason for a close in it as well. */
function bridgeSentence(e: BridgeError): string {
  switch (e.fault) {
    case "outside":
      return t("bridge.outside");
    case "failed":
      return t("bridge.failed");
    case "ended":
      return t("bridge.ended");
    case "closed":
      return e.reason ? t("bridge.closedWith", { reason: localise(e.reason) }) : t("bridge.closed");
  }
}

const PLACEHOLDER: Record<string, string> = {
  rest: "[\\s\\S]*",
  seconds: "\\d+",
  bytes: "\\d+",
  row: "\\d+",
  number: "\\d+",
  low: "\\d+",
  read: "\\d+",
  columns: "\\d+",
  most: "\\d+",
  offered: "\\S+",
  known: "\\S+",
  fingerprint: "\\S+",
  address: "\\S+",
  size: "\\d+(?:\\.\\d+)?",
  limit: "\\d+(?:\\.\\d+)?",
  column: "[^\\n]+",
  machine: "[^\\n]+",
  status: "[^\\n]+",
  product: "[^:]+",
  method: "\\S+",
  at: "\\S+",
  command: "\\S+",
  wanted: "\\S+",
};

/** Other words a shape admits at one place: [the escaped text, its alternation]. */
const ALTERNATES: Record<string, Array<[string, string]>> = {
  "said.noAnswerToConnect": [
    ["the server", "the (?:server|broker|cluster)"],
    ["the connect timeout", "the (?:connect timeout|time allowed for connecting)"],
  ],
  "said.connectionClosed": [["^the connection", "^(?:the|this) connection"]],
  "said.noHandshake": [["the server", "the (?:server|broker)"]],
  "said.unreadableAnswer": [["the server", "the (?:server|service|coordinator)"]],
  "said.nothingAtAddress": [["at this address", "(?:at this|on that) address"]],
};

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

export interface SaidRow {
  key: string;
  pattern: RegExp;
}

function shape(key: string, text: string): RegExp {
  let src = "^";
  let last = 0;
  const re = /\{\{\s*(\w+)(?:\s*,\s*count)?\s*\}\}/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    src += escape(text.slice(last, m.index)) + `(?<${m[1]}>${PLACEHOLDER[m[1]] ?? "[\\s\\S]*"})`;
    last = m.index + m[0].length;
  }
  src += escape(text.slice(last)) + "$";
  for (const [from, to] of ALTERNATES[key] ?? []) {
    const f = from.startsWith("^") ? "^" + escape(from.slice(1)) : escape(from);
    src = src.replace(f, to);
  }
  return new RegExp(src);
}

/** The sentence table, in its order. */
export const SAID: readonly SaidRow[] = Object.entries(catalogues.en)
  .filter(([k]) => k.startsWith("said."))
  .map(([key, text]) => ({ key, pattern: shape(key, text) }));

/** The row a sentence matches, with the parts its placeholders matched. */
export function matchSaid(sentence: string): { key: string; params: Record<string, string> } | undefined {
  for (const row of SAID) {
    const m = row.pattern.exec(sentence);
    if (m) return { key: row.key, params: { ...(m.groups ?? {}) } };
  }
  return undefined;
}

/** The program's English sentence in the interface's language. */
export function localise(sentence: string): string {
  const lng = currentLanguage();
  if (!lng || lng === "en") return sentence;
  const hit = matchSaid(sentence);
  if (!hit) {
    // A paired machine's client ends its sentence with the address it asked,
    // in brackets: the sentence is put into the language, the address kept.
    const at = /^([\s\S]+?)( \(https?:\/\/[^\s()]*\))$/.exec(sentence);
    return at && matchSaid(at[1]) ? localise(at[1]) + at[2] : sentence;
  }
  // What a sentence goes on with after its colon is often a sentence of the
  // program's own too ("ssh connection failed: the ssh client could not
  // start"): it is put into the language as well; a server's words stay.
  const params = { ...hit.params };
  if (params.rest) params.rest = localise(params.rest);
  const text = t(hit.key, params);
  return text && text !== hit.key ? text : sentence;
}

/** Whether a failure is the vault's refusal because it is locked (and not any other failure of the secret store). */
export function vaultLocked(e: unknown): boolean {
  return e instanceof SecretsError && e.locked;
}

/**
 * The size and the limit a call was refused for, as the refusal wrote them,
 * when the failure is that refusal: the call was larger than the program
 * reads in one request (in MiB), or than the paired machine a window reads
 * does (`machine`, in KiB), and nothing of it was done.
 */
export function tooLargeRequest(e: AppError): { size: string; limit: string; machine: boolean } | undefined {
  if (!(e instanceof RefusedError)) return undefined;
  const key = e.said?.key;
  if (key !== "said.requestTooLarge" && key !== "said.requestTooLargeForMachine") return undefined;
  return {
    size: e.said?.params.size ?? "",
    limit: e.said?.params.limit ?? "",
    machine: key === "said.requestTooLargeForMachine",
  };
}
