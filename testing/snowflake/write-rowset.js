// Writes every-type.arrows, the Arrow rowset the fake Snowflake service
// (qv/testing/snowflake_service_peer.h) sends for "select * from every_type"
// to a session that reads Arrow, in the shapes the service uses: each
// field's metadata names its logical type with its precision and scale, a
// fixed value travels as its scaled integer, a date as days, a time as its
// scaled integer, a timestamp of scale 9 as a struct of epoch seconds and
// nanoseconds (and the zone's offset in minutes plus 1440), one of scale 3
// as its scaled integer (a zoned one as a struct of that and the zone),
// binary as bytes and a variant as its JSON text. A row of values, then a
// row of nulls; the JSON rowset of the same statement is written beside it
// in the peer, and scripts/peer-check has snowflake-sdk and apache-arrow
// compare the two.
// Uses the apache-arrow that scripts/setup installs under tools/arrow-fixtures.
//   node write-rowset.js OUT_FILE
'use strict';
const path = require('path');
const fs = require('fs');
const arrow = require(path.join(__dirname, '../../tools/arrow-fixtures/node_modules/apache-arrow'));
const { RecordBatchStreamWriter, Field, Schema, Struct, Utf8, Int32, Int64, Float64, Bool, DateDay, Binary, makeData,
  RecordBatch } = arrow;

const valid = new Uint8Array([1]);  // row 0 set, row 1 null

function meta(logicalType, extra) {
  return new Map(Object.entries({ logicalType, ...extra }).map(([k, v]) => [k, String(v)]));
}
function ints(type, Array, value) {
  return makeData({ type, length: 2, nullCount: 1, nullBitmap: valid, data: new Array([value, Array === BigInt64Array ? 0n : 0]) });
}
function texts(type, value) {
  const bytes = Buffer.from(value);
  return makeData({ type, length: 2, nullCount: 1, nullBitmap: valid, valueOffsets: new Int32Array([0, bytes.length, bytes.length]),
    data: new Uint8Array(bytes) });
}
function stamp(fields) {
  const children = fields.map(([name, type, Array, value]) => ints(type, Array, value));
  const type = new Struct(fields.map(([name, type]) => new Field(name, type, false)));
  return makeData({ type, length: 2, nullCount: 1, nullBitmap: valid, children });
}

const epoch = 1704164645n;  // 2024-01-02 03:04:05 UTC
const columns = [
  ['N_FIXED', meta('FIXED', { precision: 38, scale: 0 }), ints(new Int64(), BigInt64Array, -42n)],
  ['N_DEC', meta('FIXED', { precision: 10, scale: 2 }), ints(new Int64(), BigInt64Array, 12345n)],
  ['N_REAL', meta('REAL'), ints(new Float64(), Float64Array, 1.5)],
  ['T_TEXT', meta('TEXT', { charLength: 16777216 }), texts(new Utf8(), 'h\u00e9llo \u2603')],
  ['B_BOOL', meta('BOOLEAN'), makeData({ type: new Bool(), length: 2, nullCount: 1, nullBitmap: valid, data: new Uint8Array([1]) })],
  ['D_DATE', meta('DATE'), ints(new DateDay(), Int32Array, 19724)],
  ['T_TIME', meta('TIME', { scale: 9 }), ints(new Int64(), BigInt64Array, 11045123456789n)],
  ['TS_NTZ', meta('TIMESTAMP_NTZ', { scale: 9 }),
    stamp([['epoch', new Int64(), BigInt64Array, epoch], ['fraction', new Int32(), Int32Array, 123456789]])],
  ['TS_LTZ', meta('TIMESTAMP_LTZ', { scale: 9 }),
    stamp([['epoch', new Int64(), BigInt64Array, epoch], ['fraction', new Int32(), Int32Array, 123456789]])],
  ['TS_TZ', meta('TIMESTAMP_TZ', { scale: 9 }),
    stamp([['epoch', new Int64(), BigInt64Array, epoch], ['fraction', new Int32(), Int32Array, 123456789],
      ['timezone', new Int32(), Int32Array, 1440 + 120]])],
  ['TS_NTZ3', meta('TIMESTAMP_NTZ', { scale: 3 }), ints(new Int64(), BigInt64Array, epoch * 1000n + 123n)],
  ['TS_TZ3', meta('TIMESTAMP_TZ', { scale: 3 }),
    stamp([['epoch', new Int64(), BigInt64Array, epoch * 1000n + 123n], ['timezone', new Int32(), Int32Array, 1440 + 120]])],
  ['BIN', meta('BINARY', { byteLength: 8388608 }), texts(new Binary(), '\xde\xad\xbe\xef')],
  ['V_VARIANT', meta('VARIANT'), texts(new Utf8(), '{\n  "a": 1\n}')],
];
// Binary's bytes, not the UTF-8 of the text above.
columns[12][2] = makeData({ type: new Binary(), length: 2, nullCount: 1, nullBitmap: valid, valueOffsets: new Int32Array([0, 4, 4]),
  data: new Uint8Array([0xde, 0xad, 0xbe, 0xef]) });

const schema = new Schema(columns.map(([name, metadata, data]) => new Field(name, data.type, true, metadata)));
const batch = new RecordBatch(schema, makeData({ type: new Struct(schema.fields), length: 2, nullCount: 0, children: columns.map((c) => c[2]) }));
fs.writeFileSync(process.argv[2], RecordBatchStreamWriter.writeAll([batch]).toUint8Array(true));
