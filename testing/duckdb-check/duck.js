// DuckDB's own client, at the newest version or at the last 1.x:
//   node duck.js new|1x FILE [--latest-storage] SQL...
// opens (or makes) FILE, runs each SQL in turn and prints the rows of the
// last one as JSON, one row a line; the first line is the library's version.
// --latest-storage makes a new file in the newest storage form the version
// writes, rather than the form every older version reads.
'use strict';

async function main() {
  const args = process.argv.slice(2);
  const which = args.shift();
  if (which !== 'new' && which !== '1x') throw new Error('the first argument is "new" or "1x"');
  const file = args.shift();
  const latest = args[0] === '--latest-storage';
  if (latest) args.shift();
  const api = require(which === 'new' ? '@duckdb/node-api' : 'duckdb-1x');
  const instance = await api.DuckDBInstance.create(file, latest ? { storage_compatibility_version: 'latest' } : {});
  const con = await instance.connect();
  const version = await con.runAndReadAll('select version()');
  console.log(version.getRows()[0][0]);
  let rows = [];
  for (const sql of args) rows = (await con.runAndReadAll(sql)).getRowsJS();
  for (const row of rows) console.log(JSON.stringify(row, (_, v) => (typeof v === 'bigint' ? v.toString() : v)));
  con.closeSync();
  instance.closeSync();
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
