#!/usr/bin/env node
// The central system goes away and comes back: how long until every session
// is connected again and every backlog drained, and how many connection
// attempts hit the central system at the same time when it returns.
//
// Every unit is booted and configured; the central system then closes every
// connection at once and refuses new ones (HTTP 503); meanwhile every unit starts
// and stops a transaction, which its session keeps in its backlog. After an
// outage of --outage device seconds the central system takes connections
// again. Figures in device time (the site runs --scale times faster): from
// its return until every identity is connected again, until every unit's
// StopTransaction has arrived (its backlog drained); the most connection
// attempts (refused or taken) within one device second and within 100 device
// milliseconds after its return.
//
//   node bench/reconnect_storm.js [--units 256] [--scale 10] [--outage 60] [--smoke]
// --smoke: 2 units. ZOLT_BUILD names the build (default build/).
'use strict';
const { withSite } = require('../tests/e2e/lib/site');
const { unitChargePoints, waitUntil, sleep } = require('../tests/e2e/lib/units');

function arg(name, dflt) {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : dflt;
}
const SMOKE = process.argv.includes('--smoke');
const UNITS = Number(arg('units', SMOKE ? 2 : 256));
const SCALE = Number(arg('scale', 10));
const OUTAGE_S = Number(arg('outage', SMOKE ? 20 : 60));
const SERIAL = (u) => u.serial;

const nowMs = () => Number(process.hrtime.bigint() / 1000n) / 1000;

// The most entries of sorted times within any window of the given length.
function peak(times, windowMs) {
    let best = 0;
    let j = 0;
    for (let i = 0; i < times.length; i++) {
        while (times[i] - times[j] >= windowMs) j++;
        best = Math.max(best, i - j + 1);
    }
    return best;
}

// Runs fn over the items, at most `width` at a time.
async function pool(items, width, fn) {
    let next = 0;
    await Promise.all(Array.from({ length: Math.min(width, items.length) }, async () => {
        while (next < items.length) await fn(items[next++]);
    }));
}

async function main() {
    await withSite({ units: UNITS, timeScale: SCALE, seed: false, cs: { heartbeatInterval: 3600 },
        klx2Args: ['--connectors', '1', '--meter-period-ms', '3600000'] }, async (site) => {
        site.seed(unitChargePoints(site));
        const attempts = [];
        site.cs.on('record', (r) => {
            if (r.kind === 'connect' || r.kind === 'refused') attempts.push({ t: nowMs(), kind: r.kind, identity: r.identity });
        });
        await site.startManager();
        const budgetMs = Math.max(120000, (UNITS * 4000) / SCALE + 60000);
        await waitUntil(() => {
            const lines = site.unitLog.poll();
            const booted = new Set(lines.filter((l) => l.dir === 'in' && l.name === 'BootNotification' &&
                l.data?.status === 'Accepted').map((l) => l.unit));
            const configured = new Set(lines.filter((l) => l.dir === 'in' && l.name === 'ConfigKLX2').map((l) => l.unit));
            return booted.size === UNITS && configured.size === UNITS;
        }, budgetMs, 'every unit booted and configured');

        // The central system goes away: it closes every connection at once
        // (as a server that restarts does) and refuses new ones.
        const outageStart = nowMs();
        site.cs.refuseConnections();
        await Promise.all(site.cs.identities().map((id) => site.cs.dropConnection(id, { graceful: true }).catch(() => {})));
        await sleep(5000 / SCALE);
        // Every unit charges once meanwhile: its session keeps the messages.
        await pool(site.units, 16, async (u) => {
            const from = site.unitLog.poll().length;
            await site.klx2.request({ cmd: 'plug', unit: u.unit, connector: 1, idTag: '7093', demandA: 16 },
                { timeoutMs: 120000 });
            await site.unitLog.waitFor((l) => l.unit === u.unit && l.dir === 'in' && l.name === 'StartTransaction',
                budgetMs, `StartTransaction answer of unit ${u.unit}`, from);
            await site.klx2.request({ cmd: 'unplug', unit: u.unit, connector: 1 }, { timeoutMs: 120000 });
            await site.unitLog.waitFor((l) => l.unit === u.unit && l.dir === 'in' && l.name === 'StopTransaction',
                budgetMs, `StopTransaction answer of unit ${u.unit}`, from);
        });
        const rest = (OUTAGE_S * 1000) / SCALE - (nowMs() - outageStart);
        if (rest > 0) await sleep(rest);

        // It comes back.
        const t0 = nowMs();
        site.cs.acceptConnections();
        const identities = site.units.map(SERIAL);
        let connectedAt = null;
        let drainedAt = null;
        await waitUntil(() => {
            const back = new Set(attempts.filter((a) => a.t >= t0 && a.kind === 'connect').map((a) => a.identity));
            if (connectedAt === null && identities.every((id) => back.has(id))) connectedAt = nowMs();
            const stops = new Set(site.cs.records.filter((r) => r.kind === 'call' && r.dir === 'in' &&
                r.action === 'StopTransaction').map((r) => r.identity));
            if (drainedAt === null && identities.every((id) => stops.has(id))) drainedAt = nowMs();
            return connectedAt !== null && drainedAt !== null;
        }, (600 * 1000) / SCALE + 60000, 'every session back and every backlog drained');
        const after = attempts.filter((a) => a.t >= t0).map((a) => a.t).sort((a, b) => a - b);
        // Each identity's first connection after the return.
        const firstBack = new Map();
        for (const a of attempts)
            if (a.t >= t0 && a.kind === 'connect' && !firstBack.has(a.identity)) firstBack.set(a.identity, a.t - t0);
        const backTimes = [...firstBack.values()].sort((a, b) => a - b);
        const q = (p) => backTimes[Math.min(backTimes.length - 1, Math.floor(p * backTimes.length))];
        const during = attempts.filter((a) => a.t >= outageStart && a.t < t0).map((a) => a.t).sort((a, b) => a - b);
        const dev = (ms) => ((ms * SCALE) / 1000).toFixed(1);
        console.log(`${UNITS} units, time scale ${SCALE}, outage ${dev(t0 - outageStart)} s (device time; at least ` +
            `${OUTAGE_S} s, longer while the units' transactions took)`);
        console.log(`  every session connected again: ${dev(connectedAt - t0)} s after the central system's return ` +
            `(p50 ${dev(q(0.5))} s, p90 ${dev(q(0.9))} s)`);
        console.log(`  every backlog drained (a StopTransaction from every unit): ${dev(drainedAt - t0)} s`);
        console.log(`  connection attempts after the return: ${after.length}; the most within one device second: ` +
            `${peak(after, 1000 / SCALE)}, within 100 device ms: ${peak(after, 100 / SCALE)}`);
        console.log(`  during the outage: ${during.length} attempts; the most within one device second: ` +
            `${peak(during, 1000 / SCALE)}`);
    });
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
