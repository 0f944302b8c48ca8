// Browser flows of paired machines on two programs of their own: the host
// starts sharing and shows a code; the device looks, compares the
// fingerprint, pairs and reads the host; a browser at the door page pairs
// and boots the workspace; names are drawn as the text they are; a host's
// connection whose password it does not hold says where the password belongs.
import { join } from "node:path";
import { connectionDraft, qvCall, startCluster } from "./work.mjs";

function sqliteDraft(name, path, production) {
  return {
    id: null,
    name,
    kind: "sqlite",
    host: "",
    port: 0,
    database: path,
    username: "",
    production,
    access: "readWrite",
    colour: "",
    shareOneConnection: false,
    projectId: "default",
    noHistory: false,
    tunnel: null,
    hostKey: null,
    tls: { mode: "off" },
  };
}

export async function machinesFlows({ test, expect, watch, browser, context, bin, repo, shots, startProgram }) {
  const host = startProgram();
  let cluster;
  const device = startProgram();
  const ok = (who, cmd, args = {}, window = "main") => {
    const r = qvCall(bin, who.env, cmd, args, window);
    expect(r.ok, `${cmd}: ${r.error}`);
    return r.value;
  };
  // A settings window of one program on one page; the main window it was
  // opened from stays open when asked for (its launch address serves once).
  let hostMain;
  const settingsWindow = async (who, page, keepMain = false) => {
    const main = await context.newPage();
    await main.goto(await who.address);
    await main.waitForSelector(".quorvantel-row.is-status");
    ok(who, "open_child_window", { surface: "settings", title: "Settings", page: null });
    const address = (await who.stderrMatch(/window settings: (\S+)/))[1];
    const sw = await context.newPage();
    await sw.goto(address);
    await sw.waitForSelector(".quorvantel-settings");
    await sw
      .locator(".quorvantel-settings-side nav button", {
        hasText: page === "machines" ? /^Machines$/ : /^This machine$/,
      })
      .click();
    await sw.waitForSelector(`.quorvantel-machine-page[data-page=${page}]`);
    if (keepMain) hostMain = main;
    else await main.close();
    return sw;
  };
  let port = "";
  let hostPage;
  let hostWatch;
  try {
    await host.address;
    await device.address;
    // The device keeps each machine's token in its vault: a file vault, made here.
    ok(device, "unlock_secrets", { master: "a long master password", again: "a long master password" }, "settings");
    await test("the host shares, the device looks, compares and pairs, and reads read-only", async () => {
      const shared = join(host.home, "shared.db");
      const prod = join(host.home, "prod.db");
      for (const [name, path, production] of [
        ["shared", shared, false],
        ["production", prod, true],
      ]) {
        ok(host, "test_dialog_answer", { path });
        ok(host, "pick_save_path", { suggested: "database.db", filters: [] });
        ok(host, "create_database", { path });
        ok(host, "save_connection", {
          draft: sqliteDraft(name, path, production),
          secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
        });
      }
      // A PostgreSQL connection of the host's whose password its vault does not hold.
      ok(
        host,
        "unlock_secrets",
        { master: "the host's master password", again: "the host's master password" },
        "settings",
      );
      cluster = startCluster(repo);
      const f = cluster.facts;
      ok(host, "save_connection", {
        draft: connectionDraft({
          name: "guarded",
          host: f.PGT_HOST,
          port: Number(f.PGT_PORT),
          database: f.PGT_DATABASE,
          username: f.PGT_USER,
        }),
        secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
      });
      hostPage = await settingsWindow(host, "sharing", true);
      hostWatch = watch(hostPage);
      await hostPage.getByLabel("Port", { exact: true }).fill("0");
      await hostPage.getByRole("button", { name: "Start" }).click();
      const address = await hostPage.locator("[data-fact=address]").textContent();
      port = address.slice(address.lastIndexOf(":") + 1);
      const fingerprint = await hostPage.locator("[data-fact=fingerprint]").textContent();
      expect(fingerprint.length === 95, `fingerprint: ${fingerprint}`);
      await hostPage.getByRole("button", { name: "Show a code" }).click();
      const code = await hostPage.locator("[data-fact=code]").textContent();
      expect(/^\d{6}$/.test(code), `code: ${code}`);
      await hostPage.screenshot({ path: join(shots, "machines-host-sharing.png"), fullPage: true });

      const dp = await settingsWindow(device, "machines");
      const dw = watch(dp);
      await dp.getByLabel("Address", { exact: true }).fill(`127.0.0.1:${port}`);
      await dp.getByRole("button", { name: "Look" }).click();
      const looked = await dp.locator("[data-fact=looked]").textContent();
      expect(looked === fingerprint, `the device sees the host's fingerprint: ${looked}`);
      await dp.getByLabel("Pairing code", { exact: true }).fill(code);
      await dp.getByLabel("What to call it", { exact: true }).fill("the host");
      await dp.screenshot({ path: join(shots, "machines-device-compare.png"), fullPage: true });
      await dp.getByRole("button", { name: "The fingerprints match, pair" }).click();
      await dp.locator(".quorvantel-machine-list li", { hasText: "the host" }).waitFor();
      await dp.screenshot({ path: join(shots, "machines-device-paired.png"), fullPage: true });
      const machine = ok(device, "list_machines", {}, "settings")[0].id;

      // Open brings the machine window: the host's connections without the
      // production one, read through the device, and read-only.
      await dp
        .locator(".quorvantel-machine-list li", { hasText: "the host" })
        .getByRole("button", { name: "Open" })
        .click();
      const mw = await context.newPage();
      await mw.goto((await device.stderrMatch(new RegExp(`window machine-${machine}: (\\S+)`)))[1]);
      const mww = watch(mw);
      const treeRow = (label) =>
        mw
          .locator("[role=treeitem]")
          .filter({ has: mw.locator(".quorvantel-tree-label", { hasText: new RegExp(`^${label}$`) }) })
          .first();
      await treeRow("shared").waitFor();
      const roots = await mw.locator("[role=treeitem] .quorvantel-tree-label").allTextContents();
      expect(!roots.includes("production"), `the machine window lists: ${roots}`);
      await treeRow("shared").dblclick();
      await mw.locator(".quorvantel-console-strip", { hasText: "shared" }).waitFor();
      const run = async (sql) => {
        await mw.locator(".quorvantel-editor .cm-content").click();
        await mw.keyboard.press("Control+A");
        await mw.keyboard.type(sql);
        // The editor's suggestions open on a timer of their own after the
        // last key; a longer timer set after it finds them open and closes them.
        await mw.evaluate(() => new Promise((r) => setTimeout(r, 300)));
        await mw.keyboard.press("Escape");
        await mw.keyboard.press("Control+Enter");
      };
      const result = mw.locator(".quorvantel-result[data-surface='console-1']");
      await run("select 1 as one");
      await result.locator("[role=gridcell]", { hasText: /^1$/ }).waitFor();
      await mw.screenshot({ path: join(shots, "machines-window-select.png") });
      // A statement larger than the machine reads in one request (256 KiB,
      // where the program itself reads 16 MiB) is refused here by its size
      // and sent nowhere; the next run goes on as before.
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(mw.url()).origin });
      await mw.evaluate(() => navigator.clipboard.writeText(`select '${"x".repeat(300000)}' as big`));
      await mw.locator(".quorvantel-editor .cm-content").click();
      await mw.keyboard.press("Control+A");
      await mw.keyboard.press("Control+V");
      await mw.keyboard.press("Control+Enter");
      await result
        .locator(".quorvantel-status-line", {
          hasText:
            /^Not sent: this statement is too large to send to the machine this window reads \(the request that carries it is 29\d KiB, and that machine reads at most 256 KiB in one request\)\. Split it into smaller statements\.$/,
        })
        .waitFor()
        .catch(async (e) => {
          await result.getByText("This application did not send the statement, and the reason is above.").waitFor();
          await mw.screenshot({ path: join(shots, "machines-window-too-large.png") });
          throw new Error(e.message + "\n" + (await result.innerText()));
        });
      await mw.screenshot({ path: join(shots, "machines-window-too-large.png") });
      await run("delete from sqlite_master");
      await result.locator(".quorvantel-status-line", { hasText: /read-only/ }).waitFor();
      await mw.screenshot({ path: join(shots, "machines-window-refused.png") });
      // The host words its own failures, names out of its database among
      // them: one that holds a right-to-left override is drawn here in the
      // order it came, the override written out, not obeyed.
      await run('select * from "nowhere \u202eelbat"');
      const failed = result.locator(".quorvantel-status-line", { hasText: "elbat" });
      await failed.waitFor();
      await mw.screenshot({ path: join(shots, "machines-window-failure-override.png") });
      const said = await failed.textContent();
      expect(
        !/[\u202a-\u202e\u2066-\u2069]/.test(said) && said.includes("\\u202e"),
        `the host's failure shows the override written out: ${JSON.stringify(said)}`,
      );
      // The host holds no password for this one: the window says where it
      // belongs, offers no box to type it into, and Cancel says why nothing opened.
      await treeRow("guarded").dblclick();
      const remote = mw.locator("[data-question=password-remote]");
      await remote
        .getByText(
          "guarded wants a password, and the machine it is on has none stored for it. A password typed here would not be sent to it: connect to it once at that machine and keep the password there.",
        )
        .waitFor();
      expect(
        (await mw.locator("input[type=password]").count()) === 0,
        "no password box is drawn for the host's server",
      );
      await mw.screenshot({ path: join(shots, "machines-window-password.png") });
      await remote.getByRole("button", { name: "Cancel" }).click();
      await mw
        .locator(".quorvantel-banner", { hasText: "The connection was not opened: no password was given." })
        .waitFor();
      await mww.check();
      const ask = (cmd, args) =>
        qvCall(bin, device.env, "ask_paired_machine", { machine, cmd, args: JSON.stringify(args) });
      await hostPage.locator(".quorvantel-machine-list li", { hasText: "reading shared" }).waitFor();
      await hostPage.screenshot({ path: join(shots, "machines-host-reading.png"), fullPage: true });
      // The host's main window asks who reads it as it opens, and its footer says so.
      await hostMain.reload();
      const readers = hostMain.locator(".quorvantel-row.is-status").getByText("Readers: 1", { exact: true });
      await readers.waitFor();
      const tip = await readers.getAttribute("title");
      expect(tip === "A Quorvantel window: shared", `the readers' tooltip: ${tip}`);
      await hostMain.screenshot({ path: join(shots, "machines-host-readers.png") });

      // A statement the device sends with a right-to-left override in it is
      // shown in the host's history in the order it was sent, the override
      // written out, not obeyed: what the person reads there is what ran.
      const listed = ask("list_connections", null);
      expect(listed.ok, `list_connections: ${listed.error}`);
      const sharedId = JSON.parse(listed.value).find((c) => c.name === "shared").id;
      const opened = ask("open_session", [sharedId]);
      expect(opened.ok, `open_session: ${opened.error}`);
      const sid = JSON.parse(opened.value).id;
      const begun = ask("begin_query", [sid]);
      expect(begun.ok, `begin_query: ${begun.error}`);
      const spoof = "select 1 as one -- \u202e; elbat pord";
      const readSpoof = ask("read_rows", [sid, JSON.parse(begun.value), spoof, { offset: 0 }]);
      expect(readSpoof.ok, `read_rows: ${readSpoof.error}`);
      const hm = hostMain;
      await hm.getByRole("button", { name: "Show or hide History" }).click();
      const spoofRow = hm.locator(".quorvantel-history-text", { hasText: "elbat pord" }).first();
      await spoofRow.waitFor();
      await hm.screenshot({ path: join(shots, "machines-host-history-override.png") });
      const shown = await spoofRow.textContent();
      expect(
        !/[\u202a-\u202e\u2066-\u2069]/.test(shown) && shown.includes("\\u202e"),
        `the history line shows the override written out: ${JSON.stringify(shown)}`,
      );
      await hm.close();
      hostMain = undefined;

      // Forgotten on the host, the device's next request is refused.
      await hostPage
        .locator(".quorvantel-machine-list li", { hasText: "A Quorvantel window" })
        .getByRole("button", { name: "Forget" })
        .click();
      await hostPage.getByText("No device has been paired with this machine.").waitFor();
      const after = ask("list_sessions", []);
      expect(
        !after.ok && after.error.includes("the other machine refused with 401 Unauthorized"),
        `after forgetting: ${after.error}`,
      );
      await dw.check();
      await dp.close();
      await hostWatch.check();
    });

    if (!port) return;
    await test("a browser at the door pairs with the code on the screen and boots the workspace; names stay text", async () => {
      const door = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 420, height: 760 } });
      try {
        await door.addInitScript(() => {
          window.__qvViolations = [];
          document.addEventListener("securitypolicyviolation", (e) =>
            window.__qvViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
          );
        });
        const bp = await door.newPage();
        // The wrong code below is refused with 403, which the browser itself
        // notes on its console; every other console error still fails the flow.
        const problems = [];
        bp.on("console", (m) => m.type() === "error" && !/status of 403/.test(m.text()) && problems.push(m.text()));
        bp.on("pageerror", (e) => problems.push(e.message));
        const bw = {
          async check() {
            const csp = await bp.evaluate(() => window.__qvViolations ?? []).catch(() => []);
            expect(problems.length === 0 && csp.length === 0, [...problems, ...csp].join("\n"));
          },
        };
        await bp.goto(`https://127.0.0.1:${port}/`);
        await bp.locator(".quorvantel-door-title").waitFor();
        await hostPage.getByRole("button", { name: "Show a code" }).click();
        const code = await hostPage.locator("[data-fact=code]").textContent();
        const wrong = code === "000000" ? "111111" : "000000";
        await bp.getByLabel("Pairing code").fill(wrong);
        await bp.getByLabel("What to call this browser").fill("<b>x</b>\u202eyek");
        await bp.getByRole("button", { name: "Let this browser in" }).click();
        await bp.getByText("That is not the code on that machine's screen.").waitFor();
        // The refusal wears the scheme's danger text, readable on either canvas.
        const tone = await bp.evaluate(() => {
          const probe = document.createElement("span");
          probe.style.color = "var(--colors-danger-text)";
          document.body.append(probe);
          const role = getComputedStyle(probe).color;
          probe.remove();
          return { role, shown: getComputedStyle(document.querySelector(".quorvantel-door-refused")).color };
        });
        expect(tone.shown === tone.role, `the refusal's colour: ${JSON.stringify(tone)}`);
        await bp.screenshot({ path: join(shots, "machines-door-wrong-code.png"), fullPage: true });
        await bp.getByLabel("Pairing code").fill(`  ${code}  `);
        await bp.getByRole("button", { name: "Let this browser in" }).click();
        await bp.waitForSelector(".quorvantel-frame", { timeout: 60000 });
        await bp.screenshot({ path: join(shots, "machines-door-workspace.png") });
        const row = hostPage.locator(".quorvantel-machine-list li .quorvantel-machine-name", { hasText: "<b>x</b>" });
        await row.waitFor();
        // Markup stays text, and an override is written out, not obeyed.
        const drawn = await row.textContent();
        expect(drawn === "<b>x</b>\\u202eyek", `the device's name is drawn as the characters it is: ${drawn}`);
        expect(
          (await hostPage.locator(".quorvantel-machine-list b").count()) === 0,
          "no element made of a device's name",
        );
        await hostPage.screenshot({ path: join(shots, "machines-host-door-device.png"), fullPage: true });
        // The owner is told how the code ended and where the wrong one came
        // from, in either language.
        const offer = hostPage.locator("[data-fact=offer]");
        await offer
          .filter({ hasText: "The last code paired a device. Wrong codes came from 127.0.0.1 (1)." })
          .waitFor();
        const settings = ok(host, "get_settings", {}, "settings");
        ok(host, "save_settings", { settings: { ...settings, language: "ru" } }, "settings");
        await offer
          .filter({ hasText: "По последнему коду сопряжено устройство. Неверные коды приходили с 127.0.0.1 (1)." })
          .waitFor();
        await hostPage.screenshot({ path: join(shots, "machines-host-offer-ended-ru.png"), fullPage: true });
        ok(host, "save_settings", { settings }, "settings");
        await offer.filter({ hasText: "The last code paired a device." }).waitFor();
        await bw.check();
        await hostWatch.check();
      } finally {
        await door.close();
      }
    });
  } finally {
    cluster?.stop();
    host.stop();
    device.stop();
  }
}
