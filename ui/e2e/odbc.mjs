// Browser flows of data sources reached through Debian's ODBC drivers, on a
// program, a MariaDB server and a SQLite file of their own: a MariaDB
// database lists its tables in the tree and they open, its bytes show as
// bytes in the grid and the value pane, a refusal its driver raised is named
// as the driver's, and a SQLite table listed at the top of the tree opens.
// What the sources hold is read back through unixODBC's own isql.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { connectionDraft as draft, callingOk } from "./work.mjs";
import { startMariadb } from "./workday.mjs";
import { shoot } from "./care.mjs";
import { consolePage, exactly } from "./console-page.mjs";

const MASTER = "a master password for the data sources";

/** The rows isql prints for one statement over a connection string, fields split at "|". */
function isql(connection, sql) {
  return execFileSync("isql", ["-k", connection, "-b", "-d|"], { input: sql + "\n", encoding: "utf8" })
    .trim()
    .split("\n")
    .map((l) => l.split("|"));
}

export async function odbcFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-odbc-"));
  const program = startProgram();
  const maria = startMariadb(repo);
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  const m = maria.facts;
  const mariaSource = `Driver={MariaDB Unicode};Server=${m.MYT_HOST};Port=${m.MYT_PORT};Database=${m.MYT_DATABASE};`;
  const mariaWithLogin = `${mariaSource}UID=${m.MYT_USER};PWD=${m.MYT_PASSWORD};`;
  maria.sql(
    "create table parcels (id int primary key, code varbinary(10), body blob, note varchar(20));" +
      " insert into parcels values (1, 0x0001ff, 0x00410042, 'first'), (2, null, '', 'second')",
  );
  const file = join(tmp, "orchard.db");
  execFileSync("python3", [
    "-c",
    `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table apples (id integer primary key, kind text)"); c.execute("insert into apples(kind) values ('russet'), ('pippin')"); c.commit()`,
  ]);
  const sqliteSource = `Driver={SQLite3};Database=${file};`;
  const page = await context.newPage();
  const pw = watch(page);
  const { strip, result, tree, typeInConsole, ...cp } = consolePage(page);
  const table = page.locator(".quorvantel-result[data-surface^='table:']");
  const openInTree = async (label) => {
    await tree(label).waitFor();
    if ((await tree(label).locator(".quorvantel-tree-detail", { hasText: "Not connected" }).count()) > 0)
      await tree(label).dblclick();
    else await tree(label).locator(".quorvantel-chevron").click();
    await tree(label)
      .filter({ has: page.locator(".quorvantel-tree-detail", { hasText: "Connected" }) })
      .waitFor();
  };
  const expand = (label) => cp.expand([label]);
  const pick = async (name) => {
    await cp.pick(name);
    await strip.locator(":scope > span", { hasText: exactly(name) }).waitFor();
  };
  const runTyped = async (sql) => {
    await typeInConsole(sql);
    await page.keyboard.press("Control+Enter");
  };
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    const secrets = (password) => ({ password, keyPassphrase: null, tunnelPassword: null });
    ok("save_connection", {
      draft: draft({ name: "Maria by ODBC", kind: "odbc", database: mariaSource, username: m.MYT_USER }),
      secrets: secrets(m.MYT_PASSWORD),
    });
    ok("save_connection", {
      draft: draft({ name: "Orchard by ODBC", kind: "odbc", database: sqliteSource }),
      secrets: secrets(null),
    });
    await page.goto(await program.address);

    await test("odbc: a MariaDB database lists its tables, which open, their bytes shown as bytes", async () => {
      // isql lists the table under the database, with no schema.
      expect(
        isql(mariaWithLogin, "help").some((r) => r[0] === m.MYT_DATABASE && r[1] === "" && r[2] === "parcels"),
        "isql does not list the table",
      );
      await openInTree("Maria by ODBC");
      await expand(m.MYT_DATABASE);
      await expand("parcels");
      await tree("code").waitFor();
      await tree("parcels").dblclick();
      await table.locator("[role=gridcell]", { hasText: exactly("second") }).waitFor();
      await table.locator(".quorvantel-status-line", { hasText: /^2 rows · / }).waitFor();
      const [hex, blob] = isql(mariaWithLogin, "select hex(code), hex(body) from parcels where id = 1")[0];
      const code = table.locator("[role=gridcell]", { hasText: exactly(`\\x${hex.toLowerCase()}`) });
      await code.waitFor();
      await table.locator("[role=gridcell]", { hasText: exactly(`\\x${blob.toLowerCase()}`) }).waitFor();
      await code.click();
      const show = table.getByRole("button", { name: "Show the cell value" });
      if ((await show.getAttribute("aria-pressed")) !== "true") await show.click();
      const pane = table.locator("aside.quorvantel-value");
      await pane.locator("pre", { hasText: "00000000  00 01 ff" }).waitFor();
      await pane.getByText("3 bytes, not text").waitFor();
      await shoot(page, shots, "odbc-maria-bytes", bin, env);
      await pw.check();
    });

    await test("odbc: a refusal the MariaDB driver raised is named as the driver's, and bytes with a zero run", async () => {
      await pick("Maria by ODBC");
      await runTyped("select x'41004243' as b");
      await result.locator("[role=gridcell]", { hasText: exactly("\\x41004243") }).waitFor();
      // Results in latin1 reach a driver that reads utf8mb4, which cannot convert ÿ.
      await runTyped("set character_set_results = latin1");
      await result.locator(".quorvantel-status-line", { hasText: /ms$/ }).waitFor();
      await runTyped("select convert(x'ff' using latin1) as t");
      await result.getByText("The ODBC driver refused it, not the server, and what it said is above.").waitFor();
      await result
        .locator(".quorvantel-status-line", { hasText: "the ODBC driver refused this itself, not the data source" })
        .waitFor();
      await shoot(page, shots, "odbc-driver-refused", bin, env);
      await runTyped("set character_set_results = utf8mb4");
      await runTyped("select * from no_such_table");
      await result.getByText("The server refused it, and what it said is above.").waitFor();
      await pw.check();
    });

    await test("odbc: a MariaDB table made after the tree read its database is found by the search and shown, and a long blob is said to be cut", async () => {
      // The tree read the database in the first flow; the table comes later, from the server's own client.
      maria.sql(
        "create table later_parcels (id int primary key, body longblob); insert into later_parcels values (1, repeat(x'ab', 70000))",
      );
      expect(
        isql(mariaWithLogin, "help").some((r) => r[0] === m.MYT_DATABASE && r[2] === "later_parcels"),
        "isql does not list the new table",
      );
      await pick("Maria by ODBC");
      const search = page.getByRole("searchbox", { name: "Search the database" });
      await search.fill("later_parc");
      const hit = page.locator(".quorvantel-search-hits button", { hasText: "later_parcels" });
      await hit.click();
      const row = tree("later_parcels");
      await row.waitFor();
      expect((await row.getAttribute("aria-selected")) === "true", "the hit is selected in the tree");
      await row.dblclick();
      await table.locator(".quorvantel-status-line", { hasText: /^1 row · / }).waitFor();
      // The grid holds the start of the blob; the pane says how long the whole is, as isql counts it.
      const [whole] = isql(mariaWithLogin, "select length(body) from later_parcels")[0];
      await table.locator("[role=gridcell]", { hasText: /^\\xabab/ }).click();
      const show = table.getByRole("button", { name: "Show the cell value" });
      if ((await show.getAttribute("aria-pressed")) !== "true") await show.click();
      await table
        .locator("aside.quorvantel-value")
        .getByText(
          `Only the start of the value is here: the whole of it holds ${Number(whole).toLocaleString("en")} bytes. An export writes it whole.`,
        )
        .waitFor();
      await shoot(page, shots, "odbc-maria-later-hit", bin, env);
      await pw.check();
    });

    await test("odbc: a SQLite table listed at the top of the tree opens its rows", async () => {
      expect(
        isql(sqliteSource, "select kind from apples order by id")
          .map((r) => r[0])
          .join(",") === "russet,pippin",
        "isql does not read the rows",
      );
      await openInTree("Orchard by ODBC");
      await tree("apples").dblclick();
      await table.locator("[role=gridcell]", { hasText: exactly("pippin") }).waitFor();
      await table.locator(".quorvantel-status-line", { hasText: /^2 rows · / }).waitFor();
      await shoot(page, shots, "odbc-sqlite-table", bin, env);
      await pw.check();
    });
  } finally {
    await page.close();
    program.stop();
    maria.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}
