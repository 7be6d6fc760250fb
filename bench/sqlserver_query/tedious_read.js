// Reads one query's rows with tedious and keeps them, as a client holding
// the result would; prints the row count. Usage:
//   node tedious_read.js MODULE_DIR PORT CA_FILE USER PASSWORD SQL full|login
// ("login": TLS for the login only)
'use strict';

const fs = require('fs');
const path = require('path');

const [moduleDir, port, caFile, userName, password, sql, mode] = process.argv.slice(2);
const { Connection, Request } = require(path.join(moduleDir, 'tedious'));

const conn = new Connection({
  server: 'localhost',
  authentication: { type: 'default', options: { userName, password } },
  options: {
    port: Number(port),
    encrypt: mode !== 'login',
    trustServerCertificate: false,
    cryptoCredentialsDetails: { ca: fs.readFileSync(caFile) },
    connectTimeout: 30000,
    requestTimeout: 0,
  },
});
conn.on('connect', (err) => {
  if (err) {
    process.stderr.write(`connect failed: ${err.message}\n`);
    process.exit(2);
  }
  const rows = [];
  const req = new Request(sql, (e) => {
    if (e) {
      process.stderr.write(`query failed: ${e.message}\n`);
      process.exit(3);
    }
    process.stdout.write(`${rows.length}\n`);
    conn.close();
  });
  req.on('row', (cols) => rows.push(cols.map((c) => c.value)));
  conn.execSqlBatch(req);
});
conn.connect();
