#!/usr/bin/env node
// Figures of the whole system: the round trip of an Authorize from a unit
// through the manager to the central system and back, with 1, 64, ... units
// served, beside bare round trips in the same run:
//   - a framework frame to a unit and back (the framework's own client and a
//     unit the manager does not serve: a ping, p50/p99);
//   - a WebSocket CALL to the central system and back (the same Authorize
//     text, written by a bare WebSocket client);
//   - for the burst (every unit at once), as many bare WebSocket clients
//     sending their Authorize to the central system at once: how much of the
//     burst's time is the central system's own;
// and the manager's resident memory per served charge point.
//
// The unit measures its round trip itself (from writing the event to
// reading the manager's answer). Authorizes go one at a time, from the units
// in turn; with more than one unit a second series sends one from every unit
// at once. The site is the whole simulated site of the tests (modem,
// monitoring and meter included, tests/e2e/lib/site.js).
//
//   node bench/site_authorize.js [--samples 1000] [--units 1,64] [--smoke]
// --smoke: a few samples, 1 and 2 units (make bench-smoke). ZOLT_BUILD names
// the build (default build/).
'use strict';
const fs = require('fs');
const { withSite } = require('../tests/e2e/lib/site');
const { unitChargePoints, waitUntil, sleep } = require('../tests/e2e/lib/units');
const { RawWebSocket } = require('../tests/e2e/lib/wsraw');

function arg(name, dflt) {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : dflt;
}
const SMOKE = process.argv.includes('--smoke');
const SAMPLES = Number(arg('samples', SMOKE ? 10 : 1000));
const UNIT_COUNTS = arg('units', SMOKE ? '1,2' : '1,64').split(',').map(Number);
// Authorizes sent before the measured ones (connections and caches warm).
const WARM_UP = SMOKE ? 2 : 50;

function stats(us) {
    const s = [...us].sort((a, b) => a - b);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return { n: s.length, p50: q(0.5), p99: q(0.99), max: s[s.length - 1] };
}
const fmt = (st) => `p50 ${st.p50} us, p99 ${st.p99} us (max ${st.max}, n=${st.n})`;

function rssKb(pid) {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : NaN;
}

// The manager's resident memory once settled (the largest of a few reads).
async function settledRss(pid) {
    let kb = 0;
    for (let i = 0; i < 5; i++) {
        kb = Math.max(kb, rssKb(pid));
        await sleep(200);
    }
    return kb;
}

// `count` bare WebSocket clients of the central system, each under its own
// identity, as the manager opens one session per charge point.
async function bareClients(site, count, name) {
    const clients = [];
    for (let i = 0; i < count; i++)
        clients.push(await RawWebSocket.connect({ host: '127.0.0.1', port: site.cs.port, path: `/ocpp/${name}${i}`,
            origin: 'Tavols\r\nSec-WebSocket-Protocol: ocpp1.6' }));
    return clients;
}

// One Authorize CALL of a bare client and its answer: the round trip in us.
async function bareAuthorize(ws, id, tag) {
    const t0 = process.hrtime.bigint();
    ws.sendText(JSON.stringify([2, id, 'Authorize', { idTag: tag }]));
    await ws.waitFrame((f) => f.opcode === 1 && f.payload.toString().includes(`"${id}"`), 60000);
    return Number((process.hrtime.bigint() - t0) / 1000n);
}

async function measure(units) {
    // One unit more than the manager serves: the bare frame round trip's.
    // The rest of the site is the tests' own (modem and monitoring, without
    // which the manager's start-up never completes).
    return withSite({ units: units + 1, timeScale: 20, seed: false, cs: { heartbeatInterval: 3600 },
        klx2Args: ['--connectors', '1'] }, async (site) => {
        const served = site.units.slice(0, units);
        site.seed(unitChargePoints({ ...site, units: served }));
        const started = Date.now();
        await site.startManager();
        await waitUntil(() => served.every((u) => site.unitLog.poll().some((l) => l.unit === u.unit && l.dir === 'in' &&
            l.name === 'BootNotification' && l.data?.status === 'Accepted')), 300000, 'every unit booted');
        // The configuration of each unit (1 s after it connects) done.
        await waitUntil(() => served.every((u) => site.unitLog.poll().some((l) => l.unit === u.unit && l.dir === 'in' &&
            l.name === 'ConfigKLX2')), 300000, 'every unit configured');
        // Device time: the site runs 20 times faster.
        const configuredS = (Date.now() - started) * 20 / 1000;
        const rss = await settledRss(site.manager.child.pid);

        const authorize = async (unit, n) => {
            const r = await site.klx2.request({ cmd: 'send', unit, event: 'Authorize', fields: { idTag: `B${n}` },
                await: true }, { timeoutMs: 60000 });
            if (!r.answered || r.data?.idTagInfo?.status !== 'Accepted') throw new Error(`Authorize ${n}: ${JSON.stringify(r)}`);
            return r.rttUs;
        };
        for (let i = 0; i < WARM_UP; i++) await authorize(served[i % units].unit, i);
        const sequential = [];
        for (let i = 0; i < SAMPLES; i++) sequential.push(await authorize(served[i % units].unit, i));
        let concurrent = null;
        if (units > 1) {
            concurrent = [];
            for (let round = 0; round < Math.ceil(SAMPLES / units); round++)
                concurrent.push(...await Promise.all(served.map((u) => authorize(u.unit, round))));
        }

        // Bare framework frames to the unit the manager does not serve.
        const spare = site.units[units];
        const client = await site.frameClient({ units: [spare.unit], quiet: true });
        const ping = await client.request({ cmd: 'pingStats', link: 0, count: SAMPLES, intervalMs: 0 }, { timeoutMs: 120000 });

        // Bare WebSocket CALLs to the central system, one at a time.
        const [ws] = await bareClients(site, 1, 'BARE');
        const bare = [];
        for (let i = 0; i < SAMPLES + WARM_UP; i++) {
            const rtt = await bareAuthorize(ws, `b${i}`, `B${i}`);
            if (i >= WARM_UP) bare.push(rtt);
        }
        ws.close();

        // The burst's fair baseline: as many bare clients as units, all
        // sending at once, as many rounds.
        let bareBurst = null;
        if (units > 1) {
            const clients = await bareClients(site, units, 'BURST');
            bareBurst = [];
            for (let round = 0; round < Math.ceil(SAMPLES / units); round++)
                bareBurst.push(...await Promise.all(clients.map((c, i) => bareAuthorize(c, `r${round}c${i}`, `B${round}`))));
            for (const c of clients) c.close();
        }
        const failures = site.cs.counters.validationFailures.total;
        return { units, rss, configuredS, sequential: stats(sequential), concurrent: concurrent && stats(concurrent),
            frame: { n: ping.samples, p50: ping.p50Us, p99: ping.p99Us, max: ping.maxUs }, websocket: stats(bare),
            bareBurst: bareBurst && stats(bareBurst), failures };
    });
}

// The manager without any charge point, once its start-up is complete.
async function baselineRss() {
    return withSite({ units: 0, cs: false, seed: false, timeScale: 20 }, async (site) => {
        await site.startManager();
        await site.waitStarted();
        return settledRss(site.manager.child.pid);
    });
}

async function main() {
    const rss0 = await baselineRss();
    console.log(`manager without charge points: RSS ${rss0} kB`);
    const line = (label, text) => console.log(`  ${`${label}:`.padEnd(68)} ${text}`);
    const ratio = (a, b) => `p50 ${(a.p50 / b.p50).toFixed(2)}, p99 ${(a.p99 / b.p99).toFixed(2)}`;
    for (const n of UNIT_COUNTS) {
        const r = await measure(n);
        console.log(`\n${n} unit${n > 1 ? 's' : ''} served (schema failures at the central system: ${r.failures})`);
        line('Authorize unit -> manager -> central system -> unit, one at a time', fmt(r.sequential));
        line('bare framework frame round trip to a unit', fmt(r.frame));
        line('bare WebSocket Authorize round trip to the central system', fmt(r.websocket));
        line('ratio (through the manager / the two bare round trips together)',
            ratio(r.sequential, { p50: r.frame.p50 + r.websocket.p50, p99: r.frame.p99 + r.websocket.p99 }));
        if (r.concurrent) {
            line(`all ${n} units at once through the manager`, fmt(r.concurrent));
            line(`${n} bare WebSocket clients at once to the central system`, fmt(r.bareBurst));
            line('ratio (all units at once through the manager / the bare clients)', ratio(r.concurrent, r.bareBurst));
        }
        console.log(`  every unit booted and configured ${r.configuredS.toFixed(0)} s (device time) after the start`);
        console.log(`  manager RSS ${r.rss} kB: ${((r.rss - rss0) / n).toFixed(0)} kB per charge point above ` +
            `the ${rss0} kB without any`);
    }
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
