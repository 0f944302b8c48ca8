import { describe, expect, it } from "vitest";
import type { SessionInfo } from "../../bindings/types";
import { copyRoute, reportKey, targetRefusal } from "./copy";

const session = (access: string, duties: string[]): SessionInfo =>
  ({ access, capabilities: { duties } }) as unknown as SessionInfo;

describe("the copy dialog's choices", () => {
  it.each([
    ["one session", "s1", "s1", "server"],
    ["two sessions", "s1", "s2", "wire"],
    ["no target yet", "s1", undefined, undefined],
  ])("%s: route %s", (_, source, target, route) => {
    expect(copyRoute(source, target)).toBe(route);
  });
  it.each([
    ["a writable loader", session("readWrite", ["dump", "load"]), undefined],
    ["a read-only connection", session("readOnly", ["dump", "load"]), "copy.readOnly"],
    ["a driver without loads", session("readWrite", ["dump"]), "copy.noLoad"],
  ])("%s as the target", (_, s, key) => {
    expect(targetRefusal(s)).toBe(key);
  });
  it("words a report by its route, and a count the server kept to itself", () => {
    expect(reportKey({ route: "server", rows: "3" })).toEqual({ key: "copy.doneServer", rows: "3" });
    expect(reportKey({ route: "wire", rows: "0" })).toEqual({ key: "copy.doneWire", rows: "0" });
    expect(reportKey({ route: "server", rows: null })).toEqual({ key: "copy.doneUncounted" });
  });
});
