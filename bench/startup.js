#!/usr/bin/env node
// Start-up at scale: how long after the manager's start, and after its own
// connection, every unit has received its whole configuration (the time
// frame, ConfigKLX2, is its last part). Device time: the site runs
// --scale times faster and the figures are multiplied back. The units'
// own timestamps (their log) give each unit's connection and configuration.
//
//   node bench/startup.js [--units 256] [--scale 10] [--smoke]
// --smoke: 2 units (make bench-smoke). ZOLT_BUILD names the build (default
// build/).
'use strict';
const { withSite } = require('../tests/e2e/lib/site');
const { unitChargePoints, waitUntil } = require('../tests/e2e/lib/units');

function arg(name, dflt) {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : dflt;
}
const SMOKE = process.argv.includes('--smoke');
const UNITS = Number(arg('units', SMOKE ? 2 : 256));
const SCALE = Number(arg('scale', 10));

function quantile(values, p) {
    const s = [...values].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}

async function main() {
    await withSite({ units: UNITS, timeScale: SCALE, seed: false, cs: { heartbeatInterval: 3600 },
        klx2Args: ['--connectors', '1'] }, async (site) => {
        site.seed(unitChargePoints(site));
        const started = Date.now();
        await site.startManager();
        // Budget: the old one-after-another configuration took about 2.8 s
        // (device time) per unit.
        const budgetMs = Math.max(120000, (UNITS * 4000) / SCALE + 60000);
        const configured = new Map();
        await waitUntil(() => {
            for (const l of site.unitLog.poll())
                if (l.dir === 'in' && l.name === 'ConfigKLX2' && !configured.has(l.unit)) configured.set(l.unit, l);
            return configured.size === UNITS;
        }, budgetMs, 'every unit configured');
        const lines = site.unitLog.poll();
        const afterStart = [];
        const afterConnection = [];
        for (const [unit, cfg] of configured) {
            const t = Date.parse(cfg.ts);
            // The unit's last connection before its configuration.
            const conn = lines.filter((l) => l.unit === unit && l.event === 'connected' && Date.parse(l.ts) <= t).pop();
            afterStart.push(((t - started) * SCALE) / 1000);
            if (conn) afterConnection.push(((t - Date.parse(conn.ts)) * SCALE) / 1000);
        }
        const f = (x) => x.toFixed(1);
        console.log(`${UNITS} units, time scale ${SCALE} (figures in device seconds)`);
        console.log(`  every unit configured after the manager's start: ${f(Math.max(...afterStart))} s ` +
            `(p50 ${f(quantile(afterStart, 0.5))} s)`);
        console.log(`  configured after the unit's own connection: max ${f(Math.max(...afterConnection))} s, ` +
            `p50 ${f(quantile(afterConnection, 0.5))} s, min ${f(Math.min(...afterConnection))} s ` +
            `(n=${afterConnection.length})`);
    });
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
