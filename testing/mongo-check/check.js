// An independent client against the MongoDB wire peer of the tests.
//   node check.js check PORT        ping, a find that needs getMore, listCollections on "shop"
//   node check.js read PORT DB COLL reads the collection with batch size 500; prints rows and seconds
//   node check.js ejson PORT DB COLL prints each document's "v" as canonical Extended JSON, one a line
'use strict';
const { MongoClient, BSON } = require('mongodb');

async function main() {
  const [mode, port, db, coll] = process.argv.slice(2);
  const client = new MongoClient(`mongodb://127.0.0.1:${port}/?directConnection=true`, {
    serverSelectionTimeoutMS: 10000,
    appName: 'node check',
  });
  await client.connect();
  try {
    if (mode === 'check') {
      const shop = client.db('shop');
      const ping = await shop.command({ ping: 1 });
      if (ping.ok !== 1) throw new Error('ping answered ' + JSON.stringify(ping));
      const docs = await shop.collection('orders').find({}).toArray();
      if (docs.length !== 150) throw new Error(`find read ${docs.length} documents, not 150`);
      const names = (await shop.listCollections().toArray()).map((c) => c.name).sort();
      if (names.join(',') !== 'orders,recent') throw new Error('listCollections answered ' + names.join(','));
      console.log('mongo check: ok');
    } else if (mode === 'read') {
      const start = process.hrtime.bigint();
      let rows = 0;
      for await (const _ of client.db(db).collection(coll).find({}, { batchSize: 500 })) rows++;
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      console.log(`${rows} ${seconds}`);
    } else if (mode === 'ejson') {
      const docs = await client.db(db).collection(coll).find({}, { promoteValues: false, bsonRegExp: true }).toArray();
      for (const d of docs) console.log(BSON.EJSON.stringify(d.v, { relaxed: false }));
    } else {
      throw new Error('no mode ' + mode);
    }
  } finally {
    await client.close();
  }
}

main().catch((e) => {
  console.error('mongo check: ' + (e && e.message ? e.message : e));
  process.exit(1);
});
