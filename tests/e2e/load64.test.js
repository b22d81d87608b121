// 64 units in one simulator process on one core stay correct while all of
// them send meter values every second: every exchange with the last unit is
// answered, and every frame each unit writes reaches its link, none lost and
// in the order written (the units number their frames). How fast the round
// trips are, idle and under that load, is measured by bench/load64.js.
'use strict';
const test = require('node:test');
const assert = require('assert');
const { execFileSync } = require('child_process');
const { withSite } = require('./lib/site');
const { waitUntil } = require('./lib/units');

const UNITS = 64;
const METER_VALUES = 1108;

// The CPUs this process may run on ("pid N's current affinity list: 0-2,4").
function allowedCpus() {
    const list = execFileSync('taskset', ['-pc', String(process.pid)], { encoding: 'utf8' }).split(':').pop().trim();
    return list.split(',').flatMap((part) => {
        const [a, b = a] = part.split('-').map(Number);
        return Array.from({ length: b - a + 1 }, (_, i) => a + i);
    });
}

test(`${UNITS} units on one core: every exchange answered, every frame delivered in order, under load`, async () => {
    const cpus = allowedCpus();
    await withSite({ units: UNITS, cs: false, modem: false, monitoring: false, tic: false, seed: false, timeScale: 1,
        klx2Cpu: cpus[0], klx2Args: ['--no-auto', '--connectors', '1'] }, async (site) => {
        // The client (where the manager stands) on the other core when there is one.
        const client = await site.frameClient({ quiet: true, cpu: cpus.length > 1 ? cpus[1] : undefined });
        const last = UNITS - 1;
        const counts = () => client.request({ cmd: 'counts' });
        const meterValues = async () => (await counts()).links.map((c) => c[METER_VALUES] || 0);

        await site.klx2.request({ cmd: 'set', unit: '*', meterPeriodMs: 1000, meterIdle: true });
        await waitUntil(async () => (await meterValues()).every((n) => n > 0), 30000, 'meter values from every unit');
        // Exchanges with the last unit while all of them send: each one is
        // answered (a minute allowed for each: only a lost answer fails).
        const loaded = await client.request({ cmd: 'pingStats', link: last, count: 1000, intervalMs: 1,
            timeoutMs: 60000 }, { timeoutMs: 600000 });
        assert.strictEqual(loaded.failures, 0, 'unanswered exchanges');
        assert.strictEqual(loaded.samples, 1000);
        await site.klx2.request({ cmd: 'set', unit: '*', meterPeriodMs: 0 });

        // Every MeterValues a unit wrote reached its link, and no frame of
        // any link was lost or came out of order.
        const written = () => {
            const n = new Array(UNITS).fill(0);
            for (const l of site.unitLog.poll())
                if (l.dir === 'out' && l.command === METER_VALUES) n[l.unit - 1]++;
            return n;
        };
        let got = [];
        await waitUntil(async () => {
            got = await meterValues();
            return JSON.stringify(got) === JSON.stringify(written());
        }, 30000, 'every written MeterValues received').catch(() => {});
        assert.deepStrictEqual(got, written(), 'MeterValues received per link, as the units wrote them');
        assert.deepStrictEqual((await counts()).sequenceBreaks, new Array(UNITS).fill(0), 'frames lost or out of order');
    });
});
