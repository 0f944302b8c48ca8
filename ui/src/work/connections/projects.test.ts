import { commandsOver, type Caller } from "../../core/ipc";
import { describe, expect, it } from "vitest";
import type { Project, SessionInfo } from "../../bindings/types";
import { badge, makeProjects, type ProjectsState } from "./projects";
import { setupI18n, type Language } from "../../core/i18n/index";
import { projectName } from "../../core/state/store";

type Reply = { ok: true; value: unknown } | { ok: false; error: { message: string } };
/** A caller that records every call and answers from a table (a function of the arguments, or a fixed reply). */
function fakeCaller(replies: Record<string, Reply | ((args: Record<string, unknown>) => Reply)>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const call = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const r = replies[cmd] ?? { ok: true, value: null };
    return typeof r === "function" ? r(args) : r;
  }) as unknown as Caller;
  return { call, calls, names: () => calls.map((c) => c[0]) };
}
const fail = (message: string): Reply => ({ ok: false, error: { message } });
const ok = (value: unknown): Reply => ({ ok: true, value });

describe("projects", () => {
  const session = (id: string) => ({ id, connectionId: "c" + id }) as SessionInfo;
  function harness(
    open: SessionInfo[],
    replies: Parameters<typeof fakeCaller>[0] = {},
    mayClose = true,
    mayDrop = true,
  ) {
    const f = fakeCaller({ list_projects: ok([{ id: "default", name: "Default" }]), ...replies });
    let state: ProjectsState = { dialogOpen: false };
    const log: string[] = [];
    let sessions = open;
    let projects: Project[] = [];
    let current = "default";
    let editAsks = 0;
    const p = makeProjects({
      commands: commandsOver(f.call),
      get: () => state,
      set: (x) => (state = { ...state, ...x }),
      setProjects: (l) => (projects = l),
      openProject: () => current,
      sessions: () => sessions,
      mayCloseSessions: async (l) => (log.push(`ask ${l.length}`), mayClose),
      mayDropEdits: async () => (editAsks++, mayDrop),
      flushLayout: async () => void log.push("flush"),
      clearSessions: () => ((sessions = []), log.push("clear")),
      forgetWorkspace: () => log.push("forget"),
      takeLayout: (pr, text) => log.push(`layout ${pr} ${text}`),
      setOpenProject: (pr) => ((current = pr), log.push(`open ${pr}`)),
    });
    return {
      p,
      f,
      log,
      state: () => state,
      projects: () => projects,
      current: () => current,
      editAsks: () => editAsks,
    };
  }
  it("switches at once with no open session, in order, and tells the program last", async () => {
    const h = harness([], { get_layout: ok("L") });
    await h.p.askSwitch("p2");
    expect(h.log).toEqual(["ask 0", "flush", "clear", "forget", "layout p2 L", "open p2"]);
    expect(h.f.names()).toEqual(["get_layout", "set_open_project"]);
    expect(h.state().question).toBeUndefined();
  });
  it("asks first with two open sessions; keeping leaves everything, confirming closes both even when one close fails", async () => {
    const h = harness([session("1"), session("2")], {
      close_session: (a) => (a.sessionId === "1" ? fail("gone") : ok(null)),
      get_layout: fail("no store"),
    });
    await h.p.askSwitch("p2");
    expect(h.state()).toMatchObject({ dialogOpen: true, question: { project: "p2", sessions: 2 } });
    h.p.keep();
    expect(h.state().question).toBeUndefined();
    expect(h.log).toEqual([]);
    await h.p.askSwitch("p2");
    await h.p.confirmSwitch();
    expect(h.f.names()).toEqual(["close_session", "close_session", "get_layout", "set_open_project"]);
    expect(h.log).toContain("layout p2 undefined");
    expect(h.current()).toBe("p2");
  });
  it("a transaction kept open keeps the project: no session closes, the open project and its layout stay", async () => {
    const h = harness([session("1")], {}, false);
    await h.p.askSwitch("p2");
    await h.p.confirmSwitch();
    expect(h.log).toEqual(["ask 1"]);
    expect(h.f.names()).toEqual([]);
    expect(h.current()).toBe("default");
    // Deleting the open project asks before anything is deleted.
    const g = harness([session("1")], {}, false);
    await g.p.remove("default");
    expect(g.f.names()).toEqual([]);
  });
  it("grid edits the person keeps keep the project; deleting the open project asks about them once", async () => {
    const h = harness([session("1")], {}, true, false);
    await h.p.askSwitch("p2");
    await h.p.confirmSwitch();
    expect(h.log).toEqual([]);
    expect(h.f.names()).toEqual([]);
    expect(h.current()).toBe("default");
    const kept = harness([], {}, true, false);
    await kept.p.remove("default");
    expect(kept.f.names()).toEqual([]);
    const g = harness([session("1")]);
    await g.p.remove("default");
    expect(g.editAsks()).toBe(1);
    expect(g.f.names()).toEqual(["delete_project", "close_session", "get_layout", "set_open_project", "list_projects"]);
  });
  it("a failed set_open_project is the problem; deleting the open project switches to default then reloads", async () => {
    const h = harness([], { set_open_project: fail("disk full") });
    await h.p.switchTo("p2");
    expect(h.state().problem).toBe("disk full");
    const g = harness([]);
    await g.p.switchTo("p3");
    await g.p.remove("p3");
    expect(g.f.names().slice(-4)).toEqual(["delete_project", "get_layout", "set_open_project", "list_projects"]);
    expect(g.current()).toBe("default");
  });
  it("a failed save or delete sets the problem and changes nothing else", async () => {
    const h = harness([], { save_project: fail("no"), delete_project: fail("nope") });
    await h.p.save({ id: "", name: "x" });
    expect(h.state().problem).toBe("no");
    await h.p.remove("default");
    expect(h.state().problem).toBe("nope");
    expect(h.f.names()).toEqual(["save_project", "delete_project"]);
  });
  it.each([
    ["default", undefined, "project.badgeName", { name: "Default" }],
    ["gone", undefined, "project.badgeName", { name: "gone" }],
    ["default", "a.sql", "project.badgeWithFile", { name: "Default", file: "a.sql" }],
  ])("the picker of %s with file %s", (open, file, key, params) => {
    expect(badge([{ id: "default", name: "Default" }], open, file)).toEqual({ key, params });
  });
  // The project the program made is named in the page's language until the
  // person names it; a name somebody gave is shown as it was given.
  it.each<[Language, Project, string]>([
    ["ru", { id: "default", name: "Default" }, "Основной"],
    ["en", { id: "default", name: "Default" }, "Default"],
    ["ru", { id: "default", name: "Работа" }, "Работа"],
    ["ru", { id: "p1", name: "Default" }, "Default"],
  ])("in %s the project %o is shown as %s", async (lang, project, shown) => {
    await setupI18n(lang);
    expect(badge([project], project.id, undefined).params.name).toBe(shown);
    expect(projectName([project], project.id)).toBe(shown);
  });
});
