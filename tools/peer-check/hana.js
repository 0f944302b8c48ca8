// The vendor's own HANA client (npm's hdb) against the fake HANA server
// (qv-hana-peer): it logs in through SCRAM, offering its methods and letting
// the server choose, reads one row, the same query with the page window the
// program appends, 100 rows over several fetches with each value checked,
// and a server error with its code.
//   node hana.js PORT [CA_FILE]   CA_FILE: speak TLS and trust that CA
'use strict';
const fs = require('fs');
const hdb = require('hdb');

const [port, caFile] = [Number(process.argv[2]), process.argv[3]];

function call(fn) {
  return new Promise((resolve, reject) => fn((err, value) => (err ? reject(err) : resolve(value))));
}

function check(ok, what) {
  if (!ok) throw new Error(what);
}

async function main() {
  const options = { host: '127.0.0.1', port, user: 'alice', password: 'secret' };
  if (caFile) Object.assign(options, { ca: fs.readFileSync(caFile), servername: 'localhost', sslHanaCloudCertificates: false });
  const client = hdb.createClient(options);
  client.on('error', () => {});
  await call((cb) => client.connect(cb));

  const one = await call((cb) => client.exec('select 1 from dummy', cb));
  check(JSON.stringify(one) === '[{"1":1}]', `select 1 from dummy read ${JSON.stringify(one)}`);
  const paged = await call((cb) => client.exec('select 1 from dummy\nlimit 501 offset 0', cb));
  check(JSON.stringify(paged) === '[{"1":1}]', `the windowed form read ${JSON.stringify(paged)}`);

  const rows = await call((cb) => client.exec('select id, name, amount, born from numbers', cb));
  check(rows.length === 100, `read ${rows.length} rows of 100`);
  rows.forEach((r, i) => {
    const born = new Date(Date.UTC(2000, 0, 1 + i)).toISOString().slice(0, 10);
    check(r.ID === i && r.NAME === `name ${i}` && Number(r.AMOUNT) === i + 0.25 && r.BORN === born,
      `row ${i} reads ${JSON.stringify(r)}`);
  });

  let failure = null;
  try {
    await call((cb) => client.exec('select nothing from nowhere', cb));
  } catch (e) {
    failure = e;
  }
  check(failure && failure.code === 257 && failure.sqlState === '42000', `the error reads ${failure && failure.message}`);

  await call((cb) => client.disconnect(cb));
  client.close();
  console.log(`ok: hdb logged in${caFile ? ' over TLS' : ''} and read 1 + 1 + 100 rows and error 257`);
}

main().catch((e) => {
  console.error(`hana-check: ${e.stack || e}`);
  process.exit(1);
});
