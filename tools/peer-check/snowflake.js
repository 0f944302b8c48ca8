// Snowflake's own client (npm's snowflake-sdk, pointed at the fake service
// through its accessUrl option) against qv-snowflake-peer: a refused and an
// accepted login, a query, a row of every type and a row of nulls, a result
// sent in parts (fetched by the client from the part addresses), an error
// with its code and SQL state, a statement answered "in progress" first
// (the client polls its result's address), and the session's end. The
// client reads only JSON rowsets; the Arrow rowset the service sends to a
// client that reads Arrow (this program's driver) is fetched here as that
// driver asks for it and read by apache-arrow, and each of its values must
// mean what the client read from the JSON rowset.
//   node snowflake.js PORT
'use strict';
const http = require('http');
const snowflake = require('snowflake-sdk');
const { tableFromIPC } = require('apache-arrow');

const port = Number(process.argv[2]);
snowflake.configure({ logLevel: 'OFF' });

function check(ok, what) {
  if (!ok) throw new Error(what);
}

function connect(password) {
  const c = snowflake.createConnection({
    account: 'qvpeer', username: 'ann', password, database: 'SALES', accessUrl: `http://127.0.0.1:${port}`,
  });
  return new Promise((resolve, reject) => c.connect((err) => (err ? reject(err) : resolve(c))));
}

function run(c, sqlText) {
  return new Promise((resolve, reject) =>
    c.execute({ sqlText, complete: (err, stmt, rows) => (err ? reject(err) : resolve({ stmt, rows })) }));
}

// A POST as this program's driver sends it; answers the parsed reply.
function post(path, body, token) {
  const headers = { 'Content-Type': 'application/json', Accept: 'application/json' };
  if (token) headers.Authorization = `Snowflake Token="${token}"`;
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port, path, method: 'POST', headers }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve(JSON.parse(text)));
    });
    r.on('error', reject);
    r.end(JSON.stringify(body));
  });
}

const hex = (b) => Buffer.from(b).toString('hex').toUpperCase();

async function main() {
  let refused = null;
  try {
    await connect('wrong');
  } catch (e) {
    refused = e;
  }
  check(refused && refused.code === '390100', `a wrong password answered ${refused ? `${refused.code} ${refused.message}` : 'a session'}`);

  const c = await connect('pw');
  const one = await run(c, 'select 1');
  check(JSON.stringify(one.rows) === '[{"1":1}]', `select 1 read ${JSON.stringify(one.rows)}`);

  const every = await run(c, 'select * from every_type');
  check(every.rows.length === 2, `every_type read ${every.rows.length} rows`);
  const v = every.rows[0];
  const columns = every.stmt.getColumns().map((col) => `${col.getName()} ${col.getType()}`).join(', ');
  check(columns === 'N_FIXED fixed, N_DEC fixed, N_REAL real, T_TEXT text, B_BOOL boolean, D_DATE date, T_TIME time, ' +
    'TS_NTZ timestamp_ntz, TS_LTZ timestamp_ltz, TS_TZ timestamp_tz, TS_NTZ3 timestamp_ntz, TS_TZ3 timestamp_tz, ' +
    'BIN binary, V_VARIANT variant', `the columns read ${columns}`);
  const instant = Date.UTC(2024, 0, 2, 3, 4, 5, 123);
  const wanted = {
    N_FIXED: -42, N_DEC: 123.45, N_REAL: 1.5, T_TEXT: 'h\u00e9llo \u2603', B_BOOL: true,
    D_DATE: Date.UTC(2024, 0, 2), TS_NTZ: instant, TS_LTZ: instant, TS_TZ: instant, TS_NTZ3: instant, TS_TZ3: instant,
    BIN: 'DEADBEEF',
  };
  for (const [name, want] of Object.entries(wanted)) {
    let got = v[name];
    if (got instanceof Date) got = got.getTime();
    if (Buffer.isBuffer(got)) got = hex(got);
    check(got === want, `${name} reads ${JSON.stringify(v[name])}, not ${JSON.stringify(want)}`);
  }
  check(String(v.T_TIME).startsWith('03:04:05'), `T_TIME reads ${JSON.stringify(v.T_TIME)}`);
  check(JSON.stringify(v.V_VARIANT) === '{"a":1}', `V_VARIANT reads ${JSON.stringify(v.V_VARIANT)}`);
  // The client shows a null time as the text NULL, whatever the service sent.
  check(Object.entries(every.rows[1]).every(([k, x]) => x === null || (k === 'T_TIME' && x === 'NULL')),
    `the row of nulls reads ${JSON.stringify(every.rows[1])}`);

  const numbers = await run(c, 'select n from numbers');
  check(numbers.rows.length === 2345, `numbers read ${numbers.rows.length} rows, not 2345`);
  numbers.rows.forEach((r, i) => check(r.N === i, `number ${i} reads ${JSON.stringify(r)}`));

  let failed = null;
  try {
    await run(c, 'select nope');
  } catch (e) {
    failed = e;
  }
  check(failed && failed.code === '000904' && failed.sqlState === '42000' && /invalid identifier 'NOPE'/.test(failed.message),
    `select nope answered ${failed ? `${failed.code} ${failed.sqlState} ${failed.message}` : 'rows'}`);

  const slow = await run(c, 'call slow()');
  check(JSON.stringify(slow.rows) === '[{"SLOW":"done"}]', `call slow() read ${JSON.stringify(slow.rows)}`);
  await new Promise((resolve, reject) => c.destroy((err) => (err ? reject(err) : resolve())));

  // The Arrow rowset, asked for as this program's driver asks.
  const login = await post('/session/v1/login-request?databaseName=SALES', {
    data: { ACCOUNT_NAME: '127.0.0.1', CLIENT_APP_ID: 'quorvantel', CLIENT_ENVIRONMENT: { APPLICATION: 'quorvantel work', database: 'SALES' },
      LOGIN_NAME: 'ann', PASSWORD: 'pw', SESSION_PARAMETERS: {} },
  });
  check(login.success && login.data.token, `the driver's login answered ${JSON.stringify(login)}`);
  const reply = await post('/queries/v1/query-request', { sqlText: 'select * from every_type' }, login.data.token);
  check(reply.success && reply.data.queryResultFormat === 'arrow' && reply.data.rowsetBase64,
    `the driver's every_type came as ${reply.data && reply.data.queryResultFormat}`);
  const table = tableFromIPC(Buffer.from(reply.data.rowsetBase64, 'base64'));
  const rowtype = reply.data.rowtype;
  check(table.numRows === 2 && table.schema.fields.length === rowtype.length, `the Arrow rowset holds ${table.numRows} rows of ${table.schema.fields.length} columns`);
  table.schema.fields.forEach((f, i) => {
    check(f.name === rowtype[i].name && f.metadata.get('logicalType') === rowtype[i].type.toUpperCase(),
      `Arrow field ${i} is ${f.name} ${f.metadata.get('logicalType')}, the rowtype says ${rowtype[i].name} ${rowtype[i].type}`);
  });
  const a = table.get(0).toJSON();
  const scaled = (n, i) => Number(n) / 10 ** rowtype[i].scale;
  const stamp = (s) => Number(s.epoch) * 1000 + Math.floor(s.fraction / 1e6);
  const meant = {
    N_FIXED: scaled(a.N_FIXED, 0), N_DEC: scaled(a.N_DEC, 1), N_REAL: a.N_REAL, T_TEXT: a.T_TEXT, B_BOOL: a.B_BOOL,
    D_DATE: a.D_DATE, TS_NTZ: stamp(a.TS_NTZ.toJSON()), TS_LTZ: stamp(a.TS_LTZ.toJSON()), TS_TZ: stamp(a.TS_TZ.toJSON()),
    TS_NTZ3: Number(a.TS_NTZ3), TS_TZ3: Number(a.TS_TZ3.toJSON().epoch),
    BIN: hex(a.BIN),
  };
  for (const [name, want] of Object.entries(wanted))
    check(meant[name] === want, `Arrow ${name} means ${JSON.stringify(meant[name])}, the JSON rowset ${JSON.stringify(want)}`);
  check(a.TS_TZ.toJSON().timezone - 1440 === 120 && a.TS_TZ3.toJSON().timezone - 1440 === 120,
    `Arrow TS_TZ's zone is ${a.TS_TZ.toJSON().timezone}, TS_TZ3's ${a.TS_TZ3.toJSON().timezone}`);
  check(Number(a.T_TIME) === 11045123456789, `Arrow T_TIME is ${a.T_TIME}`);
  check(JSON.stringify(JSON.parse(a.V_VARIANT)) === JSON.stringify(v.V_VARIANT), `Arrow V_VARIANT is ${a.V_VARIANT}`);
  check(Object.values(table.get(1).toJSON()).every((x) => x === null), 'the Arrow row of nulls holds a value');

  console.log(`ok: snowflake-sdk ${require('snowflake-sdk/package.json').version} logged in, read 1 row, every type, ` +
    `2345 rows of which ${numbers.rows.length - 500} in parts, error 000904, a polled result; apache-arrow read the ` +
    'Arrow rowset with the same values');
}

main().catch((e) => {
  console.error(`snowflake-check: ${e.stack || e}`);
  process.exit(1);
});
