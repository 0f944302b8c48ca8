// A Flight SQL client nobody here wrote (npm's @lakehouse-rs/flight-sql-client,
// a Node binding over the Arrow project's Rust Flight SQL client) against the
// tests' scripted Flight SQL server (flight-test-server): the handshake with
// a user and password (Basic, answered with a Bearer token that every later
// call carries), a statement query (the client prepares it, reads the
// FlightInfo with the rows' schema and fetches its batches through DoGet),
// a statement the server refuses, and the catalogues and schemas. The bytes
// the client hands back are an Arrow IPC stream read here by apache-arrow.
//   node flightsql.js PORT
'use strict';
const { createFlightSqlClient } = require('@lakehouse-rs/flight-sql-client');
const { tableFromIPC } = require('apache-arrow');

const port = Number(process.argv[2]);

function check(ok, what) {
  if (!ok) throw new Error(what);
}

async function main() {
  const client = await createFlightSqlClient({
    host: '127.0.0.1', port, tls: false, headers: [], username: 'ann', password: 'pw',
  });

  const rows = tableFromIPC(await client.query('select n'));
  check(rows.numRows === 1200, `select n read ${rows.numRows} rows, not 1200`);
  check(rows.schema.fields.map((f) => `${f.name} ${f.type}`).join(', ') === 'n Int64',
    `select n's schema reads ${rows.schema.fields.map((f) => `${f.name} ${f.type}`)}`);
  const n = rows.getChild('n');
  for (let i = 0; i < 1200; i++) check(n.get(i) === BigInt(i), `row ${i} reads ${n.get(i)}`);

  let refused = null;
  try {
    await client.query('select nope');
  } catch (e) {
    refused = e;
  }
  // The binding words every failed preparation alike; the server's log
  // shows which call it refused.
  check(refused && /prepare/.test(refused.message), `select nope answered ${refused ? refused.message : 'rows'}`);

  const catalogs = tableFromIPC(await client.getCatalogs()).getChild('catalog_name').toArray();
  check(JSON.stringify(catalogs) === '["main","other"]', `the catalogues read ${JSON.stringify(catalogs)}`);
  const schemas = tableFromIPC(await client.getDbSchemas({ catalog: 'main' }));
  const names = schemas.toArray().map((r) => `${r.catalog_name}.${r.db_schema_name}`);
  check(JSON.stringify(names) === '["main.public","main.sales"]', `the schemas of main read ${JSON.stringify(names)}`);
  console.log('ok: the Flight SQL client logged in, read 1200 rows of a prepared query, saw select nope refused, ' +
    'and read 2 catalogues and 2 schemas');
}

main().catch((e) => {
  console.error(`flightsql-check: ${e.stack || e}`);
  process.exit(1);
});
