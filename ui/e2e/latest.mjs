// Browser flows on two programs, a host that shares and a device that reads
// it. The latest answer wins on the device's Machines page: a Look at an
// address that takes connections and never answers, then a Look at the host,
// shows the host's fingerprint and pairing step, and the first look's failure
// (let go only once the second answer is drawn) leaves them; a Look through a
// link that holds the host's answer back, then a Look at an address nobody
// listens on, shows that refusal, and the held success (let go only then)
// draws no pairing step. Then, on the pages the two programs show besides
// the main and child windows, every text grows with the type size: the door
// page a browser opens at the host's address (its pairing form is always in
// English), and the device's window that reads the host.
import { createConnection, createServer } from "node:net";
import { join } from "node:path";
import { closedPort } from "./ports.mjs";
import { until } from "./guard.mjs";
import { qvCall } from "./work.mjs";
import { answered } from "./console-page.mjs";
import { appearance } from "./reach.mjs";
import { LANGS, SIZES, scaleTable } from "./scale.mjs";

const MASTER = "the device's master password";

/** A loopback listener that takes connections and never says a word; `release` closes what it took. */
async function silentListener() {
  const taken = [];
  const server = createServer((s) => taken.push(s));
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    port: server.address().port,
    taken,
    release: () => (taken.forEach((s) => s.destroy()), server.close()),
  };
}

/** A loopback link to `port` that passes what the client says at once and holds the server's answer until `release`. */
async function holdingLink(port) {
  const held = [];
  let open = false;
  const server = createServer((client) => {
    const upstream = createConnection({ host: "127.0.0.1", port });
    client.pipe(upstream);
    const pass = () => upstream.pipe(client);
    if (open) pass();
    else held.push(pass);
    client.on("error", () => upstream.destroy());
    upstream.on("error", () => client.destroy());
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    port: server.address().port,
    asked: () => held.length > 0,
    release: () => ((open = true), held.splice(0).forEach((f) => f())),
    close: () => server.close(),
  };
}

/** Run in a page: what the Machines page draws of a look: the fingerprint, the address it compares, the error. */
function lookDrawn() {
  return {
    fingerprint: document.querySelector("[data-fact=looked]")?.textContent ?? null,
    pairing: !!document.querySelector(".quorvantel-machine-pairing"),
    error: document.querySelector(".quorvantel-machine-page [role=alert]")?.textContent ?? null,
  };
}

/** Run in a page: every element's text size, by its place in the document (a page drawn again keeps its places). */
function textSizesByPlace() {
  const out = {};
  const place = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body; e = e.parentElement)
      parts.push(`${e.tagName}:${[...(e.parentElement?.children ?? [])].indexOf(e)}`);
    return parts.reverse().join("/");
  };
  for (const el of document.querySelectorAll("body *")) {
    const own = ["INPUT", "BUTTON", "TEXTAREA", "SELECT"].includes(el.tagName)
      ? true
      : [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (own && el.checkVisibility())
      out[place(el)] = [
        parseFloat(getComputedStyle(el).fontSize),
        (el.textContent || el.placeholder || "").trim().slice(0, 30),
      ];
  }
  return out;
}

export async function latestFlows({ test, expect, watch, browser, context, bin, shots, startProgram }) {
  const host = startProgram();
  const device = startProgram();
  const ok = (who, cmd, args = {}, window = "settings") => {
    const r = qvCall(bin, who.env, cmd, args, window);
    expect(r.ok, `${cmd}: ${r.error}`);
    return r.value;
  };
  let machinesPage;
  let hostPort = 0;
  try {
    await host.address;
    await device.address;
    ok(device, "unlock_secrets", { master: MASTER, again: MASTER });
    hostPort = Number(ok(host, "start_sharing", { port: 0 }).reachable_at.split(":").pop());
    const fingerprint = ok(host, "sharing_state").fingerprint;
    ok(device, "open_child_window", { surface: "settings", title: "Settings", page: "machines" }, "main");
    machinesPage = await context.newPage();
    const answers = answered(machinesPage, "look_at_machine");
    const pw = watch(machinesPage);
    await machinesPage.goto((await device.stderrMatch(/window settings: (\S+)/))[1]);
    await machinesPage.waitForSelector(".quorvantel-machine-page[data-page=machines]");

    await test("latest: on the Machines page a second Look's answer stays drawn over a late failure and a late success of the first, in both languages", async () => {
      const look = async (at) => {
        await machinesPage.locator(".quorvantel-machine-row input").fill(at);
        await machinesPage.locator(".quorvantel-machine-row button[type=submit]").click();
      };
      // The page reads its socket in order: once the language a save sent
      // after the first look's answer is drawn, that answer has been drawn too.
      let language = LANGS[0];
      const drawnAfter = async (at) => {
        await until(
          () => answers.some((a) => a.at === at),
          () => `the look at ${at} was never answered: ${JSON.stringify(answers)}`,
        );
        language = language === LANGS[0] ? LANGS[1] : LANGS[0];
        await appearance(bin, device.env, machinesPage, language, 100);
        return machinesPage.evaluate(lookDrawn);
      };
      await machinesPage.setViewportSize({ width: SIZES[1][0], height: SIZES[1][1] });
      await appearance(bin, device.env, machinesPage, language, 100);
      const wrong = [];

      // A late failure: the silent address is let go once the host's fingerprint is drawn.
      const silent = await silentListener();
      try {
        await look(`127.0.0.1:${silent.port}`);
        await until(() => silent.taken.length > 0, "the program never reached the silent address");
        await look(`127.0.0.1:${hostPort}`);
        await machinesPage.locator("[data-fact=looked]").waitFor();
        const before = await machinesPage.evaluate(lookDrawn);
        if (before.fingerprint !== fingerprint || !before.pairing || before.error)
          wrong.push(`the host's look drew ${JSON.stringify(before)}`);
        silent.release();
        const after = await drawnAfter(`127.0.0.1:${silent.port}`);
        if (JSON.stringify(after) !== JSON.stringify(before))
          wrong.push(`the first look's late failure drew ${JSON.stringify(after)} over ${JSON.stringify(before)}`);
        await machinesPage.screenshot({ path: join(shots, `latest-machines-late-failure-${language}.png`) });
      } finally {
        silent.release();
      }

      // A late success: the host's answer is held on its way until a refusal is drawn.
      const link = await holdingLink(hostPort);
      const refused = await closedPort();
      try {
        await look(`127.0.0.1:${link.port}`);
        await until(link.asked, "the program never reached the host through the link");
        await look(`127.0.0.1:${refused.port}`);
        await machinesPage.locator(".quorvantel-machine-page [role=alert]").waitFor();
        const before = await machinesPage.evaluate(lookDrawn);
        if (before.pairing || !before.error) wrong.push(`the refused look drew ${JSON.stringify(before)}`);
        link.release();
        const after = await drawnAfter(`127.0.0.1:${link.port}`);
        if (JSON.stringify(after) !== JSON.stringify(before))
          wrong.push(`the first look's late success drew ${JSON.stringify(after)} over ${JSON.stringify(before)}`);
        await machinesPage.screenshot({ path: join(shots, `latest-machines-late-success-${language}.png`) });
      } finally {
        link.close();
        refused.release();
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("scale: every text of the door page and of a machine window grows with the type size", async () => {
      const wrong = [];
      // The door's pairing form, as a browser on another machine opens it:
      // always in English, at the size that browser stored.
      const door = await browser.newContext({ ignoreHTTPSErrors: true });
      try {
        const bp = await door.newPage();
        await bp.goto(`https://127.0.0.1:${hostPort}/`);
        for (const [width, height] of SIZES) {
          await bp.setViewportSize({ width, height });
          const sizes = [];
          for (const scale of [100, 150]) {
            await bp.evaluate((scale) => localStorage.setItem("quorvantel.font", JSON.stringify({ scale })), scale);
            await bp.reload();
            await bp.locator(".quorvantel-door-title").waitFor();
            sizes.push(await bp.evaluate(textSizesByPlace));
          }
          const [small, large] = sizes;
          const places = Object.keys(small).filter((k) => k in large);
          if (places.length === 0) wrong.push(`door ${width}×${height}: no text was measured`);
          for (const k of places)
            if (Math.abs(large[k][0] - small[k][0] * 1.5) > 0.06)
              wrong.push(`door ${width}×${height}: «${small[k][1]}» at ${small[k][0]}px grew to ${large[k][0]}px`);
          if (width === 800) await bp.screenshot({ path: join(shots, "scale-door-150.png") });
        }
      } finally {
        await door.close();
      }

      // The device pairs with the host and opens the window that reads it.
      const code = ok(host, "offer_pairing").code;
      const machine = ok(device, "pair_and_remember", {
        at: `127.0.0.1:${hostPort}`,
        fingerprint,
        code,
        name: "the host",
        called: "A Quorvantel window",
      });
      ok(device, "open_machine_window", { machine: machine.id });
      const mw = await context.newPage();
      mw.__qvShots = shots;
      const mww = watch(mw);
      try {
        await mw.goto((await device.stderrMatch(new RegExp(`window machine-${machine.id}: (\\S+)`)))[1]);
        await mw.waitForSelector(".quorvantel-row.is-status");
        // The host holds no connection: the window greets with its first screen.
        await mw.waitForSelector(".quorvantel-first-run");
        wrong.push(...(await scaleTable(mw, bin, device.env, "machine")));
        await mww.check();
      } finally {
        await mw.close();
      }
      expect(wrong.length === 0, wrong.join("\n"));
    });
  } finally {
    await machinesPage?.close();
    host.stop();
    device.stop();
  }
}
