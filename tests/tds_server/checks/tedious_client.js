// Drives tedious against the stand-in and prints what it read as one JSON document.
// Usage: node tedious_client.js PORT CA_FILE USER PASSWORD [EXTRA_JSON]
// EXTRA_JSON: a list of [kind, sql] requests ("batch" or "rpc") run after the fixed ones.
// Every value is turned into text here so the caller compares text with text.
'use strict';

const fs = require('fs');
const path = require('path');
const { Connection, Request, TYPES } = require(path.join(__dirname, '..', 'node_modules', 'tedious'));

const [port, caFile, userName, password, extra] = process.argv.slice(2);

function text(v) {
  if (v === null || v === undefined) return null;
  if (Buffer.isBuffer(v)) return v.toString('hex');
  if (v instanceof Date) {
    let s = v.toISOString();
    if (v.nanosecondsDelta) s += ` +${v.nanosecondsDelta.toFixed(7)}s`;
    return s;
  }
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

function run(conn, kind, sql, params) {
  return new Promise((resolve) => {
    const sets = [];
    let current = null;
    const req = new Request(sql, (err) => {
      resolve({ sql, kind, error: err ? err.message : null, sets });
    });
    req.on('columnMetadata', (cols) => {
      current = { columns: cols.map((c) => ({ name: c.colName, type: c.type.name })), rows: [] };
      sets.push(current);
    });
    req.on('row', (cols) => current.rows.push(cols.map((c) => text(c.value))));
    for (const [name, type, value, opts] of params || []) req.addParameter(name, TYPES[type], value, opts);
    if (kind === 'batch') conn.execSqlBatch(req); else conn.execSql(req);
  });
}

// A batch that waits on the server, cancelled once its first message has arrived (the
// batch is then surely running there): tedious sends ATTENTION and ends the request when
// the server acknowledges it.
function cancelled(conn) {
  return new Promise((resolve) => {
    const req = new Request("PRINT 'waiting'; WAITFOR DELAY '00:00:30'", (err) => {
      resolve({ error: err ? err.message : null, code: err ? err.code : null });
    });
    conn.once('infoMessage', () => conn.cancel());
    conn.execSqlBatch(req);
  });
}

async function main() {
  const conn = new Connection({
    server: 'localhost',
    authentication: { type: 'default', options: { userName, password } },
    options: {
      port: Number(port),
      encrypt: true,
      trustServerCertificate: false,
      cryptoCredentialsDetails: { ca: fs.readFileSync(caFile) },
      database: 'master',
      connectTimeout: 15000,
      requestTimeout: 15000,
    },
  });
  const out = { connected: false, results: [] };
  await new Promise((resolve) => {
    conn.on('connect', (err) => {
      out.connected = !err;
      if (err) out.connect_error = err.message;
      resolve();
    });
    conn.connect();
  });
  if (out.connected) {
    out.results.push(await run(conn, 'batch', "SELECT 1 AS one, N'tedious' AS name"));
    out.results.push(await run(conn, 'rpc', 'SELECT @a AS a, @b AS b, @c AS c',
      [['a', 'Int', 5], ['b', 'NVarChar', 'ünï'], ['c', 'Decimal', 12.5, { precision: 5, scale: 2 }]]));
    for (const t of ['all_types', 'variant_and_udt', 'code_pages']) {
      out.results.push(await run(conn, 'batch', `SELECT * FROM ${t}`));
    }
    out.results.push(await run(conn, 'rpc', 'SELECT * FROM all_types'));
    for (const [kind, sql] of JSON.parse(extra || '[]')) {
      out.results.push(await run(conn, kind, sql));
    }
    out.cancel = await cancelled(conn);
    out.after_cancel = await run(conn, 'batch', 'SELECT @@SPID AS spid');
    conn.close();
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ connected: false, connect_error: `crash: ${e.stack}` }) + '\n');
  process.exitCode = 1;
});
