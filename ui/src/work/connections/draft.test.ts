import { describe, expect, it } from "vitest";
import type { ConnectionDraft, DbKind } from "../../bindings/types";
import {
  newDraft,
  pagesOf,
  probeFor,
  problems,
  secretsFor,
  tlsBlock,
  tlsNoteKey,
  withAuth,
  withJump,
  withTls,
  type KeyProbe,
  type TlsChoice,
  changeKind,
  fileConnectionName,
  deleteNote,
} from "./draft";

describe("connection form pages", () => {
  it("the jump host starts at port 22 with the agent each time it is turned on, and turning it off drops the pinned key", () => {
    const d = { ...newDraft(), hostKey: { algorithm: "ed25519", fingerprint: "x" } } as unknown as ConnectionDraft;
    const on = withAuth(withJump(d, true), "keyFile");
    expect(on.tunnel?.auth).toEqual({ method: "keyFile", data: { path: "" } });
    expect(pagesOf(on)).toEqual(["general", "tunnel", "options"]);
    const off = withJump({ ...on, tunnel: { ...on.tunnel!, port: 2200 } }, false);
    expect([off.tunnel, off.hostKey, pagesOf(off)]).toEqual([null, null, ["general", "options"]]);
    expect(withJump(off, true).tunnel).toEqual({ host: "", port: 22, username: "", auth: { method: "agent" } });
  });
  it("a key passphrase typed before switching to the agent is not sent", () => {
    const d = withAuth(withAuth(withJump({ ...newDraft(), name: "n" }, true), "keyFile"), "agent");
    expect(secretsFor(d, { password: "", keyPassphrase: "secret", tunnelPassword: "x" })).toEqual({
      password: null,
      keyPassphrase: null,
      tunnelPassword: null,
    });
  });
  it.each([
    ["verify adds an empty CA file", newDraft(), "verify", { mode: "verify", data: { caFile: null } }],
    [
      "the same mode changes nothing",
      withTls(newDraft(), "verify"),
      "verify",
      { mode: "verify", data: { caFile: null } },
    ],
    ["encrypt", newDraft(), "encrypt", { mode: "encrypt" }],
  ])("%s", (_, d, mode, want) => expect(withTls({ ...d, tls: d.tls }, mode as TlsChoice).tls).toEqual(want));
  it.each([
    ["postgres", "off", "choice"],
    ["odbc", "off", "odbcNote"],
    ["sqlite", "off", "none"],
    ["sqlite", "encrypt", "choice"],
  ])("%s with %s shows %s", (kind, mode, want) => {
    expect(tlsBlock({ ...newDraft(), kind: kind as DbKind, tls: { mode } as ConnectionDraft["tls"] })).toBe(want);
  });
  it.each([
    ["snowflake", "acct.example", "off", "form.tlsNote.offSnowflake"],
    ["snowflake", "HTTPS://acct.example", "off", "form.tlsNote.offSnowflake"],
    ["snowflake", "Http://127.0.0.1", "off", "form.tlsNote.off"],
    ["snowflake", "acct.example", "encrypt", "form.tlsNote.encrypt"],
    ["trino", "coordinator", "off", "form.tlsNote.off"],
  ])("%s at %s with %s notes %s", (kind, host, mode, want) => {
    expect(tlsNoteKey({ ...newDraft(), kind: kind as DbKind, host }, mode as TlsChoice)).toBe(want);
  });
  it("a stored draft of a kind without encryption but a mode set reports it until the mode is off", () => {
    const d = {
      ...newDraft(),
      kind: "sqlite" as DbKind,
      database: "/x.db",
      name: "x",
      tls: { mode: "encrypt" },
    } as ConnectionDraft;
    expect(problems(d).tls).toBe("form.problem.tls");
    expect(problems(withTls(d, "off")).tls).toBeUndefined();
    expect(problems(withTls({ ...newDraft(), name: "n", database: "d", username: "u" }, "verify"))).toEqual({});
  });
  it("a key probe belongs to the path it read", () => {
    const p: KeyProbe = { state: "encrypted", path: "/k" };
    expect(probeFor(p, "/k")).toBe(p);
    expect(probeFor(p, "/other")).toEqual({ state: "unread" });
  });
});

describe("connection draft", () => {
  it("keeps or empties the database when the kind changes", () => {
    const pg = { ...newDraft(), database: "shop", username: "me" };
    const my = changeKind(pg, "mysql");
    expect(my).toMatchObject({ database: "shop", port: 3306, host: "127.0.0.1" });
    const lite = changeKind(my, "sqlite");
    expect(lite).toMatchObject({ database: "", host: "", port: 0 });
    expect(changeKind(lite, "postgres")).toMatchObject({ host: "127.0.0.1", port: 5432 });
    expect(changeKind({ ...pg, tls: { mode: "encrypt" } }, "odbc").tls).toEqual({ mode: "off" });
  });
  it("checks fields by kind", () => {
    expect(Object.keys(problems(newDraft())).sort()).toEqual(["database", "name", "username"]);
    expect(problems({ ...newDraft(), kind: "redis", name: "r", port: 6379 })).toEqual({});
    expect(problems({ ...newDraft(), name: "x", database: "d", username: "u", port: 0 })).toEqual({
      port: "form.problem.port",
    });
    expect(
      problems({
        ...newDraft(),
        kind: "sqlite",
        name: "x",
        database: "/a.db",
        host: "",
        port: 0,
        tls: { mode: "encrypt" },
      }),
    ).toEqual({ tls: "form.problem.tls" });
    expect(
      problems({
        ...newDraft(),
        name: "x",
        database: "d",
        username: "u",
        tls: { mode: "verify", data: { caFile: null } },
      }),
    ).toEqual({});
  });
  it("sends typed secrets only, null when empty", () => {
    const d = { ...newDraft(), tunnel: { host: "j", port: 22, username: "u", auth: { method: "agent" } } } as never;
    expect(secretsFor(d, { password: "", keyPassphrase: "k", tunnelPassword: "t" })).toEqual({
      password: null,
      keyPassphrase: null,
      tunnelPassword: null,
    });
  });
  it.each([
    ["C:\\data\\.env", ".env"],
    ["C:\\data\\shop.db", "shop"],
    ["C:\\data\\archive.tar.db", "archive.tar"],
    ["/tmp/x/", "/tmp/x/"],
  ])("names a file connection from %s", (p, want) => expect(fileConnectionName(p)).toBe(want));
  it("says which secrets a delete removes", () => {
    expect(deleteNote({ kind: "sqlite", tunnel: null })).toBeUndefined();
    expect(deleteNote({ kind: "postgres", tunnel: null })).toBe("conns.delete.password");
  });
});
