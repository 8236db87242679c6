#!/usr/bin/env node
// Prints what mdb-reader sees in a Jet file, as JSON on stdout, for tests that compare
// our files with a second reader.
//   node dump.js FILE [--password P]            -> {"tables": [...], "password": text or null}
//   node dump.js FILE TABLE [--password P]      -> {"columns": [...], "rows": [[...], ...]}
// Values: null, numbers, booleans, strings; bytes as {"hex": "..."}; dates as
// {"date": ISO text}; big integers as strings. Errors go to stderr with exit status 1.
"use strict";
const fs = require("fs");

function encode(v) {
    if (v === null || v === undefined) return null;
    if (Buffer.isBuffer(v)) return { hex: v.toString("hex") };
    if (v instanceof Date) return { date: v.toISOString() };
    if (typeof v === "bigint") return v.toString();
    return v;
}

async function main() {
    const args = process.argv.slice(2);
    let password;
    const positional = [];
    for (let i = 0; i < args.length; ++i) {
        if (args[i] === "--password") password = args[++i];
        else positional.push(args[i]);
    }
    if (positional.length < 1) throw new Error("usage: dump.js FILE [TABLE] [--password P]");
    const { default: MDBReader } = await import("mdb-reader");
    const reader = new MDBReader(fs.readFileSync(positional[0]), { password });
    let out;
    if (positional.length === 1) {
        out = { tables: reader.getTableNames(), password: reader.getPassword() };
    } else {
        const table = reader.getTable(positional[1]);
        const columns = table.getColumns().map((c) => ({
            name: c.name, type: c.type, size: c.size, nullable: c.nullable,
        }));
        const names = columns.map((c) => c.name);
        const rows = table.getData().map((r) => names.map((n) => encode(r[n])));
        out = { rowCount: table.rowCount, columns, rows };
    }
    process.stdout.write(JSON.stringify(out));
}

main().catch((e) => {
    process.stderr.write(String(e && e.message ? e.message : e) + "\n");
    process.exit(1);
});
