// The main window's console as the flows drive it: the handles they look
// at, and a statement typed and run the way a person does it.
export const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

/**
 * Chooses `option` (its label) in the select named `name` under `scope`, the
 * way a person does: the select is a button that opens a list of options.
 */
export async function choose(scope, name, option) {
  await scope.getByRole("button", { name, exact: true }).click();
  await scope.getByRole("option", { name: option, exact: true }).click();
}

/** The select named `name` under `scope`, while it shows `option`. */
export const showing = (scope, name, option) =>
  scope.getByRole("button", { name, exact: true }).filter({ hasText: exactly(option) });

/** The toolbar's commit modes, by their labels. */
export const MODES = { auto: "Autocommit", manual: "Manual commit" };

export function consolePage(page) {
  const toolbar = page.getByRole("toolbar", { name: "Statement controls" });
  const strip = page.locator(".quorvantel-console-strip");
  const editor = page.locator(".quorvantel-editor .cm-content");
  const result = page.locator(".quorvantel-result[data-surface='console-1']");
  const statusLine = result.locator(".quorvantel-status-line");
  const tree = (label) =>
    page
      .locator("[role=treeitem]")
      .filter({ has: page.locator(".quorvantel-tree-label", { hasText: exactly(label) }) })
      .first();
  /** Opens each named node of the tree in turn, waiting for it to be drawn; an open one is left open. */
  const expand = async (labels) => {
    for (const label of labels) {
      await tree(label).waitFor();
      if ((await tree(label).getAttribute("aria-expanded")) === "false")
        await tree(label).locator(".quorvantel-chevron").click();
    }
  };
  /** Chooses a connection for the console in the picker above it. */
  const pick = async (name, menu = "Connections") => {
    await page.locator(".quorvantel-picker:not(.quorvantel-project-picker)").click();
    await page
      .getByRole("menu", { name: menu })
      .locator(".quorvantel-menu-row")
      .filter({ has: page.locator(".quorvantel-menu-label", { hasText: exactly(name) }) })
      .click();
  };
  const typeInConsole = async (sql) => {
    await editor.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type(sql);
    // A completion list left open would take the next keys: the editor opens
    // it on a timer of its own, which a longer timer of the page follows.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    await page.keyboard.press("Escape");
  };
  const run = async (sql) => {
    await typeInConsole(sql);
    await page.keyboard.press("Control+Enter");
    await statusLine.filter({ hasText: /ms$/ }).waitFor();
  };
  /** The commit mode the toolbar shows, once it shows `m` ("auto" or "manual"). */
  const modeIs = (m) => showing(toolbar, "How a statement lands", MODES[m]).waitFor();
  /**
   * Chooses how a statement lands; unless the change may be asked about
   * first (`asked`), waits until the toolbar shows it.
   */
  const mode = async (m, { asked = false } = {}) => {
    await choose(toolbar, "How a statement lands", MODES[m]);
    if (!asked) await modeIs(m);
  };
  return { toolbar, strip, editor, result, statusLine, tree, expand, pick, typeInConsole, run, mode, modeIs };
}

/**
 * The arguments of each command `cmd` the program has answered on the page's
 * sockets, in the order of the answers: a flow waits on the answer, never on
 * a pause. The list grows as answers come.
 */
export function answered(page, cmd) {
  const asked = new Map();
  const out = [];
  page.on("websocket", (ws) => {
    ws.on("framesent", (f) => {
      try {
        const m = JSON.parse(String(f.payload));
        if (m.cmd === cmd) asked.set(m.id, m.args);
      } catch {
        // Not a command frame.
      }
    });
    ws.on("framereceived", (f) => {
      try {
        const m = JSON.parse(String(f.payload));
        if (asked.has(m.id) && ("ok" in m || "err" in m)) out.push(asked.get(m.id));
      } catch {
        // Not an answer.
      }
    });
  });
  return out;
}
