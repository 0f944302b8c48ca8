// SQL Server's own JavaScript client (npm's tedious, TDS 7.4) against the
// scripted TDS server (qv-tds-peer): the login with encryption on (the whole
// connection over TLS, the server's certificate checked against the peer's
// CA) and without encryption, a result with every type the
// driver decodes and a row of nulls, an error, and a cancel of a running
// batch through an attention.
//   node tds.js PORT CA_FILE
'use strict';
const fs = require('fs');
const { Connection, Request } = require('tedious');

const [port, caFile] = [Number(process.argv[2]), process.argv[3]];

function check(ok, what) {
  if (!ok) throw new Error(what);
}

function connect(encrypt) {
  return new Promise((resolve, reject) => {
    const c = new Connection({
      server: '127.0.0.1',
      authentication: { type: 'default', options: { userName: 'alice', password: 'secret' } },
      options: {
        port,
        encrypt,
        trustServerCertificate: false,
        cryptoCredentialsDetails: { ca: fs.readFileSync(caFile) },
        serverName: 'localhost',
        tdsVersion: '7_4',
        connectTimeout: 15000,
        requestTimeout: 0,
      },
    });
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.on('error', () => {});
    c.connect();
  });
}

// Every row of a batch, each a list of values; rejects with the server's error.
function run(c, sql, onRequest) {
  return new Promise((resolve, reject) => {
    const rows = [];
    const r = new Request(sql, (err) => (err ? reject(err) : resolve(rows)));
    r.on('row', (columns) => rows.push(columns.map((col) => col.value)));
    c.execSqlBatch(r);
    if (onRequest) onRequest(r);
  });
}

const show = (v) => (v === null ? null : Buffer.isBuffer(v) ? `0x${v.toString('hex')}` : v instanceof Date ? v.toISOString() : v);

const expected = [
  ['c_tinyint', 255], ['c_smallint', -2], ['c_int', -3], ['c_bigint', '9007199254740993'], ['c_bit', true],
  ['c_real', 1.5], ['c_float', -2.25], ['c_money', 12.3456], ['c_smallmoney', -1.5],
  ['c_datetime', '2024-01-02T03:04:05.000Z'], ['c_smalldatetime', '2024-01-02T03:04:00.000Z'],
  ['c_intn', 42], ['c_bitn', false], ['c_floatn', 0.5], ['c_moneyn', 5], ['c_datetimen', '2024-01-02T00:00:00.000Z'],
  ['c_decimal', 12345.6789], ['c_numeric', -3.5], ['c_uniqueidentifier', '6F9619FF-8B86-D011-B42D-00C04FC964FF'],
  ['c_varchar', 'h\u00e9llo'], ['c_char', 'abc  '], ['c_nvarchar', '\u017c\u00f3\u0142w \u2603'], ['c_nchar', 'ab  '],
  ['c_varbinary', '0xdeadbeef'], ['c_binary', '0x01020304'], ['c_varchar_max', 'v'.repeat(9000)],
  ['c_nvarchar_max', 'long \u2603 text'], ['c_varbinary_max', '0xcafe'], ['c_text', 'some text'],
  ['c_ntext', 'some ntext'], ['c_image', '0x89504e47'], ['c_xml', '<a>1</a>'], ['c_udt', '0x5ac0'],
  ['c_sql_variant', -7],
  ['c_date', '2024-01-02T00:00:00.000Z'], ['c_time', '1970-01-01T03:04:05.123Z'],
  ['c_datetime2', '2024-01-02T03:04:05.123Z'], ['c_datetimeoffset', '2024-01-02T01:04:05.123Z'],
];
// The NOT NULL columns repeat their value in the row of nulls.
const notNull = 11;

async function main() {
  const c = await connect(true);
  const one = await run(c, 'select 1');
  check(JSON.stringify(one) === '[[1]]', `select 1 read ${JSON.stringify(one)}`);

  const rows = await run(c, 'select * from every_type');
  check(rows.length === 2 && rows[0].length === expected.length, `every_type read ${rows.length} rows of ${rows[0] && rows[0].length} columns`);
  expected.forEach(([name, want], i) => {
    check(show(rows[0][i]) === want, `${name} reads ${JSON.stringify(show(rows[0][i]))}, not ${JSON.stringify(want)}`);
    const nullWant = i < notNull ? want : null;
    check(show(rows[1][i]) === nullWant, `${name} of the row of nulls reads ${JSON.stringify(show(rows[1][i]))}`);
  });

  let failure = null;
  try {
    await run(c, 'select * from missing');
  } catch (e) {
    failure = e;
  }
  check(failure && failure.number === 208 && failure.message === "Invalid object name 'missing'.",
    `the error reads ${failure && failure.message}`);

  let cancelled = null;
  try {
    await run(c, "waitfor delay '00:10:00'", () => setImmediate(() => c.cancel()));
  } catch (e) {
    cancelled = e;
  }
  check(cancelled && cancelled.code === "ECANCEL", `the cancel ended with ${cancelled && (cancelled.code + " " + cancelled.message)}`);
  // The connection goes on after the attention.
  check(JSON.stringify(await run(c, 'select 1')) === '[[1]]', 'select 1 after the cancel failed');
  c.close();

  // Without encryption: tedious then offers none.
  const plain = await connect(false);
  check(JSON.stringify(await run(plain, 'select 1')) === '[[1]]', 'select 1 in the clear failed');
  plain.close();
  console.log(`ok: tedious logged in over TLS and in the clear, read ${expected.length} types, error 208 and a cancel`);
}

main().catch((e) => {
  console.error(`tds-check: ${e.stack || e}`);
  process.exit(1);
});
