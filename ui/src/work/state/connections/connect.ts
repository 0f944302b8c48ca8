// Between a request to connect and a live session: open_session, and the one
// question that lets the person go on when something is missing.
import type { AppError, Commands } from "../../../core/ipc";
import type { ConnectionConfig, SecretStoreInfo, SessionInfo } from "../../../bindings/types";
import { HostKeyError, NoFileError, PasswordNeededError, SecretsError, vaultLocked } from "../../../core/ipc";

export interface ConnectState {
  connecting: ReadonlySet<string>;
  refusalText?: string;
  /** The refusal in `refusalText` is the locked vault's, so it no longer holds once the vault opens. */
  refusalLocked?: boolean;
  refusalKey?: string;
  /** A refusal another part of the window words with a reason. */
  keyedRefusal?: { key: string; reason: string };
  noteKey?: string;
  lastRefusal?: { connectionId: string; text: string };
  passwordQuestion?: { connectionId: string };
  hostKeyQuestion?: {
    connectionId: string;
    verdict: {
      state: string;
      fingerprint?: string;
      algorithm?: string;
      line?: number | null;
      known?: string;
      offered?: string;
    };
  };
  unlockError?: string;
  /** The vault's question was put aside ("Not now"); it comes back when a secret is needed. */
  unlockPutAside?: boolean;
}

/** The banner's refusal: a failure's words, with whether it is the locked vault's (a text from elsewhere never is). */
function refusalOf(failure: string | AppError): Pick<ConnectState, "refusalText" | "refusalLocked"> {
  return typeof failure === "string"
    ? { refusalText: failure, refusalLocked: false }
    : { refusalText: failure.message, refusalLocked: vaultLocked(failure) };
}

export interface ConnectDeps {
  commands: Commands;
  get(): ConnectState;
  set(patch: Partial<ConnectState>): void;
  setSecrets(info: SecretStoreInfo): void;
  setLists(connections: ConnectionConfig[], sessions: SessionInfo[]): void;
  onOpened(connectionId: string): void;
  /** Chooses the connection: for the console (the picker, a menu), or in the tree, where the console keeps a script's connection. */
  chooseConnection(connectionId: string, how: "console" | "tree"): void;
  /** Whether a session of the connection is open already. */
  isOpen(connectionId: string): boolean;
}

const HOST_KEY_STATES = ["trusted", "changed", "downgraded", "unknown", "noFile"];

type Verdict = NonNullable<ConnectState["hostKeyQuestion"]>["verdict"];
export function hostKeyVerdict(e: unknown): Verdict | undefined {
  const v = (e as { verdict?: unknown })?.verdict as { state?: unknown } | undefined;
  if (e instanceof HostKeyError && v && typeof v === "object" && HOST_KEY_STATES.includes(v.state as string))
    return v as Verdict;
  return undefined;
}

export function makeConnector(d: ConnectDeps) {
  async function refresh(failure?: string | AppError): Promise<void> {
    if (failure !== undefined) return d.set(refusalOf(failure));
    d.set({ refusalText: undefined, refusalLocked: undefined });
    const [c, s] = await Promise.all([d.commands.listConnections(), d.commands.listSessions()]);
    if (c.ok && s.ok) d.setLists(c.value, s.value);
  }

  async function connect(
    connectionId: string,
    given: { password: string; remember: boolean } | null = null,
  ): Promise<void> {
    if (d.get().connecting.has(connectionId)) return;
    d.set({ connecting: new Set([...d.get().connecting, connectionId]) });
    try {
      d.set({ noteKey: undefined, refusalText: undefined, refusalKey: undefined, lastRefusal: undefined });
      const r = await d.commands.openSession({ connectionId, given });
      if (!r.ok) {
        const info = await d.commands.secretStoreInfo();
        if (info.ok) d.setSecrets(info.value);
        const verdict = hostKeyVerdict(r.error);
        if (verdict)
          return d.set({
            hostKeyQuestion: { connectionId, verdict },
            passwordQuestion: undefined,
            refusalText: undefined,
          });
        if (r.error instanceof PasswordNeededError)
          return d.set({ passwordQuestion: { connectionId }, refusalText: undefined });
        if (r.error instanceof NoFileError) {
          const key = r.error.folder ? "connect.refused.folder" : "connect.refused.noFile";
          return d.set({ refusalKey: key, lastRefusal: { connectionId, text: key } });
        }
        // A secret was needed and the vault is locked: the banner says so in
        // plain words, and the vault's question comes back below it.
        if (r.error instanceof SecretsError && info.ok && info.value.kind === "locked") {
          const key = "connect.refused.vaultLocked";
          return d.set({
            refusalText: undefined,
            refusalKey: key,
            lastRefusal: { connectionId, text: key },
            unlockPutAside: false,
          });
        }
        await refresh(r.error);
        d.set({ lastRefusal: { connectionId, text: r.error.message } });
        return;
      }
      d.set({ passwordQuestion: undefined });
      d.onOpened(connectionId);
      await refresh();
    } finally {
      const next = new Set(d.get().connecting);
      next.delete(connectionId);
      d.set({ connecting: next });
    }
  }

  /** The vault is open (here or in another window): a refusal that no longer holds is cleared, and a "Not now" ends. */
  function vaultOpened() {
    const st = d.get();
    const stale = {
      ...(st.refusalLocked && st.refusalText !== undefined ? { refusalText: undefined, refusalLocked: undefined } : {}),
      ...(st.refusalKey === "connect.refused.vaultLocked" ? { refusalKey: undefined } : {}),
    };
    if (st.unlockError !== undefined || st.unlockPutAside || Object.keys(stale).length > 0)
      d.set({ unlockError: undefined, unlockPutAside: false, ...stale });
  }

  return {
    connect,
    /** Chooses the connection and opens it; one that is open already is only chosen, since each open_session makes another session. */
    async chooseAndConnect(connectionId: string, how: "console" | "tree" = "console") {
      d.chooseConnection(connectionId, how);
      if (!d.isOpen(connectionId)) await connect(connectionId);
    },
    async trustHost() {
      const q = d.get().hostKeyQuestion;
      if (!q || (q.verdict.state !== "unknown" && q.verdict.state !== "noFile")) return;
      const r = await d.commands.confirmHostKey({
        connectionId: q.connectionId,
        fingerprint: q.verdict.fingerprint ?? "",
        algorithm: q.verdict.algorithm ?? "",
      });
      if (!r.ok) return d.set(refusalOf(r.error));
      d.set({ hostKeyQuestion: undefined });
      await connect(q.connectionId);
    },
    dismissHost() {
      d.set({ hostKeyQuestion: undefined });
    },
    async answerPassword(password: string, remember: boolean) {
      const q = d.get().passwordQuestion;
      if (q) await connect(q.connectionId, { password, remember });
    },
    cancelPassword() {
      const q = d.get().passwordQuestion;
      d.set({
        passwordQuestion: undefined,
        refusalText: undefined,
        noteKey: "connect.note.noPassword",
        lastRefusal: q ? { connectionId: q.connectionId, text: "connect.note.noPassword" } : undefined,
      });
    },
    async disconnect(sessionId: string) {
      const r = await d.commands.closeSession({ sessionId });
      await refresh(r.ok ? undefined : r.error);
    },
    async unlock(master: string) {
      const r = await d.commands.unlockSecrets({ master });
      if (!r.ok) return d.set({ unlockError: r.error.message });
      d.set({ unlockError: undefined });
      d.setSecrets(r.value);
    },
    /** The vault was opened by the unlock panel: its state taken, a refusal that no longer holds cleared. */
    unlocked(info: SecretStoreInfo) {
      d.setSecrets(info);
      vaultOpened();
    },
    vaultOpened,
    /** "Not now": the vault's question leaves the window until a secret is needed or the vault opens. */
    putUnlockAside() {
      if (!d.get().unlockPutAside) d.set({ unlockPutAside: true });
    },
    refresh,
  };
}
export type Connector = ReturnType<typeof makeConnector>;
