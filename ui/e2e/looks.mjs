// Browser flows of looks and languages on a program of its own, over a
// PostgreSQL 15 cluster made for the run: a built-in and an own theme reach
// the main window in both schemes, the history's search box takes the
// scheme's colours, a missing table's suggestion shows in both languages,
// and completion after a schema's dot offers that schema's tables.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { hangGuardMs, until } from "./guard.mjs";
import { qvCall, speak, startCluster } from "./work.mjs";

const MASTER = "a master password for the looks";

/** "#rrggbb" as the browser computes it, "rgb(r, g, b)". */
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;

export async function lookFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const program = startProgram();
  const cluster = startCluster(repo);
  const f = cluster.facts;
  cluster.psql(
    "create table orders (id integer primary key, name text); create schema shop; create table shop.items (id integer, label text); create table shop.stock (item integer)",
  );
  const ok = (cmd, args = {}, window = "main") => {
    const r = qvCall(bin, program.env, cmd, args, window);
    expect(r.ok, `${cmd}: ${r.error}`);
    return r.value;
  };
  let main;
  let mw;
  const editor = () => main.locator(".quorvantel-editor .cm-content");
  const popup = () => main.locator(".quorvantel-editor .cm-tooltip-autocomplete");
  const typeFresh = async (text) => {
    await editor().click();
    await main.keyboard.press("Control+A");
    await main.keyboard.press("Backspace");
    await main.keyboard.type(text);
  };
  const language = (_name, lang) => speak(main, bin, program.env, lang);
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    const draft = {
      id: null,
      name: "Looks",
      kind: "postgres",
      host: f.PGT_HOST,
      port: Number(f.PGT_PORT),
      database: f.PGT_DATABASE,
      username: f.PGT_USER,
      production: false,
      access: "readWrite",
      colour: "",
      shareOneConnection: false,
      projectId: "default",
      noHistory: false,
      tunnel: null,
      hostKey: null,
      tls: { mode: "off" },
    };
    ok("save_connection", { draft, secrets: { password: f.PGT_PASSWORD, keyPassphrase: null, tunnelPassword: null } });
    main = await context.newPage();
    mw = watch(main);
    await main.goto(await program.address);
    await main.waitForSelector(".quorvantel-row.is-status");

    await test("looks: a built-in or own theme chosen in the settings reaches the main window in both schemes", async () => {
      // A theme file written after the main window read the folder: only the
      // settings window, opened now, has listed it.
      const themes = join(program.env.XDG_CONFIG_HOME, "quorvantel", "themes");
      mkdirSync(themes, { recursive: true });
      writeFileSync(
        join(themes, "harbour.json"),
        JSON.stringify({
          name: "Harbour",
          light: { "bg.canvas": "#eef6fb", "bg.panel": "#dcecf5" },
          dark: { "bg.canvas": "#0b2233", "bg.panel": "#12324a" },
        }),
      );
      ok("open_child_window", { surface: "settings", title: "Settings", page: null });
      const sw = await context.newPage();
      const sww = watch(sw);
      await sw.goto((await program.stderrMatch(/window settings: (\S+)/))[1]);
      await sw.waitForSelector(".quorvantel-settings");
      const canvas = () => main.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const scheme = async (name) => {
        await sw.getByRole("button", { name: "Colour scheme", exact: true }).click();
        await sw.getByRole("option", { name, exact: true }).click();
      };
      for (const [theme, light, dark] of [
        ["Graphite", "#ffffff", "#17181a"],
        ["Midnight", "#fdfcff", "#03000a"],
        ["Harbour", "#eef6fb", "#0b2233"],
      ]) {
        await sw.getByRole("button", { name: "Theme", exact: true }).click();
        await sw.getByRole("option", { name: theme, exact: true }).click();
        for (const [name, want] of [
          ["Dark", dark],
          ["Light", light],
        ]) {
          await scheme(name);
          let seen = "";
          await until(
            async () => (seen = await canvas()) === rgb(want),
            () => `${theme} ${name}: the main window's canvas is ${seen}, not ${rgb(want)}`,
          );
          await main.screenshot({
            path: join(shots, `looks-theme-${theme.toLowerCase()}-${name.toLowerCase()}-en.png`),
          });
        }
      }
      // The own theme in Russian, dark: the panel role too.
      await scheme("Dark");
      await language("Русский", "ru");
      await until(
        async () =>
          (await main.evaluate(() => getComputedStyle(document.querySelector(".quorvantel-frame")).backgroundColor)) ===
          rgb("#12324a"),
        "the main window's title strip never took the own theme's panel colour",
      );
      await main.screenshot({ path: join(shots, "looks-theme-harbour-dark-ru.png") });
      await language("English", "en");
      await sw.getByRole("button", { name: "Theme", exact: true }).click();
      await sw.getByRole("option", { name: "Console", exact: true }).click();
      let shipped = "";
      await until(
        async () => (shipped = await canvas()) === rgb("#0e0f12"),
        () => `the shipped look's dark canvas: ${shipped}`,
      );
      // Following the system, the settings window turns with it as the main window does.
      await scheme("Follow the system");
      for (const system of ["dark", "light", "dark"]) {
        await sw.emulateMedia({ colorScheme: system });
        await main.emulateMedia({ colorScheme: system });
        for (const [which, p] of [
          ["the settings window", sw],
          ["the main window", main],
        ])
          await p
            .waitForFunction((s) => document.documentElement.getAttribute("data-color-scheme") === s, system)
            .catch(() => {
              throw new Error(`${which} did not follow the system to ${system}`);
            });
      }
      await scheme("Dark");
      await sww.check();
      await sw.close();
      await mw.check();
    });

    await test("looks: the history's search box wears the scheme's control colours", async () => {
      await language("English", "en");
      await main.locator("[role=menubar] > [role=menuitem]", { hasText: /^View$/ }).click();
      await main.getByRole("menuitemcheckbox", { name: /^History/ }).click();
      await main.getByRole("searchbox", { name: "Search statements" }).waitFor();
      const box = main.locator(".quorvantel-history input[type=search]");
      const look = () =>
        box.evaluate((el) => {
          const lum = (c) => {
            const [r, g, b] = c
              .match(/\d+/g)
              .slice(0, 3)
              .map((v) => Number(v) / 255)
              .map((s) => (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4));
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
          };
          const s = getComputedStyle(el);
          const control = getComputedStyle(document.documentElement).getPropertyValue("--colors-bg-control").trim();
          const p = getComputedStyle(el, "::placeholder");
          return {
            background: s.backgroundColor,
            control,
            box: lum(s.backgroundColor),
            text: lum(s.color),
            placeholder: lum(p.color),
          };
        });
      for (const [scheme, light] of [
        ["light", true],
        ["dark", false],
      ]) {
        for (const [name, lang] of [
          ["English", "en"],
          ["Русский", "ru"],
        ]) {
          await main.evaluate((s) => localStorage.setItem("quorvantel.color-scheme", s), scheme);
          ok("save_settings", { settings: { ...ok("get_settings"), colorScheme: scheme } });
          await main.waitForFunction((s) => document.documentElement.getAttribute("data-color-scheme") === s, scheme);
          await language(name, lang);
          const l = await look();
          expect(
            l.background === rgb(l.control.toLowerCase()),
            `${scheme}: the box is ${l.background}, the control role ${l.control}`,
          );
          // A light box with dark words in the light scheme, the other way round in the dark one.
          expect(
            light ? l.box > 0.8 && l.text < 0.1 : l.box < 0.1 && l.text > 0.6,
            `${scheme}: box ${l.box.toFixed(2)}, text ${l.text.toFixed(2)}`,
          );
          expect(
            Math.abs(l.placeholder - l.box) > 0.25,
            `${scheme}: the placeholder stands out (${l.placeholder.toFixed(2)} on ${l.box.toFixed(2)})`,
          );
          await main
            .locator(".quorvantel-history")
            .screenshot({ path: join(shots, `looks-history-search-${scheme}-${lang}.png`) });
        }
      }
      await language("English", "en");
      await mw.check();
    });

    const openLooks = async () => {
      const root = main
        .locator("[role=treeitem]")
        .filter({ has: main.locator(".quorvantel-tree-label", { hasText: /^Looks$/ }) })
        .first();
      await root.dblclick();
      await main.locator(".quorvantel-console-strip", { hasText: "Looks" }).waitFor();
    };

    await test("looks: a missing table's suggestion shows in English and in Russian", async () => {
      await openLooks();
      // The names come from what connecting read of the default schema: once
      // it is there (completion offers its tables), a change of language --
      // a save of the settings -- must not lose them.
      await typeFresh("select * from ord");
      await popup()
        .locator(".cm-completionLabel", { hasText: /^orders$/ })
        .waitFor();
      await main.keyboard.press("Escape");
      const result = main.locator(".quorvantel-result[data-surface='console-1']");
      // A misspelling of its own in each language, so that the head shows this run's answer and no earlier one.
      for (const [name, lang, typo, said] of [
        ["English", "en", "ordrs", "Did you mean orders?"],
        ["Русский", "ru", "ordes", "Возможно, вы имели в виду orders?"],
      ]) {
        await language(name, lang);
        await typeFresh(`select * from ${typo}`);
        await main.keyboard.press("Escape");
        await main.keyboard.press("Control+Enter");
        await result
          .locator(".quorvantel-status-line.is-bad", { hasText: `relation "${typo}" does not exist` })
          .waitFor();
        await result
          .locator(".quorvantel-advice", { hasText: said })
          .waitFor({ timeout: hangGuardMs })
          .catch(async () => {
            throw new Error(
              `${lang}: no "${said}"; the head says ${await result.locator(".quorvantel-result-head").textContent()}`,
            );
          });
        await main.screenshot({ path: join(shots, `looks-suggestion-${lang}.png`) });
      }
      await language("English", "en");
      await mw.check();
    });

    await test("looks: the grid and the console draw Latin in Lilex and Cyrillic in JetBrains Mono, from the pages' own files", async () => {
      if (!(await main.locator(".quorvantel-console-strip", { hasText: "Looks" }).count())) await openLooks();
      await typeFresh("select 'Mimic' as latin, 'Жжж' as cyrillic");
      await main.keyboard.press("Escape");
      await main.keyboard.press("Control+Enter");
      const result = main.locator(".quorvantel-result[data-surface='console-1']");
      await result.locator("[role=gridcell]", { hasText: /^Mimic$/ }).waitFor();
      await main.evaluate(() => document.fonts.ready);
      // Each text that is looked at gets a mark on the element that holds it, for the browser's own account below.
      const families = await main.evaluate(() => {
        let n = 0;
        for (const [place, root] of [
          ["grid", document.querySelector(".quorvantel-result[data-surface='console-1'] .quorvantel-grid")],
          ["console", document.querySelector(".quorvantel-editor .cm-content")],
        ]) {
          const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let t = walk.nextNode(); t; t = walk.nextNode()) {
            const word = /Mimic|Жжж/.exec(t.textContent)?.[0];
            if (word) t.parentElement.setAttribute("data-qv-probe", `${place} ${word} ${n++}`);
          }
        }
        return {
          grid: getComputedStyle(document.querySelector(".quorvantel-grid [role=gridcell]")).fontFamily,
          console: getComputedStyle(document.querySelector(".quorvantel-editor .cm-content")).fontFamily,
          consoleSize: getComputedStyle(document.querySelector(".quorvantel-editor .cm-content")).fontSize,
          editorSize: getComputedStyle(document.documentElement).getPropertyValue("--font-sizes-editor").trim(),
          loaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`),
          fetched: performance
            .getEntriesByType("resource")
            .map((r) => r.name)
            .filter((x) => x.includes("/fonts/"))
            .map((x) => x.slice(x.indexOf("/fonts/"))),
        };
      });
      for (const place of ["grid", "console"])
        expect(families[place].startsWith('Lilex, "JetBrains Mono"'), `the ${place}'s family: ${families[place]}`);
      expect(
        families.consoleSize === families.editorSize,
        `the console is at ${families.consoleSize}, the editor's size ${families.editorSize}`,
      );
      expect(
        families.loaded.some((f) => /^"?Lilex"? 400$/.test(f)),
        `faces loaded: ${families.loaded}`,
      );
      for (const f of ["/fonts/lilex-400.woff2", "/fonts/jetbrains-mono-cyrillic-400.woff2"])
        expect(families.fetched.includes(f), `fetched: ${families.fetched}`);
      // What the browser drew each text with: Latin in the shipped Lilex alone, Cyrillic in JetBrains Mono's subset.
      const cdp = await main.context().newCDPSession(main);
      try {
        await cdp.send("DOM.enable");
        await cdp.send("CSS.enable");
        const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
        const { nodeIds } = await cdp.send("DOM.querySelectorAll", {
          nodeId: root.nodeId,
          selector: "[data-qv-probe]",
        });
        const drawn = {};
        for (const nodeId of nodeIds) {
          const { attributes } = await cdp.send("DOM.getAttributes", { nodeId });
          const [place, word] = attributes[attributes.indexOf("data-qv-probe") + 1].split(" ");
          const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
          const into = (drawn[`${place} ${word}`] ??= new Set());
          for (const f of fonts) into.add(`${f.familyName}${f.isCustomFont ? "" : " (the machine's)"}`);
        }
        const seen = Object.fromEntries(Object.entries(drawn).map(([k, v]) => [k, [...v]]));
        for (const place of ["grid", "console"]) {
          expect(
            JSON.stringify(seen[`${place} Mimic`]) === '["Lilex"]',
            `the ${place}'s Latin is drawn in ${JSON.stringify(seen)}`,
          );
          expect(
            seen[`${place} Жжж`]?.includes("JetBrains Mono") &&
              seen[`${place} Жжж`].every((f) => !f.includes("machine")),
            `the ${place}'s Cyrillic is drawn in ${JSON.stringify(seen)}`,
          );
        }
      } finally {
        await cdp.detach();
      }
      await main.screenshot({ path: join(shots, "looks-lilex.png") });
      await mw.check();
    });

    await test("looks: after a schema's dot completion offers its tables and no keyword; its marks are drawn; running closes the list", async () => {
      for (const [scheme, name, lang] of [
        ["dark", "English", "en"],
        ["light", "Русский", "ru"],
      ]) {
        ok("save_settings", { settings: { ...ok("get_settings"), colorScheme: scheme } });
        await main.waitForFunction((s) => document.documentElement.getAttribute("data-color-scheme") === s, scheme);
        await language(name, lang);
        await typeFresh("select * from shop.");
        await popup().waitFor();
        let offered = [];
        await until(
          async () => (offered = await popup().locator("li").allTextContents()).length === 2,
          () => `after "shop.": ${offered}`,
        );
        const labels = await popup().locator(".cm-completionLabel").allTextContents();
        expect(labels.sort().join(",") === "items,stock", `after "shop.": ${labels}`);
        expect(
          (await popup().locator(".cm-completionIcon-keyword, .cm-completionIcon-type").count()) === 0,
          "no keyword after a dot",
        );
        await main.screenshot({ path: join(shots, `looks-completion-dot-${scheme}-${lang}.png`) });
        await main.keyboard.press("Escape");
        await typeFresh("select * from shop.items whe");
        await popup().locator(".cm-completionIcon-keyword").first().waitFor();
        // The kind marks are drawn shapes, not characters the fonts lack.
        const mark = await popup()
          .locator(".cm-completionIcon-keyword")
          .first()
          .evaluate((el) => {
            const a = getComputedStyle(el, "::after");
            return { content: a.content, background: a.backgroundColor, width: a.width };
          });
        expect(
          !/🔑/u.test(mark.content) && mark.background !== "rgba(0, 0, 0, 0)" && parseFloat(mark.width) > 4,
          `the keyword mark: ${JSON.stringify(mark)}`,
        );
        // The list is worded in the page's language, which changed after the editor was made.
        const [section, note] = lang === "ru" ? ["Ключевые слова", "ключевое слово"] : ["Keywords", "keyword"];
        expect(
          (await popup().locator("completion-section").first().textContent()) === section,
          `the section: ${await popup().locator("completion-section").first().textContent()}`,
        );
        expect(
          (await popup().locator(".cm-completionDetail").first().textContent()) === note,
          `the note: ${await popup().locator(".cm-completionDetail").first().textContent()}`,
        );
        await main.screenshot({ path: join(shots, `looks-completion-keywords-${scheme}-${lang}.png`) });
        await main.keyboard.press("Control+Enter");
        await popup().waitFor({ state: "detached" });
        await main.locator(".quorvantel-result[data-surface='console-1'] .quorvantel-status-line").waitFor();
      }
      await language("English", "en");
      await mw.check();
    });

    await test("looks: a completion list open while the outline arrives is asked again with the names", async () => {
      // The page's requests for the outline are held back here until the
      // list is open on keywords alone, then let go.
      // A page of its own, so that its first session is opened below with the outline held.
      for (const s of ok("list_sessions")) ok("close_session", { sessionId: s.id });
      await main.reload();
      await main.waitForSelector(".quorvantel-row.is-status");
      await main.evaluate(() => {
        const held = (window.__qvHeldOutline = []);
        const hold = (data, send) => {
          if (typeof data === "string" && window.__qvHoldOutline && data.includes('"schema_outline"'))
            return void held.push(send);
          send();
        };
        const send = WebSocket.prototype.send;
        const post = Worker.prototype.postMessage;
        WebSocket.prototype.send = function (data) {
          hold(data, () => send.call(this, data));
        };
        Worker.prototype.postMessage = function (data, ...rest) {
          hold(data, () => post.call(this, data, ...rest));
        };
        window.__qvHoldOutline = true;
        window.__qvLetOutlineGo = () => {
          window.__qvHoldOutline = false;
          for (const go of held.splice(0)) go();
        };
      });
      try {
        await openLooks();
        await main.waitForFunction(() => window.__qvHeldOutline.length > 0);
        await typeFresh("select * from ord");
        await popup().locator(".cm-completionIcon-keyword").first().waitFor();
        expect(
          !(await popup().locator(".cm-completionLabel").allTextContents()).includes("orders"),
          "the outline was not there yet",
        );
        await main.screenshot({ path: join(shots, "looks-completion-outline-held.png") });
        await main.evaluate(() => window.__qvLetOutlineGo());
        await popup()
          .locator(".cm-completionLabel", { hasText: /^orders$/ })
          .waitFor();
        await main.screenshot({ path: join(shots, "looks-completion-outline-came.png") });
        await main.keyboard.press("Escape");
      } finally {
        await main.evaluate(() => window.__qvLetOutlineGo?.());
      }
      await mw.check();
    });
  } finally {
    await main?.close();
    program.stop();
    cluster.stop();
  }
}
