#!/usr/bin/env node
// Validates OCPP 1.6 payloads against the official JSON schemas, with the
// validator of the ocpp-rpc package (the one its strict mode uses).
//
// Usage: validate.js <file>   where the file holds a JSON array of
//   {"action": "BootNotification", "kind": "req" | "conf", "payload": {...}}
// Prints one line per payload; exits 1 when any payload is invalid.
'use strict';
const fs = require('fs');
const validators = require('ocpp-rpc/lib/standard-validators');

const validator = validators.find((v) => v.subprotocol === 'ocpp1.6');
const items = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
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
