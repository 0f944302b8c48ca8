// Browser flows of small faults a person meets, at 800×600, 1024×640 and
// 1280×800, at 100 % and 150 % type, in English and Russian: the first run's
// buttons stand in sight before anything is scrolled, the kind marks of the
// connection and broker forms stand on their names' middle, and a refused
// menu row's reason stays inside the window. Then, on a PostgreSQL cluster,
// in Russian: the program's own words read in Russian (a password the server
// wants and was not given, the vault's refusal of a wrong master password,
// the first project's name nobody chose, kept as stored when the person
// renames it to what it shows).
import { join } from "node:path";
import { appearance } from "./reach.mjs";
import { callingOk, connectionDraft as draft, qvCall, startCluster } from "./work.mjs";

const SIZES = [
  [800, 600],
  [1024, 640],
  [1280, 800],
];
const LANGS = ["en", "ru"];
const SCALES = [100, 150];

/** Run in the page: the first run's buttons that are not wholly in the window, or not what a click at their centre finds. */
function firstRunButtonsHidden() {
  const buttons = [...document.querySelectorAll(".quorvantel-first-run .quorvantel-question-actions button")];
  if (buttons.length === 0) return ["no button on the first-run page"];
  return buttons.flatMap((b) => {
    const r = b.getBoundingClientRect();
    const inside = r.top >= -0.5 && r.left >= -0.5 && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5;
    const hit = inside && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return inside && hit && b.contains(hit)
      ? []
      : [`«${b.textContent}» at ${Math.round(r.top)}–${Math.round(r.bottom)} of ${innerHeight}`];
  });
}

/** Run in a form's page: the kind choices whose mark's middle stands off its name's middle. */
function marksOffTheirNames() {
  return [...document.querySelectorAll(".quorvantel-segmented.is-cards > [role=radio]")].flatMap((b) => {
    const mark = b.querySelector(".quorvantel-kind")?.getBoundingClientRect();
    const words = [...b.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (!mark || !words) return [`«${b.textContent}» has no mark or no name`];
    const range = document.createRange();
    range.selectNodeContents(words);
    const name = range.getBoundingClientRect();
    const off = (mark.top + mark.bottom) / 2 - (name.top + name.bottom) / 2;
    return Math.abs(off) > 1.5
      ? [`«${b.textContent}»: the mark stands ${off.toFixed(1)} px off its name's middle`]
      : [];
  });
}

export async function meetsFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  await layout({ test, expect, watch, context, bin, shots, startProgram });
  await words({ test, expect, watch, context, bin, repo, shots, startProgram });
}

async function layout({ test, expect, watch, context, bin, shots, startProgram }) {
  await test("meets: at every size, type and language the first run's buttons stand in sight, the forms' kind marks on their names' middle, and a refused menu row's reason inside the window", async () => {
    const program = startProgram();
    const env = program.env;
    const page = await context.newPage();
    const pw = watch(page);
    const forms = [];
    try {
      await page.goto(await program.address);
      await page.getByRole("menubar").waitFor();
      // A fresh home: the vault's question stands under the dock, as at a real first run.
      await page.locator(".quorvantel-first-run").waitFor();
      for (const surface of ["connections", "brokers"]) {
        expect(qvCall(bin, env, "open_child_window", { surface, title: surface, page: null }).ok, surface);
        const address = (await program.stderrMatch(new RegExp(`window ${surface}: (\\S+)`)))[1];
        const form = await context.newPage();
        forms.push([surface, form, watch(form)]);
        await form.goto(address);
        await form.locator(".quorvantel-segmented.is-cards [role=radio]").first().waitFor();
      }
      // Opened from here, each window's address is printed in a note the person closes.
      const printed = page.locator("[data-note=window-printed]");
      while (await printed.count()) {
        await printed.first().getByRole("button").click();
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      }
      const wrong = [];
      for (const [width, height] of SIZES)
        for (const language of LANGS)
          for (const scale of SCALES) {
            const where = `${width}×${height}, ${language} ${scale} %`;
            await page.setViewportSize({ width, height });
            await appearance(bin, env, page, language, scale);
            wrong.push(...(await page.evaluate(firstRunButtonsHidden)).map((p) => `${where}, first run: ${p}`));
            if (width === 800 && scale === 150)
              await page.screenshot({ path: join(shots, `meets-first-run-${language}.png`) });
            // The open project's row of the project picker is refused, its reason beside it.
            await page.locator(".quorvantel-project-picker").click();
            const row = page.locator(".quorvantel-menu [role=menuitem][aria-disabled=true]").first();
            await row.hover();
            const tip = page.locator("[role=tooltip]").filter({ hasText: /\S/ }).first();
            await tip.waitFor();
            const box = await tip.evaluate((el) => {
              const r = el.getBoundingClientRect();
              return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: innerWidth, h: innerHeight };
            });
            if (box.left < -0.5 || box.top < -0.5 || box.right > box.w + 0.5 || box.bottom > box.h + 0.5)
              wrong.push(
                `${where}: the open project's reason spans ${Math.round(box.left)}–${Math.round(box.right)} in ${box.w}`,
              );
            if (width === 800 && scale === 150)
              await page.screenshot({ path: join(shots, `meets-project-reason-${language}.png`) });
            await page.keyboard.press("Escape");
            for (const [surface, form] of forms) {
              await form.setViewportSize({ width: Math.min(width, 760), height: Math.min(height, 620) });
              await form.waitForFunction(
                ([l, f]) =>
                  document.documentElement.lang === l &&
                  JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === f,
                [language, scale],
              );
              wrong.push(...(await form.evaluate(marksOffTheirNames)).map((p) => `${where}, ${surface}: ${p}`));
              if (width === 800 && scale === 150 && language === "ru")
                await form.screenshot({ path: join(shots, `meets-kinds-${surface}.png`) });
            }
          }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
      for (const [, , fw] of forms) await fw.check();
    } finally {
      for (const [, form] of forms) await form.close();
      await page.close();
      program.stop();
    }
  });
}

async function words({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  await test("meets: in Russian the program's own words read in Russian: a password the server wants, the vault's refusal, the first project's name", async () => {
    const program = startProgram();
    const cluster = startCluster(repo);
    const f = cluster.facts;
    const env = program.env;
    const ok = callingOk(bin, env, expect);
    const MASTER = "a master password for the words";
    const page = await context.newPage();
    const pw = watch(page);
    let form;
    try {
      await page.goto(await program.address);
      await page.getByRole("menubar").waitFor();
      ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
      ok("save_connection", {
        draft: draft({
          name: "Лавка",
          host: f.PGT_HOST,
          port: Number(f.PGT_PORT),
          database: f.PGT_DATABASE,
          username: f.PGT_USER,
        }),
        secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
      });
      await appearance(bin, env, page, "ru", 100);
      const wrong = [];

      // The first project, named by nobody, in the page's language; renamed to
      // what it shows, it keeps the name it has in the store.
      const picker = page.locator(".quorvantel-project-picker");
      await picker.filter({ hasText: "Основной" }).waitFor();
      await picker.click();
      const menu = page.getByRole("menu", { name: "Проекты" });
      const rows = await menu.locator("[role=menuitem] .quorvantel-menu-label").allTextContents();
      if (!rows.includes("Основной")) wrong.push(`the project picker lists ${rows.join(" | ")}`);
      await menu.getByRole("menuitem").last().click();
      const dialog = page.locator("dialog.quorvantel-projects[open]");
      await dialog.locator(".quorvantel-project-name", { hasText: "Основной" }).waitFor();
      await dialog.getByRole("button", { name: "Переименовать" }).first().click();
      const name = dialog.getByLabel("Название", { exact: true }).first();
      if ((await name.inputValue()) !== "Основной") wrong.push(`the rename box holds ${await name.inputValue()}`);
      await name.press("Enter");
      await dialog.locator(".quorvantel-project-name", { hasText: "Основной" }).waitFor();
      const stored = ok("list_projects").find((p) => p.id === "default")?.name;
      if (stored !== "Default") wrong.push(`renamed to what it showed, the project is stored as ${stored}`);
      await page.screenshot({ path: join(shots, "meets-default-project-ru.png") });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });

      // The vault's refusal of a wrong master password, in the Russian sentence.
      ok("lock_secrets", {}, "settings");
      const unlock = page.locator("form.quorvantel-question[data-question=unlock]");
      await unlock.waitFor();
      await unlock.getByLabel("Главный пароль", { exact: true }).fill("not the master password");
      await unlock.getByRole("button", { name: "Открыть", exact: true }).click();
      const refused = "Секреты не открыты: неверный главный пароль, или файл секретов повреждён";
      await unlock
        .getByText(refused, { exact: true })
        .waitFor()
        .catch(async () => wrong.push(`the unlock panel says ${await unlock.textContent()}`));
      await page.screenshot({ path: join(shots, "meets-vault-refused-ru.png") });
      ok("unlock_secrets", { master: MASTER }, "settings");

      // A test of the form with no password, against a server that wants one.
      ok("open_child_window", { surface: "connections", title: "connections", page: null });
      form = await context.newPage();
      const fw = watch(form);
      await form.goto((await program.stderrMatch(/window connections: (\S+)/))[1]);
      await form.locator(".quorvantel-conn-list").getByText("Лавка", { exact: true }).click();
      await form.getByRole("button", { name: "Проверить подключение", exact: true }).click();
      const said = "Сервер не принял вход без пароля: неверная настройка: пароля нет";
      await form
        .locator(".quorvantel-conn-form [role=status]", { hasText: said })
        .waitFor()
        .catch(async () =>
          wrong.push(
            `the test says ${(await form.locator(".quorvantel-conn-form [role=status]").allTextContents()).join(" | ")}`,
          ),
        );
      await form.screenshot({ path: join(shots, "meets-password-missing-ru.png") });
      expect(wrong.length === 0, wrong.join("\n"));
      await fw.check();
      await pw.check();
    } finally {
      await form?.close();
      await page.close();
      program.stop();
      cluster.stop();
    }
  });
}
