// The broker form's draft: the three products with their default ports, the
// edits that keep a draft coherent when its product changes, its addresses
// and its registry, and the problems shown before anything is sent.
import type { BrokerDraft, BrokerKind, BrokerSecrets, StoredBroker, TlsMode } from "../../bindings/types";

/** The products in the order of their cards, with their mark key and default port. */
export const BROKER_KINDS: ReadonlyArray<{ kind: BrokerKind; port: number }> = [
  { kind: "kafka", port: 9092 },
  { kind: "rabbit", port: 5672 },
  { kind: "nats", port: 4222 },
];
export const defaultPort = (kind: BrokerKind) => BROKER_KINDS.find((k) => k.kind === kind)?.port ?? 0;
/** Whether a product offers encryption; all three do. */
export const brokerHasTls = (_kind: BrokerKind) => true;

export function newBrokerDraft(projectId: string): BrokerDraft {
  return {
    id: null,
    name: "",
    kind: "kafka",
    endpoints: [{ host: "127.0.0.1", port: defaultPort("kafka") }],
    virtualHost: "",
    username: "",
    production: false,
    projectId,
    registry: null,
    tls: { mode: "off" },
  };
}

/** A stored broker copied into the form. */
export function fromStoredBroker(b: StoredBroker): BrokerDraft {
  return {
    id: b.id,
    name: b.name,
    kind: b.kind,
    endpoints: b.endpoints.map((e) => ({ ...e })),
    virtualHost: b.virtualHost,
    username: b.username,
    production: b.production,
    projectId: b.projectId,
    registry: b.registry ? { ...b.registry } : null,
    tls: b.tls,
  };
}

/**
 * Another product: only RabbitMQ keeps a virtual host, and an address still
 * on the old product's default port moves to the new one's.
 */
export function changeBrokerKind(d: BrokerDraft, kind: BrokerKind): BrokerDraft {
  if (d.kind === kind) return d;
  const from = defaultPort(d.kind);
  const to = defaultPort(kind);
  return {
    ...d,
    kind,
    virtualHost: kind === "rabbit" ? d.virtualHost : "",
    endpoints: d.endpoints.map((e) => (e.port === from ? { ...e, port: to } : e)),
  };
}

export const addAddress = (d: BrokerDraft): BrokerDraft => ({
  ...d,
  endpoints: [...d.endpoints, { host: "", port: defaultPort(d.kind) }],
});
/** Takes an address out; the only one stays. */
export const removeAddress = (d: BrokerDraft, at: number): BrokerDraft =>
  d.endpoints.length <= 1 ? d : { ...d, endpoints: d.endpoints.filter((_, i) => i !== at) };
export function editAddress(d: BrokerDraft, at: number, patch: { host?: string; port?: string }): BrokerDraft {
  return {
    ...d,
    endpoints: d.endpoints.map((e, i) =>
      i !== at ? e : { host: patch.host ?? e.host, port: patch.port === undefined ? e.port : readPort(patch.port) },
    ),
  };
}
/** A typed port as a whole number; 0 when it cannot be read as one. */
export function readPort(text: string): number {
  const t = text.trim();
  return /^\d+$/.test(t) ? Number(t) : 0;
}

/** The registry boxes: both empty means no registry at all. */
export function editRegistry(d: BrokerDraft, patch: { url?: string; username?: string }): BrokerDraft {
  const url = patch.url ?? d.registry?.url ?? "";
  const username = patch.username ?? d.registry?.username ?? "";
  return { ...d, registry: url === "" && username === "" ? null : { url, username } };
}

export const withBrokerTls = (d: BrokerDraft, mode: TlsMode["mode"]): BrokerDraft =>
  d.tls.mode === mode ? d : { ...d, tls: mode === "verify" ? { mode, data: { caFile: null } } : ({ mode } as TlsMode) };

/** The part of an address between its scheme and the first "/", "?" or "#". */
function authority(url: string): string {
  const rest = url.replace(/^https?:\/\//, "");
  const end = rest.search(/[/?#]/);
  return end < 0 ? rest : rest.slice(0, end);
}

/** The field problems of a draft, each a catalogue key. */
export function brokerProblems(d: BrokerDraft): Record<string, string> {
  const out: Record<string, string> = {};
  if (d.name.trim() === "") out.name = "brokers.problem.name";
  if (d.endpoints.length === 0) out.endpoints = "brokers.problem.endpoints";
  if (d.endpoints.some((e) => e.host.trim() === "")) out.host = "brokers.problem.host";
  if (d.endpoints.some((e) => !(e.port >= 1 && e.port <= 65535))) out.port = "brokers.problem.port";
  if (d.tls.mode !== "off" && !brokerHasTls(d.kind)) out.tls = "brokers.problem.tls";
  if (d.tls.mode === "verify" && d.tls.data.caFile !== null && d.tls.data.caFile.trim() === "")
    out.tlsCaFile = "form.problem.caFile";
  if (d.kind !== "rabbit" && d.virtualHost.trim() !== "") out.virtualHost = "brokers.problem.virtualHost";
  if (d.registry) {
    const url = d.registry.url;
    if (url.trim() === "" || !/^https?:\/\//.test(url) || authority(url).includes("@"))
      out.registryUrl = "brokers.problem.registryUrl";
    if (d.tls.mode !== "off" && url.startsWith("http://"))
      out.registryInTheClear = "brokers.problem.registryInTheClear";
  }
  return out;
}

/** The typed passwords as the commands take them: null for an empty box, which keeps what is stored. */
export function brokerSecrets(typed: { password: string; registryPassword: string }): BrokerSecrets {
  return {
    password: typed.password === "" ? null : typed.password,
    registryPassword: typed.registryPassword === "" ? null : typed.registryPassword,
  };
}
