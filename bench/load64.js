#!/usr/bin/env node
// Figures of the unit simulator under load: 64 units in one process on one
// core, the round trip of a framework frame to the last unit (the
// framework's own client where the manager stands, on the other core when
// there is one), first idle (the baseline), then while every unit sends
// meter values every second; the ratio of the two in the same run.
// tests/e2e/load64.test.js checks that the same load loses nothing.
//
//   node bench/load64.js [--samples 3000] [--units 64] [--smoke]
// --smoke: a few samples (make bench-smoke). ZOLT_BUILD names the build
// (default build/).
'use strict';
const { execFileSync } = require('child_process');
const { withSite } = require('../tests/e2e/lib/site');
const { waitUntil } = require('../tests/e2e/lib/units');

function arg(name, dflt) {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : dflt;
}
const SMOKE = process.argv.includes('--smoke');
const SAMPLES = Number(arg('samples', SMOKE ? 50 : 3000));
const UNITS = Number(arg('units', 64));
const METER_VALUES = 1108;

// The CPUs this process may run on ("pid N's current affinity list: 0-2,4").
function allowedCpus() {
    const list = execFileSync('taskset', ['-pc', String(process.pid)], { encoding: 'utf8' }).split(':').pop().trim();
    return list.split(',').flatMap((part) => {
        const [a, b = a] = part.split('-').map(Number);
        return Array.from({ length: b - a + 1 }, (_, i) => a + i);
    });
}

async function main() {
    const cpus = allowedCpus();
    await withSite({ units: UNITS, cs: false, modem: false, monitoring: false, tic: false, seed: false, timeScale: 1,
        klx2Cpu: cpus[0], klx2Args: ['--no-auto', '--connectors', '1'] }, async (site) => {
        const client = await site.frameClient({ quiet: true, cpu: cpus.length > 1 ? cpus[1] : undefined });
        const last = UNITS - 1;
        const measure = () => client.request({ cmd: 'pingStats', link: last, count: SAMPLES, intervalMs: 1,
            timeoutMs: 60000 }, { timeoutMs: 600000 });
        const meterValues = async () => (await client.request({ cmd: 'counts' })).links.map((c) => c[METER_VALUES] || 0);

        const idle = await measure();
        await site.klx2.request({ cmd: 'set', unit: '*', meterPeriodMs: 1000, meterIdle: true });
        await waitUntil(async () => (await meterValues()).every((n) => n > 0), 30000, 'meter values from every unit');
        const before = await meterValues();
        const started = Date.now();
        const loaded = await measure();
        const seconds = (Date.now() - started) / 1000;
        const sent = (await meterValues()).map((n, i) => n - before[i]);
        const rate = sent.reduce((a, b) => a + b, 0) / seconds;
        if (idle.failures || loaded.failures) throw new Error(`unanswered exchanges: ${idle.failures} idle, ${loaded.failures} loaded`);
        const fmt = (s) => `p50 ${s.p50Us} us, p99 ${s.p99Us} us (max ${s.maxUs}, n=${s.samples})`;
        console.log(`${UNITS} units in one process on one core, frame round trip to unit ${UNITS}:`);
        console.log(`  idle:                                ${fmt(idle)}`);
        console.log(`  under ${rate.toFixed(1).padStart(6)} MeterValues/s:        ${fmt(loaded)}`);
        console.log(`  ratio (under load / idle): p50 ${(loaded.p50Us / idle.p50Us).toFixed(2)}, ` +
            `p99 ${(loaded.p99Us / idle.p99Us).toFixed(2)}`);
    });
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
