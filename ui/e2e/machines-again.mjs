// Browser flows of a paired machine on two programs of their own, where
// things go wrong: pairing from a device whose vault is locked opens the
// vault before the code is sent, and a machine window goes on reading after
// the host restarted sharing, and opens again when its tab was closed.
import { join } from "node:path";
import { qvCall } from "./work.mjs";

const MASTER = "the device's master password";

export async function machinesAgainFlows({ test, expect, watch, context, bin, shots, startProgram }) {
  const host = startProgram();
  const device = startProgram();
  const ok = (who, cmd, args = {}, window = "main") => {
    const r = qvCall(bin, who.env, cmd, args, window);
    expect(r.ok, `${cmd}: ${r.error}`);
    return r.value;
  };
  const settingsWindow = async (who, name) => {
    ok(who, "open_child_window", { surface: "settings", title: "Settings", page: null }, "main");
    const sw = await context.newPage();
    await sw.goto((await who.stderrMatch(/window settings: (\S+)/))[1]);
    await sw.waitForSelector(".quorvantel-settings");
    await sw.locator(".quorvantel-settings-side nav button", { hasText: new RegExp(`^${name}$`) }).click();
    return sw;
  };
  let hostPage;
  let devicePage;
  let port = "";
  let machine = "";
  try {
    await host.address;
    await device.address;
    const shared = join(host.home, "shared.db");
    ok(host, "test_dialog_answer", { path: shared });
    ok(host, "pick_save_path", { suggested: "database.db", filters: [] });
    ok(host, "create_database", { path: shared });
    const draft = {
      id: null,
      name: "shared",
      kind: "sqlite",
      host: "",
      port: 0,
      database: shared,
      username: "",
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
    ok(host, "save_connection", { draft, secrets: { password: null, keyPassphrase: null, tunnelPassword: null } });

    await test("machines again: pairing from a locked vault opens the vault first and spends the code only then", async () => {
      hostPage = await settingsWindow(host, "This machine");
      const hw = watch(hostPage);
      await hostPage.getByLabel("Port", { exact: true }).fill("0");
      await hostPage.getByRole("button", { name: "Start" }).click();
      const address = await hostPage.locator("[data-fact=address]").textContent();
      port = address.slice(address.lastIndexOf(":") + 1);
      await hostPage.getByRole("button", { name: "Show a code" }).click();
      const code = await hostPage.locator("[data-fact=code]").textContent();

      expect(
        qvCall(bin, device.env, "secret_store_info").value?.kind === "locked",
        "the device's vault is locked: it has none yet",
      );
      devicePage = await settingsWindow(device, "Machines");
      const dw = watch(devicePage);
      await devicePage.getByLabel("Address", { exact: true }).fill(`127.0.0.1:${port}`);
      await devicePage.getByRole("button", { name: "Look" }).click();
      await devicePage.locator("[data-fact=looked]").waitFor();
      await devicePage.getByLabel("Pairing code", { exact: true }).fill(code);
      await devicePage.getByLabel("What to call it", { exact: true }).fill("the host");
      await devicePage.getByRole("button", { name: "The fingerprints match, pair" }).click();
      // The vault is asked for before anything goes to the host.
      const vault = devicePage.locator("form.quorvantel-question[data-question=make-vault]");
      await vault.waitFor();
      expect(
        (await vault.textContent()).includes("The machine's key goes to the vault, which is locked. Open it first"),
        `the question: ${await vault.textContent()}`,
      );
      await devicePage.screenshot({ path: join(shots, "machines-again-vault-first.png"), fullPage: true });
      const before = ok(host, "sharing_state", {}, "settings");
      expect(
        before.code === code && before.devices.length === 0,
        `the host still offers its code and lists nobody: ${JSON.stringify(before)}`,
      );
      expect(ok(device, "list_machines", {}, "settings").length === 0, "the device kept nothing");
      await vault.getByLabel("Master password", { exact: true }).fill(MASTER);
      await vault.getByLabel("The same password again").fill(MASTER);
      await vault.getByRole("button", { name: "Make the vault" }).click();
      // Once the vault is open, the same code pairs.
      await devicePage.locator(".quorvantel-machine-list li", { hasText: "the host" }).waitFor();
      await vault.waitFor({ state: "detached" });
      const after = ok(host, "sharing_state", {}, "settings");
      expect(after.devices.length === 1, `the host lists the device once: ${JSON.stringify(after.devices)}`);
      await hostPage.locator(".quorvantel-machine-list li", { hasText: "A Quorvantel window" }).waitFor();
      machine = ok(device, "list_machines", {}, "settings")[0].id;
      await devicePage.screenshot({ path: join(shots, "machines-again-paired.png"), fullPage: true });
      await hostPage.screenshot({ path: join(shots, "machines-again-host-lists-one.png"), fullPage: true });
      await dw.check();
      await hw.check();
    });

    await test("machines again: a machine window reads on after the host restarts sharing, and opens anew when it cannot be reached", async () => {
      if (!machine) {
        // The flow above did not pair: the device pairs through its commands.
        if (qvCall(bin, device.env, "secret_store_info").value?.kind === "locked")
          ok(device, "unlock_secrets", { master: MASTER, again: MASTER }, "settings");
        const offered = ok(host, "offer_pairing", {}, "settings");
        const fingerprint = ok(device, "look_at_machine", { at: `127.0.0.1:${port}` }, "settings");
        machine = ok(
          device,
          "pair_and_remember",
          { at: `127.0.0.1:${port}`, fingerprint, code: offered.code, name: "the host", called: "laptop" },
          "settings",
        ).id;
        await devicePage.reload();
        await devicePage.locator(".quorvantel-settings-side nav button", { hasText: /^Machines$/ }).click();
      }
      const windowLine = `window machine-${machine}: (\\S+)`;
      const addresses = () => [...device.stderrText().matchAll(new RegExp(windowLine, "g"))].map((m) => m[1]);
      await devicePage
        .locator(".quorvantel-machine-list li", { hasText: "the host" })
        .getByRole("button", { name: "Open" })
        .click();
      await device.stderrMatch(new RegExp(windowLine));
      let mw = await context.newPage();
      let mww = watch(mw);
      await mw.goto(addresses()[0]);
      const root = () =>
        mw
          .locator("[role=treeitem]")
          .filter({ has: mw.locator(".quorvantel-tree-label", { hasText: /^shared$/ }) })
          .first();
      await root().waitFor();
      await root().dblclick();
      await mw.locator(".quorvantel-console-strip", { hasText: "shared" }).waitFor();
      const result = () => mw.locator(".quorvantel-result[data-surface='console-1']");
      // Each statement names its one column differently, so the grid shows which one answered.
      const run = async (sql, column) => {
        await mw.locator(".quorvantel-editor .cm-content").click();
        await mw.keyboard.press("Control+A");
        await mw.keyboard.type(sql);
        await mw.keyboard.press("Escape");
        await mw.keyboard.press("Control+Enter");
        await result()
          .locator("[role=columnheader]", { hasText: column })
          .waitFor()
          .catch(async () => {
            throw new Error(
              `${sql}: ${await result()
                .locator(".quorvantel-status-line")
                .textContent()
                .catch(() => "no status")}`,
            );
          });
        await result().locator("[role=gridcell]", { hasText: /^42$/ }).waitFor();
      };
      await run("select 41 + 1 as answer", "answer");

      // The host stops and starts sharing on the same port: every session it
      // held for the device is gone.
      await hostPage.getByRole("button", { name: "Stop" }).click();
      await hostPage.getByLabel("Port", { exact: true }).fill(port);
      await hostPage.getByRole("button", { name: "Start" }).click();
      await hostPage.locator("[data-fact=address]", { hasText: `:${port}` }).waitFor();
      await run("select 6 * 7 as again", "again");
      expect(
        !(await mw.locator("body").textContent()).includes("not opened by this device"),
        "no refusal of a lost session on screen",
      );
      await mw.screenshot({ path: join(shots, "machines-again-after-restart.png") });
      await mww.check();

      // The window's tab is closed; asked for again, it comes with a fresh address.
      await mw.close();
      await devicePage
        .locator(".quorvantel-machine-list li", { hasText: "the host" })
        .getByRole("button", { name: "Open" })
        .click();
      for (const end = Date.now() + 60000; addresses().length < 2 && Date.now() < end;)
        await devicePage.waitForTimeout(100);
      const [first, second] = addresses();
      expect(
        second !== undefined && second !== first,
        `a fresh address for the standing window: ${addresses().join(" ")}`,
      );
      mw = await context.newPage();
      mww = watch(mw);
      await mw.goto(second);
      await root().waitFor();
      await mw.screenshot({ path: join(shots, "machines-again-reopened.png") });
      await mww.check();
      await mw.close();
    });

    await test("machines again: a device the host forgot is told so in its window, which names the machine and closes what it opened", async () => {
      const windowLine = `window machine-${machine}: (\\S+)`;
      const addresses = () => [...device.stderrText().matchAll(new RegExp(windowLine, "g"))].map((m) => m[1]);
      const before = addresses().length;
      await devicePage
        .locator(".quorvantel-machine-list li", { hasText: "the host" })
        .getByRole("button", { name: "Open" })
        .click();
      for (const end = Date.now() + 60000; addresses().length <= before && Date.now() < end;)
        await devicePage.waitForTimeout(100);
      const mw = await context.newPage();
      const mww = watch(mw);
      await mw.goto(addresses().at(-1));
      const root = mw
        .locator("[role=treeitem]")
        .filter({ has: mw.locator(".quorvantel-tree-label", { hasText: /^shared$/ }) })
        .first();
      await root.dblclick();
      await mw.locator(".quorvantel-console-strip", { hasText: "shared" }).waitFor();
      // The window names the machine it reads.
      await mw.locator(".quorvantel-machine-chip", { hasText: "Reading the host" }).waitFor();
      // The host's owner forgets the device.
      const device0 = ok(host, "sharing_state", {}, "settings").devices[0];
      ok(host, "forget_device", { device: device0.id }, "settings");
      // The next thing the window asks meets the refusal: it says what happened and closes what it had open.
      await mw.locator(".quorvantel-editor .cm-content").click();
      await mw.keyboard.press("Control+A");
      await mw.keyboard.type("select 1");
      await mw.keyboard.press("Escape");
      await mw.keyboard.press("Control+Enter");
      const said = mw.locator("[data-note=machine-forgot]");
      await said.waitFor();
      expect(
        (await said.textContent()).startsWith("the host no longer knows this device"),
        `the window says: ${await said.textContent()}`,
      );
      await root.filter({ has: mw.locator(".quorvantel-tree-detail", { hasText: "Not connected" }) }).waitFor();
      expect(!(await mw.locator("body").textContent()).includes("refused with 401"), "the bare refusal is on screen");
      await mw.screenshot({ path: join(shots, "machines-again-forgotten.png") });
      await mww.check();
      await mw.close();
      // The greeting is the reading windows' and the list of machines the
      // settings window's: each is refused to the other group.
      for (const [window, cmd, args] of [
        ["settings", "greet_machine", { machine }],
        ["main", "list_machines", {}],
      ]) {
        const r = qvCall(bin, device.env, cmd, args, window);
        expect(!r.ok && r.error.includes(`Command ${cmd} not allowed by ACL`), `${window} ${cmd}: ${r.error}`);
      }
    });
  } finally {
    await devicePage?.close();
    await hostPage?.close();
    host.stop();
    device.stop();
  }
}
