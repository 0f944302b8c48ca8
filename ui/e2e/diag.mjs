// Browser flows of the installation's pages on programs of their own: the
// consent question asked once, the About page and the main window's offer
// against an HTTPS update site made for the test (its CA trusted through
// QUORVANTEL_TEST_CA_FILE, its package signed by Debian's minisign), the
// crash groups of the diagnostics zone, and the problem-report strip when
// the desktop names no mail program (fake xdg-mime and xdg-open first on PATH).
import { spawnSync } from "node:child_process";
import { createServer as createHttp } from "node:http";
import { createServer as createHttps } from "node:https";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { qvCall } from "./work.mjs";

const listen = (server) => new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server.address().port)));
const run = (cmd, args, cwd) => {
  const r = spawnSync(cmd, args, { cwd, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
};

/** A CA and a certificate for localhost signed by it, made with openssl. */
function makeCerts(dir) {
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  run(
    "openssl",
    ["req", "-x509", ...ec, "-days", "30", "-subj", "/CN=qv ui test ca", "-keyout", "ca.key", "-out", "ca.crt"],
    dir,
  );
  run("openssl", ["req", ...ec, "-subj", "/CN=localhost", "-keyout", "server.key", "-out", "server.csr"], dir);
  writeFileSync(join(dir, "server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  run(
    "openssl",
    [
      "x509",
      "-req",
      "-in",
      "server.csr",
      "-CA",
      "ca.crt",
      "-CAkey",
      "ca.key",
      "-CAcreateserial",
      "-days",
      "30",
      "-extfile",
      "server.ext",
      "-out",
      "server.crt",
    ],
    dir,
  );
  return {
    ca: join(dir, "ca.crt"),
    key: readFileSync(join(dir, "server.key")),
    cert: readFileSync(join(dir, "server.crt")),
  };
}

/** A minisign key without a password and a package signed with it for 0.2.0. */
function signedPackage(dir) {
  run("minisign", ["-G", "-W", "-p", "k.pub", "-s", "k.key"], dir);
  writeFileSync(join(dir, "package.tar.gz"), "not installed by these flows");
  run(
    "minisign",
    ["-S", "-s", "k.key", "-m", "package.tar.gz", "-t", "timestamp:1\tversion:0.2.0", "-x", "package.minisig"],
    dir,
  );
  return {
    pubkey: readFileSync(join(dir, "k.pub")).toString("base64"),
    signature: readFileSync(join(dir, "package.minisig")).toString("base64"),
    bytes: readFileSync(join(dir, "package.tar.gz")),
  };
}

export async function diagFlows({ test, expect, watch, context, bin, shots, startProgram, tmp }) {
  // ---- consent, on a build with a usage key ----------------------------------------------------------
  const usage = [];
  const usageServer = createHttp((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => (usage.push(body), res.writeHead(200).end()));
  });
  const usagePort = await listen(usageServer);
  const counted = startProgram(["--headless"], {
    QUORVANTEL_TEST_USAGE_KEY: "A-EU-1234567890",
    QUORVANTEL_TEST_USAGE_URL: `http://127.0.0.1:${usagePort}/api/v0/events`,
  });
  try {
    await test("diag: the consent question opens once, and Send nothing writes false for both", async () => {
      const page = await context.newPage();
      const w = watch(page);
      await page.goto(await counted.address);
      const dialog = page.getByRole("dialog", { name: "Help make Quorvantel better?" });
      await page.locator("dialog[open]", { hasText: "Help make Quorvantel better?" }).waitFor();
      expect(await page.getByText("Send usage counts", { exact: true }).isVisible(), "the usage box is offered");
      expect(
        !(await page.getByText("Send crash reports", { exact: true }).count()),
        "no crash box in a build without a crash address",
      );
      expect(
        (await page.evaluate(() => document.activeElement?.textContent)) === "Send nothing",
        "Send nothing takes the caret",
      );
      await page.screenshot({ path: join(shots, "diag-1-consent.png") });
      await page.getByRole("button", { name: "Send nothing", exact: true }).click();
      await page
        .locator("dialog[open]", { hasText: "Help make Quorvantel better?" })
        .waitFor({ state: "detached" })
        .catch(() => {});
      const settings = () => qvCall(bin, counted.env, "get_settings").value;
      for (let i = 0; i < 200 && settings()?.usageCounts !== false; i++) await page.waitForTimeout(50);
      const s = settings();
      expect(
        s.crashReports === false && s.usageCounts === false,
        `settings after Send nothing: ${JSON.stringify([s.crashReports, s.usageCounts])}`,
      );
      const file = JSON.parse(readFileSync(join(counted.env.XDG_CONFIG_HOME, "quorvantel", "settings.json"), "utf8"));
      expect(file.crashReports === false && file.usageCounts === false, "settings.json holds both answers");
      // Asked again at the next start of the page, it does not return.
      await page.reload();
      await page.waitForSelector(".quorvantel-row.is-status");
      await page.evaluate(() => new Promise((ok) => setTimeout(ok, 0)));
      expect(!(await dialog.count()) || !(await dialog.isVisible()), "the question does not return");
      expect(!usage.some((b) => b.includes("app_started")), "nothing was sent");
      await w.check();
      await page.close();
    });
  } finally {
    counted.stop();
    usageServer.close();
  }

  // ---- updates, crashes and problem reports ----------------------------------------------------------
  const certDir = join(tmp, "certs");
  mkdirSync(certDir, { recursive: true });
  const certs = makeCerts(certDir);
  const pkg = signedPackage(certDir);
  let sitePort = 0;
  const site = createHttps({ key: certs.key, cert: certs.cert }, (req, res) => {
    if (req.url === "/latest.json") {
      const manifest = {
        version: "0.2.0",
        notes: "## Faster grids\nResults **stream** sooner\n\n`select` runs stop at once",
        pub_date: "2026-12-01T00:00:00Z",
        platforms: {
          [`linux-${process.arch === "x64" ? "x86_64" : process.arch === "arm64" ? "aarch64" : process.arch}`]: {
            url: `https://localhost:${sitePort}/package.tar.gz`,
            signature: pkg.signature,
          },
        },
      };
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(manifest));
    } else res.writeHead(200).end(pkg.bytes);
  });
  sitePort = await listen(site);
  const fakeBin = join(tmp, "fake-bin");
  const opened = join(tmp, "opened.txt");
  mkdirSync(fakeBin, { recursive: true });
  writeFileSync(join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  writeFileSync(join(fakeBin, "xdg-mime"), "#!/bin/sh\nexit 0\n");
  chmodSync(join(fakeBin, "xdg-open"), 0o755);
  chmodSync(join(fakeBin, "xdg-mime"), 0o755);
  const program = startProgram(["--headless"], {
    PATH: `${fakeBin}:${process.env.PATH}`,
    QUORVANTEL_TEST_UPDATE_ADDRESS: `https://localhost:${sitePort}/latest.json`,
    QUORVANTEL_TEST_UPDATE_PUBKEY: pkg.pubkey,
    QUORVANTEL_TEST_CA_FILE: certs.ca,
  });
  try {
    const main = await context.newPage();
    const mw = watch(main);
    await main.goto(await program.address);
    await main.waitForSelector(".quorvantel-row.is-status");

    await test("diag: the quiet check offers the release in the main window", async () => {
      // The main window asks 10 seconds after it started; this runs first,
      // since a check from the About page holds the quiet one off for a day.
      const dialog = main.locator("dialog[open]", { hasText: "Quorvantel 0.2.0 is available" });
      await dialog.waitFor({ timeout: 60_000 });
      expect((await main.evaluate(() => document.activeElement?.textContent)) === "Later", "Later takes the caret");
      await main.screenshot({ path: join(shots, "diag-3-update-offer.png") });
      await dialog.getByRole("button", { name: "Later", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await mw.check();
    });

    await test("diag: the About page offers the newer release with its notes", async () => {
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "settings", title: "Settings", page: "about" }).ok,
        "the settings window opens",
      );
      const address = (await program.stderrMatch(/window settings: (\S+)/))[1];
      const sw = await context.newPage();
      const sww = watch(sw);
      await sw.goto(address);
      await sw.locator(".quorvantel-settings-panel h2", { hasText: "About" }).waitFor();
      await sw.getByText("About Quorvantel", { exact: true }).waitFor();
      await sw
        .getByRole("switch", { name: "Check for updates automatically" })
        .waitFor()
        .catch(async () => {
          await sw.getByText("Check for updates automatically").waitFor();
        });
      await sw.getByRole("button", { name: "Check now", exact: true }).click();
      const card = sw.locator(".quorvantel-update-card");
      await card.getByText("Quorvantel 0.2.0 is available", { exact: true }).waitFor();
      const notes = await card.locator(".quorvantel-update-notes p").allTextContents();
      expect(
        notes.join("|") === "Faster grids|Results stream sooner|select runs stop at once",
        `notes: ${notes.join("|")}`,
      );
      expect(!notes.some((l) => l.includes("##") || l.includes("**")), "no mark-up in the notes");
      await sw.screenshot({ path: join(shots, "diag-2-about-offer.png"), fullPage: true });
      await card.getByRole("button", { name: "Later", exact: true }).click();
      await card.waitFor({ state: "detached" });
      await sww.check();
      await sw.close();
    });

    await test("diag: the zone groups crashes, the bell's popover names them and closes on Escape or a press elsewhere, and Forget these empties it", async () => {
      const logs = join(program.env.XDG_STATE_HOME, "quorvantel", "logs");
      const record = (at) =>
        JSON.stringify({
          version: "0.1.0",
          os: "linux",
          arch: "x86_64",
          location: "libs/grid/src/pump.cpp:41:7",
          class: "optionUnwrap",
          thread: "qv-io-1",
          at: String(at),
          build: "development",
        });
      writeFileSync(join(logs, "crashes.jsonl"), `${record(1766130000000)}\n${record(1766130005000)}\n`);
      await main.keyboard.press("Control+Shift+KeyD");
      const zone = main.locator(".quorvantel-diagnostics");
      await zone.getByText("A value expected and absent", { exact: true }).waitFor();
      expect(await zone.getByText("seen 2×", { exact: true }).isVisible(), "the group is counted");
      await zone.getByText("Not found where this application looks").waitFor();
      await zone.getByText(/^Log: quorvantel\.\d{4}-\d\d-\d\d\.log$/).waitFor();
      await main.screenshot({ path: join(shots, "diag-4-zone.png") });
      // The bell counts the notice; its popover opens above it, to its end,
      // and Escape or a press elsewhere closes it wherever the focus is.
      const bell = main.getByRole("button", { name: "Diagnostics: something needs looking at" });
      const popover = main.getByRole("dialog", { name: "Notifications" });
      await bell.click();
      await popover.getByRole("button", { name: "Crashes: 1", exact: true }).waitFor();
      const [b, p] = [await bell.boundingBox(), await popover.boundingBox()];
      expect(
        Math.round(b.y - (p.y + p.height)) === 4 && Math.round(p.x + p.width) === Math.round(b.x + b.width),
        `the popover sits above the bell, to its end: ${JSON.stringify({ b, p })}`,
      );
      await main.screenshot({ path: join(shots, "diag-notices.png") });
      await main.keyboard.press("Escape");
      await popover.waitFor({ state: "detached" });
      await bell.click();
      await popover.waitFor();
      await zone.getByText("Crashes", { exact: true }).click();
      await popover.waitFor({ state: "detached" });
      await bell.click();
      await popover.getByRole("button", { name: "Crashes: 1", exact: true }).click();
      await popover.waitFor({ state: "detached" });
      await zone.getByText("A value expected and absent", { exact: true }).waitFor();
      await zone.getByRole("button", { name: "Forget these", exact: true }).click();
      await zone.getByText("Nothing has crashed", { exact: true }).waitFor();
      expect(!existsSync(join(logs, "crashes.jsonl")), "the crash file is gone");
      await mw.check();
    });

    await test("diag: a log folder the desktop cannot show is said with its path, and the library note names this system's", async () => {
      const zone = main.locator(".quorvantel-diagnostics");
      if (!(await zone.count())) await main.keyboard.press("Control+Shift+KeyD");
      const logs = join(program.env.XDG_STATE_HOME, "quorvantel", "logs");
      // The desktop's opener finds nothing to show the folder with.
      writeFileSync(join(fakeBin, "xdg-open"), "#!/bin/sh\nexit 3\n");
      try {
        await zone.getByRole("button", { name: "Open the folder the log is written in" }).click();
        const said = zone.locator("[role=alert]", { hasText: "Nothing could be shown" });
        await said.waitFor();
        expect(
          (await said.textContent()).includes(logs),
          `the page names the log's folder: ${await said.textContent()}`,
        );
        await main.screenshot({ path: join(shots, "diag-log-not-shown.png") });
      } finally {
        writeFileSync(join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
      }
      const note = await zone.locator(".quorvantel-diag-library .quorvantel-settings-note").textContent();
      expect(note.includes("LD_LIBRARY_PATH") && !note.includes("Windows"), `the library note on this system: ${note}`);
      await mw.check();
    });

    await test("diag: a build without a report address says that reporting is not set up", async () => {
      await main.locator("[role=menubar] > [role=menuitem]", { hasText: "Help" }).click();
      await main
        .locator("[role=menu] [role=menuitem]")
        .filter({ has: main.locator(".quorvantel-menu-label", { hasText: /^Report a problem…$/ }) })
        .click();
      // This build carries no report address: there is no address to write to or to copy.
      const strip = main.locator(".quorvantel-strip");
      await strip.getByText(/^Reporting a problem is not set up in this build/).waitFor();
      expect(
        !(await strip.getByRole("button", { name: "Copy the address", exact: true }).count()),
        "an empty address is offered to copy",
      );
      await main.screenshot({ path: join(shots, "diag-5-no-mail.png") });
      expect(!existsSync(opened), "no mail link was handed to xdg-open");
      await mw.check();
    });
    await main.close();
  } finally {
    program.stop();
    site.close();
  }
}
