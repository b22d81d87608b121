#!/usr/bin/env node
// Validates OCPP 1.6 payloads against the official JSON schemas, with the
// validator of the ocpp-rpc package (the one its strict mode uses).
//
// Usage: validate.js <file | directory>...   where each file holds a JSON
//   array of {"action": "BootNotification", "kind": "req" | "conf",
//   "payload": {...}}; a directory stands for every *.json file in it.
// Prints one line per payload; exits 1 when any payload is invalid.
'use strict';
const fs = require('fs');
const path = require('path');
const validators = require('ocpp-rpc/lib/standard-validators');

const validator = validators.find((v) => v.subprotocol === 'ocpp1.6');
const files = process.argv.slice(2).flatMap((a) => (fs.statSync(a).isDirectory()
    ? fs.readdirSync(a).filter((f) => f.endsWith('.json')).sort().map((f) => path.join(a, f)) : [a]));
const items = files.flatMap((f) => JSON.parse(fs.readFileSync(f, 'utf8')));
let failures = 0;
for (const item of items) {
    const schemaId = `urn:${item.action}.${item.kind}`;
    try {
        validator.validate(schemaId, item.payload);
        console.log(`ok   ${schemaId}`);
    } catch (err) {
        failures++;
        console.log(`FAIL ${schemaId}: ${err.rpcErrorCode || ''} ${err.message} ${JSON.stringify(item.payload)}`);
    }
}
process.exit(failures ? 1 : 0);
