// The browser for the page benchmark, reached through a relay of its
// DevTools connection that keeps Playwright's network tracking out of the
// window's workers.
//
// Playwright turns the DevTools network domain on in every worker it
// attaches to. With it on, the browser copies every WebSocket message the
// worker receives or sends into a DevTools event, on the worker's own
// thread, and carries it to Playwright through the browser's main thread:
// for a result of 200 chunks of 30 KB that was about 100 ms of the socket
// worker's thread and 117 ms of the browser's in a traced run, work that no
// window of the program does, since nothing watches its network there. The
// relay answers a worker's `Network.enable` itself and passes everything
// else on as it came, so the pages, their own network tracking and the
// workers' scripts are Playwright's as before.

import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

/**
 * Starts `executablePath` with `args` and a DevTools port, and a relay in
 * front of it. Answers `{ endpoint, close }`: the relay's browser address
 * for `chromium.connectOverCDP`, and what stops both.
 */
export async function relayedBrowser(repo, executablePath, args) {
  const { WebSocket, WebSocketServer } = createRequire(join(repo, "ui/package.json"))("ws");
  const profile = mkdtempSync(join(tmpdir(), "qv-page-browser-"));
  const child = spawn(executablePath, [...args, "--remote-debugging-port=0", `--user-data-dir=${profile}`, "about:blank"], {
    stdio: ["ignore", "ignore", "pipe"],
    // A process group of its own, so that closing ends the browser's helper
    // processes too, which otherwise write into the profile after it went.
    detached: true,
  });
  const target = await new Promise((resolve, reject) => {
    let seen = "";
    child.stderr.on("data", (d) => {
      seen += d;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(seen);
      if (m) resolve(m[1]);
    });
    child.once("exit", (code) => reject(new Error(`the browser ended (${code}) before it listened: ${seen.slice(-400)}`)));
  });
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0, perMessageDeflate: false });
  await new Promise((r) => server.once("listening", r));
  server.on("connection", (client) => {
    const upstream = new WebSocket(target, { perMessageDeflate: false, maxPayload: 1 << 30 });
    const workers = new Set();
    const early = [];
    upstream.once("open", () => early.splice(0).forEach((m) => upstream.send(m)));
    upstream.on("message", (data) => {
      const text = data.toString();
      if (text.includes('"Target.attachedToTarget"')) {
        const m = JSON.parse(text);
        if (m.method === "Target.attachedToTarget" && m.params.targetInfo.type === "worker") workers.add(m.params.sessionId);
      }
      client.send(text);
    });
    client.on("message", (data) => {
      const text = data.toString();
      if (text.includes('"Network.enable"')) {
        const m = JSON.parse(text);
        if (m.method === "Network.enable" && workers.has(m.sessionId)) {
          client.send(JSON.stringify({ id: m.id, sessionId: m.sessionId, result: {} }));
          return;
        }
      }
      if (upstream.readyState === WebSocket.OPEN) upstream.send(text);
      else early.push(text);
    });
    client.on("close", () => upstream.close());
    upstream.on("close", () => client.close());
  });
  const endpoint = `ws://127.0.0.1:${server.address().port}${new URL(target).pathname}`;
  const close = async () => {
    server.close();
    for (const c of server.clients) c.terminate();
    if (child.exitCode === null) {
      const ended = new Promise((r) => child.once("exit", r));
      process.kill(-child.pid, "SIGTERM");
      await ended;
    }
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // The whole group has ended already.
    }
    // A helper killed a moment ago may not have let go of its files yet.
    await rm(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }).catch((e) =>
      console.error(`page bench: the browser's profile ${profile} was left behind: ${e.message}`),
    );
  };
  return { endpoint, close };
}
