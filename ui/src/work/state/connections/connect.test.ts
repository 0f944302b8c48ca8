import { commandsOver } from "../../../core/ipc";
import { describe, expect, it } from "vitest";
import { AppError, HostKeyError, NoFileError, PasswordNeededError, SecretsError } from "../../../core/ipc";
import { makeConnector, type ConnectState } from "./connect";

const hostKey = (state: string) =>
  Object.assign(new HostKeyError("check the key"), {
    verdict: { state, fingerprint: "SHA256:abc", algorithm: "ssh-ed25519" },
  });

/** A connector over a program that answers open_session from a queue of outcomes. */
function connector(
  opens: Array<unknown>,
  other: Record<string, (a: Record<string, unknown>) => unknown> = {},
  open: string[] = [],
) {
  let state: ConnectState = { connecting: new Set() };
  const calls: Array<[string, Record<string, unknown>]> = [];
  const opened: string[] = [];
  const chosen: string[] = [];
  const call = async (cmd: string, a: Record<string, unknown> = {}) => {
    calls.push([cmd, a]);
    await Promise.resolve();
    if (cmd === "open_session") {
      const next = opens.shift();
      return next instanceof Error ? { ok: false, error: next } : { ok: true, value: { id: "s1" } };
    }
    if (cmd === "secret_store_info")
      return {
        ok: true,
        value: { kind: "locked", vendor: "", persistent: false, reason: "no master password yet", vaultExists: false },
      };
    if (cmd === "list_connections" || cmd === "list_sessions") return { ok: true, value: [] };
    const f = other[cmd];
    if (!f) return { ok: true, value: null };
    try {
      return { ok: true, value: f(a) };
    } catch (e) {
      return { ok: false, error: e };
    }
  };
  const c = makeConnector({
    commands: commandsOver(call),
    get: () => state,
    set: (p) => (state = { ...state, ...p }),
    setSecrets: () => {},
    setLists: () => {},
    onOpened: (id) => opened.push(id),
    chooseConnection: (id) => chosen.push(id),
    isOpen: (id) => open.includes(id),
  });
  return { c, calls, opened, chosen, state: () => state, sent: (cmd: string) => calls.filter((x) => x[0] === cmd) };
}

describe("opening a connection", () => {
  it("sends one open_session when Connect is pressed twice quickly", async () => {
    const x = connector([undefined]);
    await Promise.all([x.c.connect("c1"), x.c.connect("c1")]);
    expect(x.sent("open_session")).toHaveLength(1);
    expect(x.opened).toEqual(["c1"]);
    expect(x.state().connecting.size).toBe(0);
  });
  it("choosing a connection that is open already chooses it and opens no second session", async () => {
    const x = connector([undefined], {}, ["c1"]);
    await x.c.chooseAndConnect("c1");
    await x.c.chooseAndConnect("c2");
    expect(x.chosen).toEqual(["c1", "c2"]);
    expect(x.sent("open_session").map((c) => c[1].connectionId)).toEqual(["c2"]);
  });
  it("asks for the host key first, then the password, then opens", async () => {
    const x = connector([hostKey("unknown"), new PasswordNeededError("password needed"), undefined]);
    await x.c.connect("c1");
    expect(x.state().hostKeyQuestion).toMatchObject({ connectionId: "c1", verdict: { state: "unknown" } });
    await x.c.trustHost();
    expect(x.sent("confirm_host_key")[0][1]).toEqual({
      connectionId: "c1",
      fingerprint: "SHA256:abc",
      algorithm: "ssh-ed25519",
    });
    expect(x.state()).toMatchObject({ hostKeyQuestion: undefined, passwordQuestion: { connectionId: "c1" } });
    await x.c.answerPassword("", false);
    expect(x.sent("open_session")[2][1]).toEqual({ connectionId: "c1", given: { password: "", remember: false } });
    expect(x.state().passwordQuestion).toBeUndefined();
    expect(x.opened).toEqual(["c1"]);
  });
  it.each([["changed"], ["downgraded"], ["trusted"]])("sends nothing to trust a %s host", async (state) => {
    const x = connector([hostKey(state)]);
    await x.c.connect("c1");
    await x.c.trustHost();
    expect(x.sent("confirm_host_key")).toEqual([]);
  });
  it("keeps the host-key question when trusting fails, and explains", async () => {
    const x = connector([hostKey("noFile")], {
      confirm_host_key: () => {
        throw new AppError("cannot write known hosts");
      },
    });
    await x.c.connect("c1");
    await x.c.trustHost();
    expect(x.state()).toMatchObject({
      refusalText: "cannot write known hosts",
      hostKeyQuestion: { connectionId: "c1" },
    });
  });
  it("a locked vault's refusal is said in plain words and brings back the vault's question put aside; an open vault clears both", async () => {
    const x = connector([
      new SecretsError("secrets are locked: the platform secret store is unavailable: there is no session bus"),
    ]);
    x.c.putUnlockAside();
    expect(x.state().unlockPutAside).toBe(true);
    await x.c.connect("c1");
    expect(x.state()).toMatchObject({
      refusalText: undefined,
      refusalKey: "connect.refused.vaultLocked",
      lastRefusal: { connectionId: "c1", text: "connect.refused.vaultLocked" },
      unlockPutAside: false,
    });
    x.c.putUnlockAside();
    x.c.vaultOpened();
    expect(x.state()).toMatchObject({
      refusalKey: undefined,
      unlockPutAside: false,
      lastRefusal: { connectionId: "c1" },
    });
  });
  it("a banner refusal is the locked vault's by its mark, not its words: it goes when the vault opens, another stays", async () => {
    const x = connector([]);
    // The main window's delete of a connection, refused in Russian.
    const locked = Object.assign(
      new SecretsError("секреты заперты: the secrets were locked from the settings window"),
      {
        locked: true,
      },
    );
    await x.c.refresh(locked);
    expect(x.state().refusalText).toBe(locked.message);
    x.c.vaultOpened();
    expect(x.state().refusalText).toBeUndefined();
    // Another failure of the store stays, though its words speak of a lock;
    // so does a text from elsewhere.
    for (const other of [new SecretsError("secrets are locked: the default keyring is locked"), "secrets are locked"]) {
      await x.c.refresh(other);
      x.c.vaultOpened();
      expect(x.state().refusalText).toBe(typeof other === "string" ? other : other.message);
    }
  });
  it("leaves the muted note and names the connection when the password is not given", async () => {
    const x = connector([new PasswordNeededError("password needed")]);
    await x.c.connect("c1");
    x.c.cancelPassword();
    expect(x.state()).toMatchObject({
      passwordQuestion: undefined,
      noteKey: "connect.note.noPassword",
      lastRefusal: { connectionId: "c1", text: "connect.note.noPassword" },
    });
  });
  it.each([
    [false, "connect.refused.noFile"],
    [true, "connect.refused.folder"],
  ])("a missing file (folder %s) is a refusal key and no question", async (folder, key) => {
    const x = connector([Object.assign(new NoFileError("no file"), { folder })]);
    await x.c.connect("c1");
    expect(x.state()).toMatchObject({ refusalKey: key, lastRefusal: { connectionId: "c1" } });
    expect([x.state().passwordQuestion, x.state().hostKeyQuestion]).toEqual([undefined, undefined]);
  });
  it("any other failure becomes the banner and the last refusal", async () => {
    const x = connector([new AppError("connection refused")]);
    await x.c.connect("c1");
    expect(x.state()).toMatchObject({
      refusalText: "connection refused",
      lastRefusal: { connectionId: "c1", text: "connection refused" },
    });
    expect(x.sent("secret_store_info")).toHaveLength(1);
  });
  it("keeps an unlock failure's message and clears it on success", async () => {
    let ok = false;
    const x = connector([], {
      unlock_secrets: () => {
        if (!ok) throw new AppError("wrong master password");
        return { kind: "encryptedFile", vendor: "", persistent: true, reason: null, vaultExists: true };
      },
    });
    await x.c.unlock("nope");
    expect(x.state().unlockError).toBe("wrong master password");
    ok = true;
    await x.c.unlock("right");
    expect(x.state().unlockError).toBeUndefined();
  });
});
