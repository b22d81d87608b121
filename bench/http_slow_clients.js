#!/usr/bin/env node
// Figures of the HTTP interface under slow clients (not part of `make
// test`): the time an authenticated GET of /db/version takes with nobody
// else connected (the baseline), then while 20 connections from one host
// drip a request header and 20 authenticated connections from another drip
// a body, one byte a second each; as a ratio to the baseline, in the same
// run. The manager runs at time scale 10: its request time-out (10 s) is 1 s
// here, and so is the time a dripped header may hold a worker.
//
//   node bench/http_slow_clients.js [--samples 40] [--smoke]
// --smoke: a few samples (make bench-smoke). ZOLT_BUILD names the build
// (default build/).
'use strict';
const net = require('net');
const { withSite } = require('../tests/e2e/lib/site');
const { request, raw, waitForServer, digestHeader, parseChallenge } = require('../tests/e2e/lib/http');
const { sleep } = require('../tests/e2e/lib/units');

function arg(name, dflt) {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : dflt;
}
const SMOKE = process.argv.includes('--smoke');
const SAMPLES = Number(arg('samples', SMOKE ? 3 : 40));
const SCALE = 10;

function stats(ms) {
    const s = [...ms].sort((a, b) => a - b);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return { n: s.length, p50: q(0.5), p90: q(0.9), max: s[s.length - 1] };
}
const fmt = (st) => `p50 ${st.p50.toFixed(1)} ms, p90 ${st.p90.toFixed(1)} ms, max ${st.max.toFixed(1)} ms (n=${st.n})`;

// A connection that sends its head, then one byte a second until stopped
// (it opens again when the manager cuts it).
function dripper(port, from, head) {
    let s;
    let timer;
    let stopped = false;
    const open = () => {
        if (stopped) return;
        s = net.connect({ host: '127.0.0.1', port, localAddress: from });
        s.on('connect', () => {
            s.write(typeof head === 'function' ? head() : head, 'latin1');
            timer = setInterval(() => s.write('x'), 1000);
        });
        s.on('error', () => {});
        s.on('close', () => {
            clearInterval(timer);
            setTimeout(open, 10);
        });
    };
    open();
    return () => {
        stopped = true;
        clearInterval(timer);
        s.destroy();
    };
}

async function timedGets(base, n) {
    const ms = [];
    for (let i = 0; i < n; i++) {
        const t0 = process.hrtime.bigint();
        const r = await request(base, 'GET', '/db/version');
        ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
        if (r.status !== 200) throw new Error(`GET /db/version: ${r.status} ${r.text}`);
        await sleep(50);
    }
    return stats(ms);
}

async function main() {
    await withSite({ units: 0, cs: false, modem: false, monitoring: false, tic: false, timeScale: SCALE }, async (site) => {
        await site.startManager();
        const base = site.httpBase();
        await waitForServer(base, 60000);
        const port = site.ports.http;
        const baseline = await timedGets(base, SAMPLES);
        console.log(`GET alone:                 ${fmt(baseline)}`);

        const creds = site.httpCredentials();
        const a = await raw(port, 'GET /db/version HTTP/1.1\r\nHost: x\r\n\r\n', { auth: false });
        const c = parseChallenge(a.headers['www-authenticate']);
        let nc = 1000;
        const stops = [];
        for (let i = 0; i < 20; i++) stops.push(dripper(port, '127.0.0.5', 'GET /db/version HTTP/1.1\r\nHost: x\r\nX-Slow: '));
        for (let i = 0; i < 20; i++) {
            stops.push(dripper(port, '127.0.0.6', () => `PUT /db/config/smartCharging HTTP/1.1\r\nHost: x\r\nAuthorization: ` +
                `${digestHeader(creds, c.realm, c.nonce, ++nc, 'PUT', '/db/config/smartCharging')}\r\n` +
                'X-Requested-With: bench\r\nContent-Length: 100000\r\n\r\n{'));
        }
        await sleep(2000);
        try {
            const slow = await timedGets(base, SAMPLES);
            console.log(`GET beside 40 drippers:    ${fmt(slow)}`);
            console.log(`ratio to the baseline:     p50 x${(slow.p50 / baseline.p50).toFixed(1)}, ` +
                `p90 x${(slow.p90 / baseline.p90).toFixed(1)}, max x${(slow.max / baseline.max).toFixed(1)} ` +
                `(request time-out here: ${10000 / SCALE} ms)`);
        } finally {
            for (const stop of stops) stop();
        }
    });
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
