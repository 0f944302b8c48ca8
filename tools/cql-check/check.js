// An independent CQL client against the fake peer: logs in with a password,
// falls back from the newer protocol version it offers first to version 4,
// and pages through a five-column result 500 rows at a time, as a QUERY and
// as a prepared statement; binds a value to a prepared statement's marker,
// prepares again when the peer has forgotten its statements (UNPREPARED),
// and reads the error of a statement that cannot be prepared.
//   node check.js PORT ROWS         checks every row and prints "ok ..."; with
//                                   the peer's standard input on fd 3 and
//                                   its standard output on fd 4 it also has
//                                   the peer forget its prepared statements
//   node check.js PORT ROWS bench   reads every row and prints its timings
'use strict';
const fs = require('fs');
const cassandra = require('cassandra-driver');

// Asks the peer to forget its prepared statements and waits for its answer.
function forgetPrepared() {
  fs.writeSync(3, 'forget\n');
  let text = '';
  const byte = Buffer.alloc(1);
  while (!text.endsWith('end\n')) {
    if (fs.readSync(4, byte, 0, 1, null) !== 1) throw new Error('the peer did not answer "forget"');
    text += byte.toString();
  }
  const held = /^forgot (\d+)$/m.exec(text);
  if (!held || held[1] === '0') throw new Error(`the peer held no prepared statement to forget: ${text}`);
}

function checkRow(row, i) {
  if (row.id !== i || row.big.toString() !== String(BigInt(i) * 1000003n) || row.name !== `name ${i}` ||
      row.score !== i / 4 || row.flag !== (i % 2 === 1)) {
    throw new Error(`row ${i} reads ${JSON.stringify(row)}`);
  }
}

async function preparedChecks(client) {
  let count = 0;
  const result = await client.execute(query, [], { prepare: true, fetchSize: 500 });
  for await (const row of result) checkRow(row, count++);
  if (count !== expected) throw new Error(`the prepared statement read ${count} rows, expected ${expected}`);

  const byId = `${query} WHERE id = ?`;
  const seven = await client.execute(byId, [7], { prepare: true });
  if (seven.rows.length !== 1) throw new Error(`id 7 read ${seven.rows.length} rows`);
  checkRow(seven.rows[0], 7);
  // The client encodes 7 by the marker's type in the prepared metadata.
  if (seven.columns.map((c) => `${c.name} ${c.type.code}`).join(',') !== 'id 9,big 2,name 13,score 7,flag 4') {
    throw new Error(`the prepared result's columns read ${JSON.stringify(seven.columns)}`);
  }

  forgetPrepared();
  const eight = await client.execute(byId, [8], { prepare: true });
  if (eight.rows.length !== 1) throw new Error(`id 8 read ${eight.rows.length} rows after the peer forgot`);
  checkRow(eight.rows[0], 8);

  let refused = null;
  try {
    await client.execute('SELEC nope', [], { prepare: true });
  } catch (e) {
    refused = e;
  }
  if (!refused || refused.code !== 0x2000 || !/no viable alternative/.test(refused.message)) {
    throw new Error(`preparing a bad statement answered ${refused ? `${refused.code} ${refused.message}` : 'no error'}`);
  }
  return count;
}

const [port, expected, mode] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];
const query = 'SELECT id, big, name, score, flag FROM bench.rows';

async function main() {
  const client = new cassandra.Client({
    contactPoints: [`127.0.0.1:${port}`],
    localDataCenter: 'datacenter1',
    authProvider: new cassandra.auth.PlainTextAuthProvider('bench', 'bench'),
    isMetadataSyncEnabled: false,
    pooling: { coreConnectionsPerHost: { [cassandra.types.distance.local]: 1 } },
  });
  await client.connect();
  const version = client.controlConnection.protocolVersion;
  const started = process.hrtime.bigint();
  let first = null;
  let count = 0;
  const result = await client.execute(query, [], { prepare: false, fetchSize: 500 });
  for await (const row of result) {
    if (first === null) first = process.hrtime.bigint();
    if (mode !== 'bench') checkRow(row, count);
    count++;
  }
  const ended = process.hrtime.bigint();
  const prepared = mode === 'bench' ? 0 : await preparedChecks(client);
  await client.shutdown();
  if (count !== expected) throw new Error(`read ${count} rows, expected ${expected}`);
  if (version !== 4) throw new Error(`negotiated protocol version ${version}, expected 4`);
  const seconds = Number(ended - started) / 1e9;
  const firstMs = first === null ? 0 : Number(first - started) / 1e6;
  if (mode === 'bench') {
    console.log(`cassandra-driver rows ${count} seconds ${seconds.toFixed(3)} rows_per_second ${Math.round(count / seconds)} first_row_ms ${firstMs.toFixed(2)}`);
  } else {
    console.log(`ok ${count} rows over protocol version ${version}, ${prepared} rows through a prepared statement`);
  }
}

main().catch((e) => {
  console.error(`cql-check: ${e.stack || e}`);
  process.exit(1);
});
