// The connection form's draft: new-draft values per kind, changing the kind,
// the field checks, the secrets sent beside it, and file connections' names.
import type { ConnectionConfig, ConnectionDraft, DbKind, DraftSecrets } from "../../bindings/types";

type FieldSet = "server" | "file" | "dsn";
type DbBox = "name" | "file" | "dsn";
interface KindFacts {
  set: FieldSet;
  box: DbBox;
  host: string;
  port: number;
  tls: boolean;
}
const srv = (port: number, host = "127.0.0.1"): KindFacts => ({ set: "server", box: "name", host, port, tls: true });
const file: KindFacts = { set: "file", box: "file", host: "", port: 0, tls: false };

export const KINDS: Readonly<Record<DbKind, KindFacts>> = {
  postgres: srv(5432),
  sqlite: file,
  mysql: srv(3306),
  mssql: srv(1433),
  cassandra: srv(9042),
  redis: srv(6379),
  mongo: srv(27017),
  duckdb: file,
  clickhouse: srv(8123),
  odbc: { set: "dsn", box: "dsn", host: "", port: 0, tls: false },
  flightsql: srv(31337),
  trino: srv(8080),
  elasticsearch: srv(9200),
  hana: srv(30015),
  snowflake: srv(443, ""),
  oracle: srv(1521),
} as Record<DbKind, KindFacts>;

export const CHOOSER_ORDER: readonly DbKind[] = [
  "postgres",
  "mysql",
  "sqlite",
  "oracle",
  "mssql",
  "clickhouse",
  "snowflake",
  "duckdb",
  "mongo",
  "redis",
  "cassandra",
  "odbc",
  "flightsql",
  "trino",
  "elasticsearch",
  "hana",
] as DbKind[];

export type Field =
  | "name"
  | "host"
  | "port"
  | "database"
  | "username"
  | "password"
  | "tunnel"
  | "production"
  | "noHistory"
  | "shareOneConnection";
export function fieldsOf(kind: DbKind): Field[] {
  const f = KINDS[kind]?.set ?? "server";
  if (f === "file") return ["name", "database", "production", "noHistory"];
  if (f === "dsn") return ["name", "database", "username", "password", "production", "noHistory"];
  return [
    "name",
    "host",
    "port",
    "database",
    "username",
    "password",
    "tunnel",
    "production",
    "noHistory",
    "shareOneConnection",
  ];
}
export const hasField = (kind: DbKind, f: Field) => fieldsOf(kind).includes(f);
export const databaseBox = (kind: DbKind): DbBox => KINDS[kind]?.box ?? "name";

export function newDraft(
  access: "readWrite" | "readOnly" = "readWrite",
  kind: DbKind = "postgres" as DbKind,
): ConnectionDraft {
  return {
    id: null,
    name: "",
    kind,
    host: KINDS[kind].host,
    port: KINDS[kind].port,
    database: "",
    username: "",
    production: false,
    access,
    colour: "",
    shareOneConnection: false,
    projectId: "default",
    noHistory: false,
    tunnel: null,
    hostKey: null,
    tls: { mode: "off" },
  } as ConnectionDraft;
}

export function changeKind(d: ConnectionDraft, kind: DbKind): ConnectionDraft {
  if (d.kind === kind) return d;
  const k = KINDS[kind];
  return {
    ...d,
    kind,
    host: k.host,
    port: k.port,
    username: "",
    tunnel: null,
    hostKey: null,
    database: databaseBox(d.kind) === databaseBox(kind) ? d.database : "",
    tls: k.tls ? d.tls : { mode: "off" },
  } as ConnectionDraft;
}

export function fromStored(c: ConnectionConfig): ConnectionDraft {
  return { ...(c as unknown as ConnectionDraft) };
}

export function duplicate(c: ConnectionConfig, copyName: (name: string) => string): ConnectionDraft {
  return { ...fromStored(c), id: null, name: copyName(c.name) };
}

const validPort = (p: unknown) => {
  const n = typeof p === "number" ? p : Number(p === "" ? NaN : p);
  return Number.isInteger(n) && n >= 1 && n <= 65535;
};

/** The field problems of a draft, each a catalogue key. */
export function problems(d: ConnectionDraft): Record<string, string> {
  const out: Record<string, string> = {};
  const k = KINDS[d.kind];
  if (d.name.trim() === "") out.name = "form.problem.name";
  if (hasField(d.kind, "host") && d.host.trim() === "") out.host = "form.problem.host";
  if (hasField(d.kind, "port") && !validPort(d.port)) out.port = "form.problem.port";
  if (d.kind !== "redis" && d.database.trim() === "") out.database = `form.problem.database.${databaseBox(d.kind)}`;
  if (k.set === "server" && d.kind !== "redis" && d.username.trim() === "") out.username = "form.problem.username";
  const t = d.tunnel as null | {
    host: string;
    port: number;
    username: string;
    auth: { method: string; data?: { path: string } };
  };
  if (t) {
    if (t.host.trim() === "") out.tunnelHost = "form.problem.tunnelHost";
    if (!validPort(t.port)) out.tunnelPort = "form.problem.tunnelPort";
    if (t.username.trim() === "") out.tunnelUsername = "form.problem.tunnelUsername";
    if (t.auth.method === "keyFile" && (t.auth.data?.path ?? "").trim() === "") out.keyPath = "form.problem.keyPath";
  }
  if (d.tls.mode !== "off" && !k.tls) out.tls = "form.problem.tls";
  if (d.tls.mode === "verify" && d.tls.data.caFile !== null && d.tls.data.caFile.trim() === "")
    out.tlsCaFile = "form.problem.caFile";
  return out;
}

/** The secrets sent with a test or a save: typed ones only, null when empty. */
export function secretsFor(
  d: ConnectionDraft,
  typed: { password: string; keyPassphrase: string; tunnelPassword: string },
): DraftSecrets {
  const method = (d.tunnel as null | { auth: { method: string } })?.auth.method;
  const orNull = (s: string) => (s === "" ? null : s);
  return {
    password: hasField(d.kind, "password") ? orNull(typed.password) : null,
    keyPassphrase: method === "keyFile" ? orNull(typed.keyPassphrase) : null,
    tunnelPassword: method === "password" ? orNull(typed.tunnelPassword) : null,
  };
}

/** A file connection's name: the file's name, cut before its last full stop unless that stop starts it. */
export function fileConnectionName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  const dot = last.lastIndexOf(".");
  const name = dot > 0 ? last.slice(0, dot) : last;
  return name === "" ? path : name;
}

/** The draft saved for a chosen SQLite file. */
export function fileDraft(path: string, projectId: string, access: "readWrite" | "readOnly"): ConnectionDraft {
  return { ...newDraft(access, "sqlite" as DbKind), database: path, name: fileConnectionName(path), projectId };
}

/** Which sentence a delete question adds about the secret store. */
export function deleteNote(c: Pick<ConnectionConfig, "kind" | "tunnel">): string | undefined {
  const pw = hasField(c.kind, "password");
  const jump = !!c.tunnel;
  if (pw && jump) return "conns.delete.both";
  if (pw) return "conns.delete.password";
  if (jump) return "conns.delete.jump";
  return undefined;
}

// ---- the jump host, encryption and pages --------------------------------------

type Tunnel = NonNullable<ConnectionDraft["tunnel"]>;
type AuthMethod = Tunnel["auth"]["method"];

/** A new jump host: port 22, the agent, nothing typed. */
export const newTunnel = (): Tunnel => ({ host: "", port: 22, username: "", auth: { method: "agent" } });

/** The jump-host switch: on puts a new jump host in, off drops it with any pinned host key. */
export function withJump(d: ConnectionDraft, on: boolean): ConnectionDraft {
  return on ? { ...d, tunnel: d.tunnel ?? newTunnel() } : { ...d, tunnel: null, hostKey: null };
}

/** Switching the method rebuilds `auth`; a key file starts with an empty path. */
export function withAuth(d: ConnectionDraft, method: AuthMethod): ConnectionDraft {
  if (!d.tunnel || d.tunnel.auth.method === method) return d;
  const auth = method === "keyFile" ? { method, data: { path: "" } } : { method };
  return { ...d, tunnel: { ...d.tunnel, auth } as Tunnel };
}

export type TlsChoice = ConnectionDraft["tls"]["mode"];
/** Choosing an encryption mode; `verify` starts with no CA file, the mode already set changes nothing. */
export function withTls(d: ConnectionDraft, mode: TlsChoice): ConnectionDraft {
  if (d.tls.mode === mode) return d;
  return { ...d, tls: mode === "verify" ? { mode, data: { caFile: null } } : { mode } } as ConnectionDraft;
}

/**
 * The note under the encryption choice. Snowflake reaches a host that names
 * no scheme over https:// whatever the switch says (Off leaves the
 * certificate to this computer's authorities), so its Off says what does
 * make the connection plain: http:// written before the host.
 */
export function tlsNoteKey(d: ConnectionDraft, mode: TlsChoice): string {
  if (d.kind === "snowflake" && mode === "off" && !/^http:\/\//i.test(d.host)) return "form.tlsNote.offSnowflake";
  return `form.tlsNote.${mode}`;
}

/** Whether the encryption block shows, the ODBC note shows instead, or nothing. */
export function tlsBlock(d: ConnectionDraft): "choice" | "odbcNote" | "none" {
  if (KINDS[d.kind]?.tls || d.tls.mode !== "off") return "choice";
  return d.kind === "odbc" ? "odbcNote" : "none";
}

export type FormPage = "general" | "tunnel" | "options";
export function pagesOf(d: ConnectionDraft): FormPage[] {
  return hasField(d.kind, "tunnel") && d.tunnel ? ["general", "tunnel", "options"] : ["general", "options"];
}

export const kindNoteKey = (kind: DbKind) =>
  kind === "odbc" ? "form.kindNoteOdbc" : kind === "oracle" ? "form.kindNoteOracle" : "form.kindNote";

export type KeyProbe =
  | { state: "unread" }
  | { state: "unreadable"; message: string; path: string }
  | { state: "encrypted" | "plain"; path: string };
/** The probe belongs to one path: another path in the draft reads as unread. */
export function probeFor(p: KeyProbe, path: string): KeyProbe {
  return p.state !== "unread" && p.path === path ? p : { state: "unread" };
}

export const COLOURS = ["violet", "indigo", "blue", "cyan", "teal", "plum"] as const;
