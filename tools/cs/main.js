#!/usr/bin/env node
// The central system as a program (the demo, a site run by hand). Control
// requests are JSON lines on standard input and on --control SOCKET; see
// tools/README.md.
//
//   node tools/cs/main.js [--host 127.0.0.1] [--port 8180] [--tls DIR | --cert FILE --key FILE]
//                         [--log FILE] [--control SOCKET] [--script FILE] [--heartbeat-interval S]
//                         [--basic-auth FILE]   (a JSON object user -> password: Basic authentication required)
'use strict';
const fs = require('fs');
const net = require('net');
const readline = require('readline');
const { CentralSystem, recordText } = require('./index');
const { makeSelfSignedCert } = require('./tls');

function parseArgs(argv) {
    const args = {};
    for (let i = 0; i < argv.length; i++) {
        const a = argv[i];
        if (!a.startsWith('--')) throw new Error(`bad option ${a}`);
        const name = a.slice(2);
        if (name === 'help') args.help = true;
        else args[name] = argv[++i];
    }
    return args;
}

async function handle(cs, r) {
    switch (r.cmd) {
    case 'ping': return {};
    case 'script': cs.script(r.action, r.entry || {}, r.identity || '*'); return {};
    case 'clearScripts': cs.clearScripts(); return {};
    case 'refuse': cs.refuseConnections({ count: r.count ?? Infinity, status: r.status ?? 503 }); return {};
    case 'accept': cs.acceptConnections(); return {};
    case 'drop': await cs.dropConnection(r.identity, { graceful: !!r.graceful }); return {};
    case 'call': return { result: await cs.call(r.identity, r.action, r.payload || {}, { timeoutMs: r.timeoutMs }) };
    case 'raw': cs.sendRaw(r.identity, r.text); return {};
    case 'counters': return { counters: cs.counters };
    case 'clients': return { identities: cs.identities() };
    case 'quit': setImmediate(async () => { await cs.stop(); process.exit(0); }); return {};
    default: throw new Error(`unknown cmd "${r.cmd}"`);
    }
}

function serve(cs, input, write) {
    const rl = readline.createInterface({ input });
    rl.on('line', async (line) => {
        if (!line.trim()) return;
        let r;
        try {
            r = JSON.parse(line);
        } catch (e) {
            write({ ok: false, error: `request is not JSON: ${e.message}` });
            return;
        }
        try {
            write({ id: r.id, ok: true, ...(await handle(cs, r)) });
        } catch (e) {
            write({ id: r.id, ok: false, error: e.message, code: e.rpcErrorCode });
        }
    });
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    if (args.help) {
        process.stderr.write('usage: main.js [--host H] [--port P] [--tls DIR | --cert F --key F] [--log F] [--control S] [--script F]\n');
        process.exit(2);
    }
    let tls = null;
    if (args.tls) tls = makeSelfSignedCert(args.tls);
    else if (args.cert) tls = { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) };
    const cs = new CentralSystem({
        host: args.host || '127.0.0.1',
        port: Number(args.port ?? 8180),
        tls,
        logFile: args.log || null,
        heartbeatInterval: Number(args['heartbeat-interval'] ?? 300),
        basicAuth: args['basic-auth'] ? JSON.parse(fs.readFileSync(args['basic-auth'], 'utf8')) : null,
    });
    if (args.script) {
        for (const s of JSON.parse(fs.readFileSync(args.script, 'utf8'))) cs.script(s.action, s, s.identity || '*');
    }
    await cs.start();
    const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
    if (!args.log) cs.on('record', (r) => process.stdout.write(recordText(r) + '\n'));
    serve(cs, process.stdin, out);
    if (args.control) {
        try { fs.unlinkSync(args.control); } catch (e) { /* not there */ }
        net.createServer((sock) => serve(cs, sock, (obj) => sock.write(JSON.stringify(obj) + '\n')))
            .listen(args.control);
    }
    const stop = async () => { await cs.stop(); process.exit(0); };
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    out({ event: 'ready', url: cs.url, port: cs.port, tls: !!tls, certFile: tls?.certFile });
}

main().catch((e) => {
    process.stderr.write(`cs: ${e.message}\n`);
    process.exit(1);
});
