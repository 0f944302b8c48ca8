// A loopback test peer that answers ClickHouse's HTTP interface from an
// embedded engine (the chdb package), for the driver's tests and benchmark.
// It checks the user and key headers, applies the URL's settings, binds
// param_* fields from the URL or a multipart form, streams results in the
// asked format, answers failures with status 500 and the engine's text, and
// stops a running query when asked to kill it by its query id.
//
//   node peer.js --data DIR [--user default] [--password ''] [--port 0]
// prints "CH_PORT=<port>" once it listens on 127.0.0.1.
'use strict';
const http = require('http');
const crypto = require('crypto');
const { Session } = require('chdb');

function arg(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const dataDir = arg('data', null);
const wantUser = arg('user', 'default');
const wantPassword = arg('password', '');
const port = Number(arg('port', '0'));
if (!dataDir) {
  process.stderr.write('peer.js needs --data DIR\n');
  process.exit(2);
}

const session = new Session(dataDir);

// One engine call at a time: the session is not shared between queries.
let queue = Promise.resolve();
function exclusive(work) {
  const run = queue.then(work, work);
  queue = run.catch(() => {});
  return run;
}

const running = new Map(); // query_id -> { stop(text) }

function engineText(e) {
  const m = String(e && e.message ? e.message : e);
  const at = m.indexOf('Code: ');
  return at >= 0 ? m.slice(at).trim() : m.trim();
}
function codeOf(text) {
  const m = /^Code: (\d+)/.exec(text);
  return m ? m[1] : '1000';
}

// Reverses the escaping of the HTTP interface's parameter values.
function unescapeParam(v) {
  let out = '';
  for (let i = 0; i < v.length; i++) {
    if (v[i] === '\\' && i + 1 < v.length) {
      const c = v[++i];
      out += c === 'n' ? '\n' : c === 't' ? '\t' : c === '0' ? '\0' : c;
    } else {
      out += v[i];
    }
  }
  return out;
}

function parseMultipart(body, type) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/.exec(type);
  if (!m) return [];
  const boundary = '--' + (m[1] || m[2]);
  const text = body.toString('binary');
  const fields = [];
  let pos = text.indexOf(boundary);
  while (pos >= 0) {
    pos += boundary.length;
    if (text.startsWith('--', pos)) break;
    const headEnd = text.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) break;
    const head = text.slice(pos, headEnd);
    const next = text.indexOf('\r\n' + boundary, headEnd + 4);
    if (next < 0) break;
    const name = (/name="([^"]*)"/.exec(head) || [])[1] || '';
    fields.push([name, Buffer.from(text.slice(headEnd + 4, next), 'binary').toString('utf8')]);
    pos = next + 2;
  }
  return fields;
}

function fail(res, status, text) {
  if (!res.headersSent) {
    res.writeHead(status, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Exception-Code': codeOf(text) });
  }
  res.end(text + '\n');
}

const killPattern = /^\s*kill\s+query\s+where\s+query_id\s*=\s*'((?:[^'\\]|''|\\.)*)'\s*(sync)?\s*;?\s*$/i;

async function answer(req, res, body) {
  const url = new URL(req.url, 'http://peer/');
  const user = req.headers['x-clickhouse-user'] ?? 'default';
  const key = req.headers['x-clickhouse-key'] ?? '';
  if (user !== wantUser || key !== wantPassword) {
    return fail(res, 500,
      `Code: 516. DB::Exception: ${user}: Authentication failed: password is incorrect, or there is no user with such name. (AUTHENTICATION_FAILED)`);
  }
  let query = '';
  const params = {};
  const settings = [];
  let format = 'TabSeparated';
  let database = 'default';
  let queryId = crypto.randomUUID();
  for (const [k, v] of url.searchParams) {
    if (k === 'default_format') format = v;
    else if (k === 'database') database = v;
    else if (k === 'query_id') queryId = v;
    else if (k === 'query') query = v + (query ? '\n' + query : '');
    else if (k.startsWith('param_')) params[k.slice(6)] = unescapeParam(v);
    else settings.push([k, v]);
  }
  const type = req.headers['content-type'] || '';
  if (type.startsWith('multipart/form-data')) {
    for (const [k, v] of parseMultipart(body, type)) {
      if (k === 'query') query = query ? query + '\n' + v : v;
      else if (k.startsWith('param_')) params[k.slice(6)] = unescapeParam(v);
    }
  } else if (body.length) {
    query = query ? query + '\n' + body.toString('utf8') : body.toString('utf8');
  }

  const kill = killPattern.exec(query);
  if (kill) {
    const id = kill[1].replace(/''/g, "'").replace(/\\(.)/g, '$1');
    const target = running.get(id);
    // The tests count the kills a statement drew.
    process.stdout.write(`KILL ${id}\n`);
    if (target) await target.stop();
    res.writeHead(200, { 'Content-Type': 'text/tab-separated-values; charset=UTF-8' });
    return res.end(target ? `finished\t${id}\n` : '');
  }

  await exclusive(async () => {
    // The request's own settings and database, checked like the server's.
    for (const [k, v] of settings) {
      if (!/^[A-Za-z0-9_]+$/.test(k)) return fail(res, 500, `Code: 115. DB::Exception: Unknown setting ${k}. (UNKNOWN_SETTING)`);
      const value = /^[A-Za-z0-9_.]+$/.test(v) ? v : `'${v.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
      try {
        session.query(`SET ${k} = ${value}`);
      } catch (e) {
        return fail(res, 500, engineText(e));
      }
    }
    try {
      session.query(`USE \`${database.replace(/`/g, '``')}\``);
    } catch (e) {
      return fail(res, 500, engineText(e));
    }

    const tag = crypto.randomBytes(8).toString('hex');
    let stream;
    try {
      stream = Object.keys(params).length
        ? session.queryStreamBind(query, params, { format })
        : session.queryStream(query, { format });
    } catch (e) {
      const text = engineText(e);
      if (!/Streaming query is not supported/.test(text)) return fail(res, 500, text);
      // Statements that do not stream (definitions, EXPLAIN, SHOW) run whole.
      try {
        const r = Object.keys(params).length
          ? await session.queryBindAsync(query, params, { format })
          : await session.queryAsync(query, { format });
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Query-Id': queryId });
        return res.end(Buffer.from(r.bytes()));
      } catch (e2) {
        return fail(res, 500, engineText(e2));
      }
    }
    let stopped = null;
    let clientGone = false;
    const done = new Promise((resolve) => {
      running.set(queryId, {
        stop: () => {
          stopped = `Code: 394. DB::Exception: Query was cancelled. (QUERY_WAS_CANCELLED)`;
          try { stream.cancel(); } catch (_) {}
          return done;
        },
      });
      res.on('close', () => {
        if (!res.writableFinished) {
          clientGone = true;
          try { stream.cancel(); } catch (_) {}
        }
      });
      (async () => {
        const head = () => {
          if (!res.headersSent)
            res.writeHead(200, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Query-Id': queryId,
                                 'X-ClickHouse-Exception-Tag': tag });
        };
        try {
          // The engine writes a "WithNames" format's header lines again at the
          // top of every streamed block; a server writes them once.
          const headerLines = /WithNamesAndTypes$/i.test(format) ? 2 : /WithNames$/i.test(format) ? 1 : 0;
          let blocks = 0;
          for await (const chunk of stream) {
            if (stopped || clientGone) break;
            head();
            let bytes = Buffer.from(chunk.raw());
            if (blocks++ > 0) {
              for (let k = 0; k < headerLines; k++) {
                const nl = bytes.indexOf(10);
                bytes = nl < 0 ? Buffer.alloc(0) : bytes.subarray(nl + 1);
              }
            }
            if (!res.write(bytes)) {
              await new Promise((r) => { res.once('drain', r); res.once('close', r); });
            }
          }
          if (stopped) throw new Error(stopped);
          head();
          res.end();
        } catch (e) {
          let text = stopped || engineText(e);
          if (!stopped && !clientGone && !res.headersSent && /Streaming query is not supported/.test(text)) {
            // Statements that do not stream (definitions, EXPLAIN, SHOW) run whole.
            try {
              const r = Object.keys(params).length
                ? await session.queryBindAsync(query, params, { format })
                : await session.queryAsync(query, { format });
              head();
              res.end(Buffer.from(r.bytes()));
              return;
            } catch (e2) {
              text = engineText(e2);
            }
          }
          if (clientGone) {
            // nothing to tell
          } else if (!res.headersSent) {
            fail(res, 500, text);
          } else {
            const block = `${text}\n`;
            res.end(`__exception__\r\n${tag}\r\n${block}${Buffer.byteLength(block)} ${tag}\r\n__exception__\r\n`);
          }
        } finally {
          running.delete(queryId);
          resolve();
        }
      })();
    });
    await done;
  });
}

const server = http.createServer((req, res) => {
  const parts = [];
  req.on('data', (d) => parts.push(d));
  req.on('end', () => {
    answer(req, res, Buffer.concat(parts)).catch((e) => fail(res, 500, engineText(e)));
  });
});
server.keepAliveTimeout = 3000;
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`CH_PORT=${server.address().port}\n`);
});
for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => {
    server.close();
    try { session.close(); } catch (_) {}
    process.exit(0);
  });
}
