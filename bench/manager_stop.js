#!/usr/bin/env node
// Figures of the manager's stop: the time from SIGTERM to its exit, with two
// units and their central-system sessions up, beside the monitoring period
// measured in the same run (between two touches of the watchdog file). The
// stop ends the monitoring wait: its time is a small part of the period.
//
//   node bench/manager_stop.js [--runs 5] [--scale 10] [--smoke]
// --smoke: one run (make bench-smoke). ZOLT_BUILD names the build (default
// build/).
'use strict';
const fs = require('fs');
const path = require('path');
const { withSite } = require('../tests/e2e/lib/site');
const { waitUntil } = require('../tests/e2e/lib/units');

function arg(name, dflt) {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : dflt;
}
const SMOKE = process.argv.includes('--smoke');
const RUNS = Number(arg('runs', SMOKE ? 1 : 5));
const SCALE = Number(arg('scale', 10));

const mtimeMs = (file) => {
    try {
        return fs.statSync(file).mtimeMs;
    } catch (e) {
        return undefined;
    }
};

async function run() {
    return withSite({ units: 2, timeScale: SCALE }, async (site) => {
        await site.startManager();
        await site.waitStarted();
        const watchdog = path.join(site.root, 'tmp/watchdog/zolt-manager.wd');
        // Two touches after the first: one whole monitoring period.
        const first = mtimeMs(watchdog);
        await waitUntil(() => mtimeMs(watchdog) > first, 60000, 'a second monitoring call');
        const second = mtimeMs(watchdog);
        await waitUntil(() => mtimeMs(watchdog) > second, 60000, 'a third monitoring call');
        const periodMs = mtimeMs(watchdog) - second;
        const signalled = process.hrtime.bigint();
        site.manager.child.kill('SIGTERM');
        const code = await site.manager.exited;
        const stopMs = Number(process.hrtime.bigint() - signalled) / 1e6;
        if (code !== 0) throw new Error(`the manager ended with status ${code}`);
        return { stopMs, periodMs };
    });
}

async function main() {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await run());
    const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
    const stop = median(runs.map((r) => r.stopMs));
    const period = median(runs.map((r) => r.periodMs));
    console.log(`manager with 2 units, time ${SCALE} times faster, ${RUNS} run(s), medians:`);
    console.log(`  SIGTERM to exit:      ${stop.toFixed(0)} ms`);
    console.log(`  monitoring period:    ${period.toFixed(0)} ms`);
    console.log(`  ratio (stop / period): ${(stop / period).toFixed(2)}`);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
