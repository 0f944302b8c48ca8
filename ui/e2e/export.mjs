// Browser flows of the Export dialog against the workspace flows' PostgreSQL
// cluster: a result narrowed by the WHERE field writes only those rows, a
// cancelled export leaves the file already at the target as it was, a
// workbook gets its own header choice and the delimited-text choices at
// their defaults, closing unchanged writes no settings, and a result of
// computed columns refuses an INSERT script before a path is asked for.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerUnlock, qvCall, speak } from "./work.mjs";
import { until } from "./guard.mjs";
import { expectPressedLook, pressedLooks } from "./pressed.mjs";

export async function exportFlows({
  test,
  expect,
  watch,
  page,
  program,
  bin,
  shots,
  connect,
  runInConsole,
  psql,
  value,
  facts,
}) {
  const names = {
    narrowed:
      "export: a result narrowed by the WHERE field writes only the rows the condition keeps, from the tool bar and from Mod+Shift+E",
    cancelled: "export: a cancelled export says so and leaves the file already under that name as it was",
    workbook:
      "export: an Excel workbook gets its header choice, the CSV choices at their defaults, and the edited choices are remembered",
    unchanged: "export: closing the dialog without changes writes no settings",
    computed: "export: a result of computed columns refuses the INSERT script before anything is asked",
  };
  psql(
    "create table export_items (id integer primary key, name text not null); insert into export_items select g, 'item ' || g from generate_series(1, 60) g;",
  );
  const w = watch(page);
  const dir = mkdtempSync(join(program.env.HOME, "exports-"));
  const settingsFile = join(program.env.XDG_CONFIG_HOME, "quorvantel", "settings.json");
  const panel = page.locator(".quorvantel-result[data-surface='console-1']");
  const dialog = page.locator("dialog[open]", { has: page.getByRole("heading", { name: "Export", exact: true }) });
  const cell = (text) => panel.locator("[role=gridcell]", { hasText: new RegExp(`^${text}$`) }).first();
  const chooseFile = (file) => {
    // Answers queued by flows that did not run in a narrowed run are taken
    // first, so that the dialog's next answer is this one.
    for (let i = 0; i < 20 && qvCall(bin, program.env, "pick_save_path", { suggested: "stale", filters: [] }).ok; i++);
    expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
  };
  const open = async () => {
    await panel.getByRole("button", { name: "Export the result", exact: true }).click();
    await dialog.waitFor();
  };
  const format = (title) =>
    dialog.getByRole("radiogroup", { name: "Format" }).getByRole("radio", { name: title, exact: true }).click();
  const close = async (name = "Close") => {
    await dialog.getByRole("button", { name, exact: true }).last().click();
    await dialog.waitFor({ state: "detached" });
  };
  const read = async (sql, first) => {
    await runInConsole("select 'between readings' as marker");
    await cell("between readings").waitFor();
    await runInConsole(sql);
    await cell(first).waitFor();
  };
  const ready = async () => {
    // A run narrowed to these flows starts on a page that has never listed
    // the connection: it is saved here and the page reads the list afresh.
    const listed = qvCall(bin, program.env, "list_connections");
    if (!(listed.ok && listed.value.some((c) => c.name === "Pets"))) {
      const draft = {
        id: null,
        name: "Pets",
        kind: "postgres",
        host: facts.PGT_HOST,
        port: Number(facts.PGT_PORT),
        database: facts.PGT_DATABASE,
        username: facts.PGT_USER,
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
      expect(
        qvCall(bin, program.env, "save_connection", {
          draft,
          secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
        }).ok,
        "saves Pets",
      );
      await page.reload();
    }
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    await connect("Pets").catch(async (e) => {
      await page.screenshot({ path: join(shots, "export-failed.png") });
      throw e;
    });
  };
  const settingsText = () => (existsSync(settingsFile) ? readFileSync(settingsFile, "utf8") : undefined);
  /** Whether a text is drawn in the danger colour, as an alarm or a refusal is. */
  const inDanger = (loc) =>
    loc.evaluate((el) => {
      const probe = document.createElement("span");
      probe.style.color = "var(--colors-danger-text)";
      el.append(probe);
      const want = getComputedStyle(probe).color;
      probe.remove();
      return getComputedStyle(el).color === want;
    });

  try {
    await test(names.narrowed, async () => {
      await ready();
      await read("select id, name from export_items", "item 1");
      if (!(await panel.locator("input[aria-label=WHERE]").count()))
        await panel.getByRole("button", { name: "Filter and order the whole table" }).click();
      const where = panel.locator("input[aria-label=WHERE]");
      await where.fill("id in (3, 14, 59)");
      await where.press("Enter");
      await panel.locator("[role=gridcell]", { hasText: /^item 1$/ }).waitFor({ state: "detached" });
      await cell("item 59").waitFor();
      const file = join(dir, "narrowed.csv");
      await open();
      await format("CSV");
      chooseFile(file);
      await dialog.getByRole("button", { name: "Write the file" }).click();
      await dialog
        .getByText("Written rows: 3, bytes: 39", { exact: true })
        .waitFor()
        .catch(async (e) => {
          await page.screenshot({ path: join(shots, "export-failed.png") });
          throw new Error(
            `the dialog says: ${await dialog.textContent().catch(() => "(no dialog)")}; the file ${file}, its folder there: ${existsSync(dir)}, chosen: ${JSON.stringify(qvCall(bin, program.env, "test_require_chosen", { path: file }))}; ${e.message}`,
          );
        });
      await page.screenshot({ path: join(shots, "export-written.png") });
      expect(
        readFileSync(file, "utf8") === "id,name\n3,item 3\n14,item 14\n59,item 59\n",
        `the file: ${JSON.stringify(readFileSync(file, "utf8"))}`,
      );
      await close();
      // The chord opens the same dialog on the same rows.
      await cell("item 3").click();
      await page.keyboard.press("Control+Shift+E");
      await dialog.waitFor();
      await close("Cancel");
      await where.fill("");
      await where.press("Enter");
      await cell("item 1").waitFor();
      await w.check();
    });

    await test(names.cancelled, async () => {
      await ready();
      await read(
        "select g, case when g = 40000 then pg_advisory_xact_lock(4343)::text end as held from generate_series(1, 100000) g",
        "1",
      );
      const file = join(dir, "older.csv");
      writeFileSync(file, "an older file\n");
      // A session of its own holds the lock the statement stops at, so the
      // export stands still until the cancel reaches it.
      const holder = spawn(
        "/usr/lib/postgresql/15/bin/psql",
        [
          "-X",
          "-h",
          facts.PGT_HOST,
          "-p",
          facts.PGT_PORT,
          "-U",
          facts.PGT_USER,
          "-d",
          facts.PGT_DATABASE,
          "-c",
          "select pg_advisory_lock(4343)",
          "-c",
          "select pg_sleep(600)",
        ],
        { env: { ...process.env, PGPASSWORD: facts.PGT_PASSWORD, PGAPPNAME: "qv-export-holder" }, stdio: "ignore" },
      );
      try {
        await until(
          () => value("select count(*) from pg_locks where locktype = 'advisory' and objid = 4343 and granted") === "1",
          "the holder never took the lock",
        );
        await open();
        chooseFile(file);
        await dialog.getByRole("button", { name: "Write the file" }).click();
        await dialog
          .locator("[role=status]", { hasText: /^rows: / })
          .first()
          .waitFor();
        expect(
          await dialog.getByRole("button", { name: "Write the file" }).isDisabled(),
          "no second write while one runs",
        );
        await dialog.getByRole("button", { name: "Cancel", exact: true }).last().click();
        const said = dialog.locator("[role=alert]", {
          hasText:
            /^Cancelled after [\d,]+ rows\. Nothing was written, and a file already under that name is as it was\.$/,
        });
        await said.waitFor();
        expect(await inDanger(said), "the cancelled export is drawn as an alarm");
        await page.screenshot({ path: join(shots, "export-cancelled.png") });
        expect(readFileSync(file, "utf8") === "an older file\n", "the older file is as it was");
        expect(!existsSync(`${file}.quorvantel-part`), "no part file is left");
        await close();
      } finally {
        // Its server process ends with it, so no sleep outlives this flow.
        psql("select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'qv-export-holder'");
        holder.kill();
      }
      await w.check();
    });

    await test(names.workbook, async () => {
      await ready();
      await read("select id, name from export_items where id <= 2 order by id", "item 2");
      const file = join(dir, "book.xlsx");
      await open();
      await format("CSV");
      // Choices that a workbook must not receive: a byte-order mark is refused on any format but CSV.
      await dialog.getByRole("button", { name: "Semicolon" }).click();
      // The active preset is seen as pressed beside the others, in both schemes.
      await dialog.locator(".quorvantel-export-delimiter [aria-pressed=true]", { hasText: "Semicolon" }).waitFor();
      expectPressedLook(
        expect,
        await pressedLooks(page, dialog.locator(".quorvantel-export-delimiter button")),
        "the delimiter presets",
      );
      // The box and the presets show their edges on the dialog's ground in both schemes.
      const edges = await dialog.locator(".quorvantel-export-delimiter").evaluate((box) => {
        const root = document.documentElement;
        const was = root.getAttribute("data-color-scheme");
        const role = (v) => {
          const probe = document.createElement("span");
          probe.style.cssText = `position:absolute;background:var(${v})`;
          document.body.append(probe);
          const c = getComputedStyle(probe).backgroundColor;
          probe.remove();
          return c;
        };
        const out = [];
        for (const scheme of ["light", "dark"]) {
          root.setAttribute("data-color-scheme", scheme);
          const strong = role("--colors-border-strong");
          const ground = getComputedStyle(box.closest("dialog")).backgroundColor;
          for (const el of [box.querySelector("input"), box.querySelector("button:not([aria-pressed=true])")]) {
            const s = getComputedStyle(el);
            const edge = [s.borderTopColor, s.borderRightColor, s.borderBottomColor, s.borderLeftColor];
            if (edge.some((c) => c !== strong) || strong === ground)
              out.push(
                `${scheme} ${el.tagName.toLowerCase()}: ${edge.join(" ")}, the strong edge ${strong}, the ground ${ground}`,
              );
          }
        }
        root.setAttribute("data-color-scheme", was);
        return out;
      });
      expect(edges.length === 0, `the delimiter's edges: ${edges.join(" | ")}`);
      const scheme = await page.evaluate(() => {
        const was = document.documentElement.getAttribute("data-color-scheme");
        document.documentElement.setAttribute("data-color-scheme", "dark");
        return was;
      });
      await dialog.screenshot({ path: join(shots, "export-delimiter-dark.png") });
      await page.evaluate((was) => document.documentElement.setAttribute("data-color-scheme", was), scheme);
      await dialog.getByRole("switch", { name: "Byte order mark" }).click();
      await format("Excel workbook");
      await dialog.getByRole("heading", { name: "Excel workbook" }).waitFor();
      expect(
        !(await dialog.getByRole("switch", { name: "Byte order mark" }).count()),
        "a workbook shows no byte-order mark",
      );
      await dialog.getByRole("switch", { name: "Header row" }).click();
      await page.screenshot({ path: join(shots, "export-workbook.png") });
      chooseFile(file);
      await dialog.getByRole("button", { name: "Write the file" }).click();
      const written = dialog.getByText(/^Written rows: 2, bytes: [\d,]+$/);
      await written.waitFor();
      expect(!(await inDanger(written)), "a written export is no alarm");
      const rows = spawnSync(
        "/usr/bin/python3",
        [
          "-c",
          "import openpyxl,sys,json; ws = openpyxl.load_workbook(sys.argv[1]).active; print(json.dumps([[c.value for c in r] for r in ws.iter_rows()]))",
          file,
        ],
        { encoding: "utf8" },
      );
      expect(rows.status === 0, `openpyxl: ${rows.stderr}`);
      expect(
        rows.stdout.trim() === '[["1", "item 1"], ["2", "item 2"]]',
        `the workbook's rows, no header: ${rows.stdout}`,
      );
      await close();
      const stored = () => JSON.parse(settingsText() ?? "{}").exportOptions;
      await until(
        () => stored()?.format === "xlsx",
        () => `the choices were not remembered: ${settingsText()}`,
      );
      expect(
        stored().delimiter === ";" && stored().bom === true && stored().header === false,
        `the remembered choices: ${JSON.stringify(stored())}`,
      );
      await w.check();
    });

    await test(names.unchanged, async () => {
      await ready();
      await read("select id, name from export_items where id <= 2 order by id", "item 2");
      const before = settingsText();
      const stamp = before === undefined ? undefined : statSync(settingsFile).mtimeMs;
      await open();
      // A choice changed and changed back is no change.
      await format("JSON");
      await dialog.getByText("This format has no settings").waitFor();
      await format(JSON.parse(before ?? "{}").exportOptions?.format === "xlsx" ? "Excel workbook" : "CSV");
      await close("Cancel");
      await open();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      // Any write the page sent would have reached the program by the time a call made after it is answered.
      expect(qvCall(bin, program.env, "app_info").ok, "the program answers");
      expect(settingsText() === before, "settings.json is as it was");
      if (stamp !== undefined) expect(statSync(settingsFile).mtimeMs === stamp, "settings.json was not written again");
      await w.check();
    });

    await test(names.computed, async () => {
      await ready();
      await read("select 1 + 1 as two, 'x' || 'y' as xy", "xy");
      await open();
      await format("INSERT script");
      const refusal = dialog
        .getByRole("alert")
        .filter({ hasText: "An INSERT script needs one table, and this result draws on none" });
      await refusal.waitFor();
      expect(await dialog.getByRole("button", { name: "Write the file" }).isDisabled(), "the start is disabled");
      expect(await inDanger(refusal), "the refusal is drawn in the danger colour");
      const batch = dialog.getByLabel("Rows per INSERT", { exact: true });
      expect((await batch.getAttribute("type")) === "number", "the rows per INSERT are typed in a number box");
      await page.screenshot({ path: join(shots, "export-insert-refused.png") });
      // Russian texts of the same dialog.
      await close("Cancel");
      await speak(page, bin, program.env, "ru");
      await panel.getByRole("button", { name: "Экспортировать результат", exact: true }).click();
      const ru = page.locator("dialog[open]", { has: page.getByRole("heading", { name: "Экспорт", exact: true }) });
      await ru
        .getByRole("radiogroup", { name: "Формат" })
        .getByRole("radio", { name: "Скрипт INSERT", exact: true })
        .click();
      await ru.getByText("Скрипту INSERT нужна одна таблица, а этот результат ни из какой таблицы не берёт").waitFor();
      await page.screenshot({ path: join(shots, "export-insert-refused-ru.png") });
      await ru.getByRole("button", { name: "Отмена", exact: true }).click();
      await ru.waitFor({ state: "detached" });
      await speak(page, bin, program.env, "en");
      await w.check();
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
