// An independent CQL client against the fake peer: logs in with a password,
// falls back from the newer protocol version it offers first to version 4,
// and pages through a five-column result 500 rows at a time.
//   node check.js PORT ROWS         checks every row and prints "ok ..."
//   node check.js PORT ROWS bench   reads every row and prints its timings
'use strict';
const cassandra = require('cassandra-driver');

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
    if (mode !== 'bench') {
      const i = count;
      if (row.id !== i || row.big.toString() !== String(BigInt(i) * 1000003n) || row.name !== `name ${i}` ||
          row.score !== i / 4 || row.flag !== (i % 2 === 1)) {
        throw new Error(`row ${i} reads ${JSON.stringify(row)}`);
      }
    }
    count++;
  }
  const ended = process.hrtime.bigint();
  await client.shutdown();
  if (count !== expected) throw new Error(`read ${count} rows, expected ${expected}`);
  if (version !== 4) throw new Error(`negotiated protocol version ${version}, expected 4`);
  const seconds = Number(ended - started) / 1e9;
  const firstMs = first === null ? 0 : Number(first - started) / 1e6;
  if (mode === 'bench') {
    console.log(`cassandra-driver rows ${count} seconds ${seconds.toFixed(3)} rows_per_second ${Math.round(count / seconds)} first_row_ms ${firstMs.toFixed(2)}`);
  } else {
    console.log(`ok ${count} rows over protocol version ${version}`);
  }
}

main().catch((e) => {
  console.error(`cql-check: ${e.stack || e}`);
  process.exit(1);
});
