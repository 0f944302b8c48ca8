// Browser flow of a connection through an SSH jump host, on a program of its
// own: a real OpenSSH server on loopback with its own host key in front of a
// PostgreSQL 15 cluster, the connection made in the form with a key file, the
// host-key question answered, the tree read through the tunnel; then the
// jump host's key changed and the refusal shown.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { awaitListening, serveOnFreePort } from "./ports.mjs";
import { qvCall, startCluster } from "./work.mjs";

/** An sshd on a free loopback port, with its own host key and two authorised user keys (one with the passphrase "phrase"). */
export async function startSshd() {
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-sshd-"));
  const keygen = (file, comment, phrase = "") =>
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", phrase, "-f", join(dir, file), "-C", comment]);
  const fingerprint = () =>
    execFileSync("ssh-keygen", ["-lf", join(dir, "host.pub")], { encoding: "utf8" }).split(" ")[1];
  keygen("id", "id");
  keygen("id_enc", "enc", "phrase");
  keygen("host", "host");
  writeFileSync(
    join(dir, "authorized_keys"),
    Buffer.concat([readFileSync(join(dir, "id.pub")), readFileSync(join(dir, "id_enc.pub"))]),
  );
  execFileSync("mkdir", ["-p", "/run/sshd"]);
  const configured = (port) => {
    writeFileSync(
      join(dir, "sshd_config"),
      [
        `Port ${port}`,
        "ListenAddress 127.0.0.1",
        `HostKey ${join(dir, "host")}`,
        "PidFile none",
        "UsePAM no",
        "StrictModes no",
        `AuthorizedKeysFile ${join(dir, "authorized_keys")}`,
        "PasswordAuthentication no",
        "KbdInteractiveAuthentication no",
        "PermitRootLogin yes",
        "AllowTcpForwarding yes",
        "PermitOpen any",
        "LogLevel ERROR",
        "",
      ].join("\n"),
    );
    return spawn("/usr/sbin/sshd", ["-D", "-e", "-f", join(dir, "sshd_config")], { stdio: "ignore" });
  };
  const served = await serveOnFreePort(configured, "sshd");
  const port = served.port;
  let child = served.child;
  // Again on the same port, as a restarted jump host listens.
  const start = async () => {
    child = configured(port);
    if (!(await awaitListening(child, port))) throw new Error(`sshd did not listen again on port ${port}`);
  };
  const stop = () =>
    new Promise((ok) => (child.exitCode !== null ? ok() : (child.once("exit", ok), child.kill("SIGTERM"))));
  return {
    port,
    key: join(dir, "id"),
    encryptedKey: join(dir, "id_enc"),
    fingerprint,
    /** Stops, takes a new host key of the same algorithm, and listens again on the same port. */
    async newHostKey() {
      await stop();
      rmSync(join(dir, "host"));
      rmSync(join(dir, "host.pub"));
      keygen("host", "host");
      await start();
    },
    async stop() {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function jumpFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram }) {
  const name =
    "jump host: a PostgreSQL connection through a key file asks about the host key, reads its tree through the tunnel, and refuses a changed key";
  try {
    execFileSync("test", ["-x", "/usr/sbin/sshd"]);
  } catch {
    return skip(name, "sshd is not installed");
  }
  await test(name, async () => {
    const cluster = startCluster(repo);
    const sshd = await startSshd();
    const program = startProgram();
    const page = await context.newPage();
    const w = watch(page);
    try {
      const f = cluster.facts;
      cluster.psql("create table parcels (id integer primary key, weight numeric)");
      await page.goto(await program.address);
      await page.waitForSelector(".quorvantel-row.is-status");
      expect(
        qvCall(bin, program.env, "unlock_secrets", {
          master: "a master password for this run",
          again: "a master password for this run",
        }).ok,
        "the vault is made",
      );

      // The form: the database as the jump host sees it, then the jump host.
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
        "the connections window opens",
      );
      const cw = await context.newPage();
      const cww = watch(cw);
      await cw.goto((await program.stderrMatch(/window connections: (\S+)/))[1]);
      await cw.waitForSelector(".quorvantel-conn-form");
      await cw.getByLabel("Name", { exact: true }).fill("Parcels via bastion");
      await cw.getByLabel("Host", { exact: true }).fill(f.PGT_HOST);
      await cw.getByLabel("Port", { exact: true }).fill(f.PGT_PORT);
      await cw.getByLabel("Database", { exact: true }).fill(f.PGT_DATABASE);
      await cw.getByLabel("User", { exact: true }).fill(f.PGT_USER);
      await cw.getByLabel("Password", { exact: true }).fill(f.PGT_PASSWORD);
      await cw.getByRole("switch", { name: "Reach it through an SSH jump host" }).click();
      await cw.getByLabel("Jump host", { exact: true }).fill("127.0.0.1");
      await cw.getByLabel("Jump host port", { exact: true }).fill(String(sshd.port));
      await cw.getByLabel("Jump host user", { exact: true }).fill(userInfo().username);
      await cw.getByRole("radio", { name: "Key file" }).click();
      const keyBox = cw.getByLabel("Private key file", { exact: true });
      await keyBox.fill(sshd.key);
      await keyBox.blur();
      await cw.getByText("This key is not encrypted, so no passphrase is needed").waitFor();

      // Test reaches the jump host, which nobody has confirmed yet.
      const asked = `no known_hosts file yet: this host offers ssh-ed25519 ${sshd.fingerprint()}. confirm it before connecting`;
      await cw.getByRole("button", { name: "Test connection" }).click();
      await cw.locator(".quorvantel-conn-form [role=status]", { hasText: asked }).waitFor();
      // A new attempt takes that line away, even one that sends nothing.
      await cw.getByRole("tab", { name: "General" }).click();
      await cw.getByLabel("Name", { exact: true }).fill("");
      await cw.getByRole("button", { name: "Test connection" }).click();
      await cw.getByText("Give the connection a name").waitFor();
      const lines = await cw.locator(".quorvantel-conn-form [role=status]").allTextContents();
      expect(!lines.some((l) => l.includes(asked)), `the earlier attempt's line is gone: ${lines.join(" | ")}`);
      await cw.getByLabel("Name", { exact: true }).fill("Parcels via bastion");
      await cw.getByRole("button", { name: "Save" }).click();
      await cw.locator(".quorvantel-conn-row", { hasText: "Parcels via bastion" }).waitFor();
      await cww.check();
      await cw.locator(".quorvantel-frame [data-action=close]").click();
      await cw.close();

      // The main window: the question with the fingerprint ssh-keygen prints.
      const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
      const tree = (label) =>
        page
          .locator("[role=treeitem]")
          .filter({ has: page.locator(".quorvantel-tree-label", { hasText: exactly(label) }) })
          .first();
      const expand = async (label) => {
        await tree(label).waitFor();
        if ((await tree(label).getAttribute("aria-expanded")) === "false")
          await tree(label).locator(".quorvantel-chevron").click();
      };
      await tree("Parcels via bastion").dblclick();
      const panel = page.getByRole("region", { name: "Check this jump host's key before connecting" });
      await panel
        .getByText("You have no known_hosts file yet. This host offers an ssh-ed25519 key with this fingerprint:")
        .waitFor();
      const shown = (await panel.locator("code").textContent())?.trim();
      expect(shown === sshd.fingerprint(), `the fingerprint shown: ${shown}, ssh-keygen: ${sshd.fingerprint()}`);
      await page.screenshot({ path: join(shots, "jump-host-question.png") });
      await panel.getByRole("button", { name: "Trust this host" }).click();

      // Trusted and pinned; the tree is read through the tunnel.
      await expand(f.PGT_DATABASE);
      await expand("public");
      // PostgreSQL's schemas hold their tables in a folder; waiting for it
      // rather than counting it keeps a quick read of the schema from being
      // taken for one without the folder.
      await expand("Tables");
      await tree("parcels").waitFor();
      const row = qvCall(bin, program.env, "list_connections").value?.find((c) => c.name === "Parcels via bastion");
      expect(row?.hostKey?.fingerprint === sshd.fingerprint(), `the pin: ${JSON.stringify(row?.hostKey)}`);
      const through = cluster.value("select count(*) from pg_stat_activity where application_name like 'quorvantel%'");
      expect(Number(through) >= 1, `the program's sessions on the server: ${through}`);
      await page.screenshot({ path: join(shots, "jump-host-tree.png") });

      // The stored connection in the form, now pinned: an encrypted key asks
      // for its passphrase, a wrong one is told, the right one reaches the database.
      const nth = (n) => new RegExp(`(?:window connections: \\S+[\\s\\S]*?){${n}}window connections: (\\S+)`);
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "connections", title: "Connections", page: row.id })
          .ok,
        "the connections window opens again",
      );
      const ew = await context.newPage();
      const eww = watch(ew);
      await ew.goto((await program.stderrMatch(nth(1)))[1]);
      await ew.locator(".quorvantel-conn-form h2", { hasText: "Parcels via bastion" }).waitFor();
      // A test sends only what the form holds: the database password is typed again.
      await ew.getByLabel("Password", { exact: true }).fill(f.PGT_PASSWORD);
      await ew.getByRole("tab", { name: "SSH tunnel" }).click();
      const encBox = ew.getByLabel("Private key file", { exact: true });
      await encBox.fill(sshd.encryptedKey);
      await encBox.blur();
      const phrase = ew.getByLabel("Key passphrase", { exact: true });
      await phrase.fill("not it");
      await ew.getByRole("button", { name: "Test connection" }).click();
      await ew
        .locator(".quorvantel-conn-form [role=status]", {
          hasText: "the key file did not open with that passphrase. check it and try again",
        })
        .waitFor();
      await ew.screenshot({ path: join(shots, "jump-host-passphrase.png") });
      await phrase.fill("phrase");
      await ew.getByRole("button", { name: "Test connection" }).click();
      await ew
        .locator(".quorvantel-conn-form [role=status]", {
          hasText: "The connection can be opened. Nothing has been saved yet.",
        })
        .waitFor();
      expect(
        (await ew.getByText("the key file did not open with that passphrase").count()) === 0,
        "the wrong phrase's line went with the new attempt",
      );
      await eww.check();
      await ew.locator(".quorvantel-frame [data-action=close]").click();
      await ew.close();

      // The jump host's key changes: the next connection is refused, with no button to trust it.
      await tree("Parcels via bastion").click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Actions for this connection" });
      await menu.getByRole("menuitem", { name: "Disconnect" }).click();
      await tree("parcels").waitFor({ state: "detached" });
      expect((qvCall(bin, program.env, "list_sessions").value ?? []).length === 0, "the session is closed");
      await sshd.newHostKey();
      await tree("Parcels via bastion").dblclick();
      await page
        .getByText("The host key changed: it no longer matches the fingerprint confirmed for this connection. Refused.")
        .waitFor();
      const refusal = page.getByRole("region", { name: "Check this jump host's key before connecting" });
      expect(
        (await refusal.getByRole("button", { name: "Trust this host" }).count()) === 0,
        "a changed key offers nothing to trust",
      );
      expect(
        !((await refusal.textContent()) ?? "").includes(sshd.fingerprint()),
        "the new key's fingerprint is not shown",
      );
      expect((qvCall(bin, program.env, "list_sessions").value ?? []).length === 0, "no session opened");
      await page.screenshot({ path: join(shots, "jump-host-changed.png") });
      await w.check();
    } finally {
      await page.close();
      program.stop();
      await sshd.stop();
      cluster.stop();
    }
  });
}
