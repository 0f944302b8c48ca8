// The products' own clients against the fake search cluster
// (qv-search-peer): @elastic/elasticsearch against it as Elasticsearch, the
// OpenSearch client against it as OpenSearch. Each reads the cluster's info,
// runs SQL and pages with its cursor through all 1234 rows, closes a cursor,
// lists the indices and reads a mapping.
//   node search.js elasticsearch|opensearch PORT
'use strict';

const [product, port] = [process.argv[2], Number(process.argv[3])];
const rowsWanted = 1234;

function check(ok, what) {
  if (!ok) throw new Error(what);
}

// Both clients answer { body } in the OpenSearch client and the body itself
// in Elasticsearch's.
const bodyOf = (r) => (r && r.body !== undefined && r.statusCode !== undefined ? r.body : r);

function checkRows(rows, from) {
  rows.forEach((r, i) => check(r[0] === from + i && r[1] === `name ${from + i}`, `row ${from + i} reads ${JSON.stringify(r)}`));
}

async function elastic() {
  const { Client } = require('@elastic/elasticsearch');
  const client = new Client({ node: `http://127.0.0.1:${port}`, auth: { username: 'elastic', password: 'secret' } });
  const info = await client.info();
  check(info.version.number === '9.1.0' && info.tagline === 'You Know, for Search', `info reads ${JSON.stringify(info)}`);
  let page = await client.sql.query({ query: 'SELECT id, name FROM "logs-1"', fetch_size: 500 });
  check(JSON.stringify(page.columns) === '[{"name":"id","type":"long"},{"name":"name","type":"keyword"}]',
    `the columns read ${JSON.stringify(page.columns)}`);
  let read = 0;
  for (;;) {
    checkRows(page.rows, read);
    read += page.rows.length;
    if (!page.cursor) break;
    page = await client.sql.query({ cursor: page.cursor });
  }
  check(read === rowsWanted, `read ${read} rows of ${rowsWanted}`);
  const first = await client.sql.query({ query: 'SELECT id, name FROM "logs-1"', fetch_size: 500 });
  const closed = await client.sql.clearCursor({ cursor: first.cursor });
  check(closed.succeeded === true, `the cursor's close reads ${JSON.stringify(closed)}`);
  const indices = await client.cat.indices({ index: 'logs-*', format: 'json' });
  check(indices.length === 1 && indices[0].index === 'logs-1', `_cat/indices reads ${JSON.stringify(indices)}`);
  const mapping = await client.indices.getMapping({ index: 'logs-1' });
  check(mapping['logs-1'].mappings.properties.name.type === 'keyword', `_mapping reads ${JSON.stringify(mapping)}`);
  await client.close();
}

async function opensearch() {
  const { Client } = require('@opensearch-project/opensearch');
  const client = new Client({ node: `http://127.0.0.1:${port}`, auth: { username: 'admin', password: 'secret' } });
  const info = bodyOf(await client.info());
  check(info.version.distribution === 'opensearch' && info.version.number === '2.11.0', `info reads ${JSON.stringify(info)}`);
  let page = bodyOf(await client.sql.query({ format: 'jdbc', body: { query: 'SELECT id, name FROM `logs-1`', fetch_size: 500 } }));
  check(JSON.stringify(page.schema) === '[{"name":"id","type":"long"},{"name":"name","type":"keyword"}]',
    `the schema reads ${JSON.stringify(page.schema)}`);
  let read = 0;
  for (;;) {
    checkRows(page.datarows, read);
    read += page.datarows.length;
    if (!page.cursor) break;
    page = bodyOf(await client.sql.query({ format: 'jdbc', body: { cursor: page.cursor } }));
  }
  check(read === rowsWanted, `read ${read} rows of ${rowsWanted}`);
  const first = bodyOf(await client.sql.query({ body: { query: 'SELECT id, name FROM `logs-1`', fetch_size: 500 } }));
  const closed = bodyOf(await client.sql.close({ body: { cursor: first.cursor } }));
  check(closed.succeeded === true, `the cursor's close reads ${JSON.stringify(closed)}`);
  const indices = bodyOf(await client.cat.indices({ index: 'logs-*', format: 'json' }));
  check(indices.length === 1 && indices[0].index === 'logs-1', `_cat/indices reads ${JSON.stringify(indices)}`);
  const mapping = bodyOf(await client.indices.getMapping({ index: 'logs-1' }));
  check(mapping['logs-1'].mappings.properties.name.type === 'keyword', `_mapping reads ${JSON.stringify(mapping)}`);
  await client.close();
}

(product === 'opensearch' ? opensearch() : elastic())
  .then(() => console.log(`ok: ${product}: info, ${rowsWanted} rows over the cursor, the cursor closed, the indices and a mapping`))
  .catch((e) => {
    console.error(`search-check: ${product}: ${e.stack || e}`);
    process.exit(1);
  });
