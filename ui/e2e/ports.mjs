// Loopback ports and X displays for the servers the flows start, taken so
// that no other test or program on the machine can take the same one: a port
// or display found free by looking first may be somebody else's by the time
// it is used.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { createServer } from "node:net";
import { hangGuardMs, until } from "./guard.mjs";

/** Whether the process `pid` itself holds a socket listening on the IPv4 loopback TCP port (an answer there may be another program's). */
export function listensOn(pid, port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const sockets = new Set(
    readFileSync("/proc/net/tcp", "utf8")
      .split("\n")
      .slice(1)
      .map((line) => line.trim().split(/\s+/))
      .filter((f) => f[1] === local && f[3] === "0A")
      .map((f) => `socket:[${f[9]}]`),
  );
  if (sockets.size === 0) return false;
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return sockets.has(readlinkSync(`/proc/${pid}/fd/${fd}`));
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

/** Resolves true once `child` itself listens on the loopback port, false once it ended first. */
export function awaitListening(child, port) {
  return new Promise((ok) => {
    const ended = () => (clearInterval(poll), clearTimeout(guard), ok(false));
    const poll = setInterval(() => {
      if (child.exitCode === null && child.signalCode === null && listensOn(child.pid, port)) {
        child.off("exit", ended);
        clearInterval(poll);
        clearTimeout(guard);
        ok(true);
      }
    }, 10);
    const guard = setTimeout(ended, hangGuardMs);
    if (child.exitCode !== null || child.signalCode !== null) ended();
    else child.once("exit", ended);
  });
}

const kernelChosenPort = () =>
  new Promise((ok) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

/**
 * Starts a server that takes its port from its command line or its
 * configuration and cannot pick one itself and say which: `launch(port)`
 * spawns it on a port that was free a moment before. Another program may take
 * that port meanwhile; the server then ends without listening, and a fresh
 * port is tried, a bounded number of times. Resolves `{ child, port }` once
 * the server's own process listens there.
 */
export async function serveOnFreePort(launch, what, attempts = 8) {
  for (let i = 0; i < attempts; i++) {
    const port = await kernelChosenPort();
    const child = launch(port);
    if (await awaitListening(child, port)) return { child, port };
    child.kill("SIGKILL");
  }
  throw new Error(`${what} did not listen on any of ${attempts} free ports`);
}

/**
 * A loopback port that refuses connections until `release()`: a socket bound
 * there that never listens, held by a small process of its own (Node binds
 * only to listen), so that nobody else can take the port meanwhile.
 */
export async function closedPort() {
  const holder = spawn(
    "python3",
    [
      "-c",
      "import socket, sys\ns = socket.socket()\ns.bind(('127.0.0.1', 0))\nprint(s.getsockname()[1], flush=True)\nsys.stdin.read()",
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  let said = "";
  holder.stdout.on("data", (d) => (said += d));
  await until(() => said.includes("\n") || holder.exitCode !== null, "the port holder never named its port");
  const port = Number(said.trim());
  if (!port) throw new Error(`the port holder named no port: ${said}`);
  return { port, release: () => holder.stdin.end() };
}

/** Starts Xvfb with `args`; it takes a display nobody holds and names it. Resolves `{ xvfb, display }` (":N"). */
export async function startXvfb(args) {
  const xvfb = spawn("/usr/bin/Xvfb", ["-displayfd", "3", ...args], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  try {
    const display = await new Promise((ok, fail) => {
      let said = "";
      xvfb.stdio[3].on("data", (d) => {
        said += d;
        if (said.includes("\n")) ok(`:${said.trim()}`);
      });
      xvfb.on("exit", (code) => fail(new Error(`Xvfb ended (${code}) before it named its display`)));
      setTimeout(() => fail(new Error("Xvfb named no display")), hangGuardMs).unref();
    });
    return { xvfb, display };
  } catch (e) {
    xvfb.kill("SIGTERM");
    throw e;
  }
}
