// Trino's own client (npm's trino-client) against the fake coordinator
// (qv-trino-peer): a query that pages through nextUri to its 1234 rows, a
// failed query with its error, and a running query cancelled by its id.
//   node trino.js PORT
'use strict';
const { Trino, BasicAuth } = require('trino-client');

const port = Number(process.argv[2]);

function check(ok, what) {
  if (!ok) throw new Error(what);
}

async function main() {
  const trino = Trino.create({
    server: `http://127.0.0.1:${port}`,
    catalog: 'hive',
    schema: 'default',
    auth: new BasicAuth('ana', 's3cret'),
  });

  const one = [];
  for await (const page of await trino.query('select 1')) one.push(...(page.data || []));
  check(JSON.stringify(one) === '[[1]]', `select 1 read ${JSON.stringify(one)}`);

  let rows = 0;
  let pages = 0;
  let columns = null;
  for await (const page of await trino.query('select n, name from numbers')) {
    check(!page.error, `the paged query failed: ${page.error && page.error.message}`);
    columns = columns || page.columns;
    for (const r of page.data || []) {
      check(r[0] === rows && r[1] === `name ${rows}`, `row ${rows} reads ${JSON.stringify(r)}`);
      rows++;
    }
    pages++;
  }
  check(rows === 1234, `read ${rows} rows of 1234`);
  check(pages === 3, `read the rows in ${pages} pages, not 3`);
  check(columns.map((c) => `${c.name} ${c.type}`).join(', ') === 'n bigint, name varchar(2147483647)',
    `the columns read ${JSON.stringify(columns)}`);

  let failed = null;
  for await (const page of await trino.query('select nope')) if (page.error) failed = page.error;
  check(failed && failed.errorName === 'COLUMN_NOT_FOUND' && failed.errorLocation.lineNumber === 1 &&
    failed.errorLocation.columnNumber === 8, `the failed query read ${JSON.stringify(failed)}`);

  const slow = await trino.query('select * from slow');
  // The coordinator's first answer (QUEUED) names the query; next() then
  // polls until the query has rows or ends, and the cancel ends it.
  const id = slow.iter.queryResult.id;
  check(slow.iter.queryResult.stats.state === 'QUEUED', 'the slow query was not queued');
  const pending = slow.next();
  const cancelled = await trino.cancel(id);
  check(cancelled.id === id, 'the cancel did not name the query');
  const last = await pending;
  check(last.value.error && last.value.error.errorName === 'USER_CANCELED', `after the cancel: ${JSON.stringify(last.value)}`);
  console.log('ok: trino-client paged 1234 rows over 3 pages, read COLUMN_NOT_FOUND at 1:8 and cancelled a query');
}

main().catch((e) => {
  console.error(`trino-check: ${e.stack || e}`);
  process.exit(1);
});
