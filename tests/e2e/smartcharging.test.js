// Load sharing over a time-scaled hour: the manager program, the building's
// meter on its serial line, and six simulated units whose vehicles draw what
// they are offered, on a site whose limit cannot serve them all. The test
// follows the currents the units actually draw at every distribution cycle.
'use strict';
const test = require('node:test');
const assert = require('assert');
const { withSite } = require('./lib/site');
const { request, waitForServer } = require('./lib/http');
const { unitFrame, sleep } = require('./lib/units');

// An hour in about 90 seconds.
const SCALE = 40;
const HOUR_S = 3600;
const UNITS = 6;
// The site's limit per phase (off-peak, peak and breaker alike) and what the
// manager keeps back on every phase.
const LIMIT_A = 30;
const RESERVED_A = 1;
const START_A = 14;
const PAUSE_S = 900;
// Cycles after a change (a vehicle arrives, a unit starts) during which the
// draw may still exceed the limit: the new vehicle draws what its unit allows
// before the manager has commanded it.
const GRACE_CYCLES = 2;
// Distribution cycles after an arrival until its vehicle draws and the site
// is within its limit again.
const CONVERGE_CYCLES = 3;
// Vehicles arrive every ARRIVAL_S seconds of site time (the last at 1200 s,
// when units get paused). The first departure frees current a few minutes
// after the pauses: the paused units must not take it before their 900 s are
// over. The second comes long after them. Which units get paused depends on
// the rotation at that moment, so each departure is the vehicle drawing the
// most at its time: a paused one leaving would free nothing.
const ARRIVAL_S = 240;
const DEPARTURES = [{ atS: 1500 }, { atS: 2700 }];

const realMs = (siteS) => (siteS * 1000) / SCALE;
const siteS = (realMsValue) => (realMsValue * SCALE) / 1000;

const SITE = { units: UNITS, timeScale: SCALE, modem: false, monitoring: false, tic: true,
    cs: { heartbeatInterval: 600 }, klx2Args: ['--connectors', '1'],
    config: { log_level_threadSmartCharging: 6 } };

// What every unit draws per phase and its commanded limit, from the unit
// simulator's record ("current" and "limit" lines).
function unitState(lines) {
    const units = {};
    for (const l of lines) {
        if (!l.unit) continue;
        const u = (units[l.unit] ??= { drawA: 0, phases: 3, limitA: 32, limits: [] });
        if (l.event === 'current') {
            u.drawA = l.drawA;
            u.phases = l.phases;
        } else if (l.event === 'limit') {
            u.limitA = l.limitA;
            u.limits.push({ limitA: l.limitA, at: Date.parse(l.ts) });
        }
    }
    return units;
}

function phaseSums(units) {
    const sum = [0, 0, 0];
    for (const u of Object.values(units))
        for (let p = 0; p < u.phases; p++) sum[p] += u.drawA;
    return sum;
}

test('six vehicles on a 30 A site over an hour: the draw stays within the limit, paused units restart, every unit charges', async (t) => {
    await withSite(SITE, async (site) => {
        await site.startManager();
        const base = `http://127.0.0.1:${site.ports.http}`;
        await waitForServer(base);
        for (const u of site.units) await unitFrame(site, u.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted');

        // The site's limit; the units' own measures give the consumption, the
        // meter keeps the reading fresh (no fall-back to the recovery maxima).
        const record = { meterInterface: 'intern', currentReserved: RESERVED_A, currentStartChargingCmd: START_A };
        for (const k of ['currentMaxHC', 'currentMaxHP', 'currentMaxBreaker', 'currentMaxRecovery'])
            for (const p of [1, 2, 3]) record[`${k}_L${p}`] = LIMIT_A;
        const r = await request(base, 'PUT', '/db/config/smartCharging', JSON.stringify(record),
            { 'Content-Type': 'application/json' });
        assert.strictEqual(r.status, 200, r.text);

        // A distribution cycle logs its interface line once.
        const cycles = () => site.managerLog().filter((l) => /GE ==> interfaceMeter : /.test(l)).length;
        await site.waitForManagerLog(/GE ==> interfaceMeter : intern/, 20000);

        const t0 = Date.now();
        const arrivals = [];       // { unit, at (real ms), cycle }
        const changes = [];        // cycle numbers of a change
        const samples = [];        // { at, cycle, sum }
        let next = 0, started = 0;
        const departures = DEPARTURES.map((d) => ({ ...d }));
        while (Date.now() - t0 < realMs(HOUR_S)) {
            const now = Date.now();
            if (next < UNITS && now - t0 >= realMs(next * ARRIVAL_S)) {
                const unit = site.units[next].unit;
                await site.klx2.request({ cmd: 'plug', unit, connector: 1, idTag: `CAR-${unit}`, demandA: 32, phases: 3 });
                arrivals.push({ unit, at: Date.now(), cycle: cycles() });
                changes.push(cycles());
                next++;
            }
            for (const d of departures)
                if (!d.done && now - t0 >= realMs(d.atS)) {
                    d.done = true;
                    const draws = samples.at(-1)?.draws ?? {};
                    const gone = departures.filter((x) => x.unit !== undefined).map((x) => String(x.unit));
                    const [unit] = Object.entries(draws).filter(([u]) => !gone.includes(u))
                        .sort((a, b) => b[1] - a[1])[0] ?? [];
                    assert.ok(unit !== undefined, 'no vehicle to leave');
                    d.unit = Number(unit);
                    await site.klx2.request({ cmd: 'unplug', unit: d.unit, connector: 1 });
                    changes.push(cycles());
                }
            const lines = site.unitLog.poll();
            // A unit that starts its transaction is a change of its own.
            const starts = lines.filter((l) => l.dir === 'out' && l.name === 'StartTransaction').length;
            for (; started < starts; started++) changes.push(cycles());
            const state = unitState(lines);
            samples.push({ at: Date.now(), cycle: cycles(), sum: phaseSums(state),
                draws: Object.fromEntries(Object.entries(state).map(([k, u]) => [k, u.drawA])) });
            await sleep(25);
        }
        const lines = site.unitLog.poll();
        const units = unitState(lines);
        const nCycles = cycles();

        // The largest per-phase sum seen in each cycle.
        const perCycle = new Map();
        for (const s of samples) perCycle.set(s.cycle, Math.max(perCycle.get(s.cycle) ?? 0, ...s.sum));
        const inGrace = (c) => changes.some((ch) => c >= ch && c <= ch + GRACE_CYCLES);
        const over = [...perCycle].filter(([, a]) => a > LIMIT_A);
        const outside = over.filter(([c]) => !inGrace(c));
        const largest = Math.max(0, ...over.map(([, a]) => a - LIMIT_A));
        // The longest run of consecutive cycles above the limit.
        let run = 0, longest = 0, prev = -2;
        for (const [c] of over.sort((a, b) => a[0] - b[0])) {
            run = c === prev + 1 ? run + 1 : 1;
            longest = Math.max(longest, run);
            prev = c;
        }

        // Convergence after an arrival: from the plug until the new vehicle
        // draws and the site is back within its limit, in distribution
        // cycles (and in site time, for the record).
        const converge = arrivals.map((a) => {
            const s = samples.find((x) => x.at >= a.at && Math.max(...x.sum) <= LIMIT_A &&
                x.draws[a.unit] > 0);
            return s ? { cycles: s.cycle - a.cycle, s: siteS(s.at - a.at) } : { cycles: Infinity, s: Infinity };
        });

        // Pauses (a limit below the charging threshold) and restarts.
        const pauses = [];
        for (const [unit, u] of Object.entries(units)) {
            for (let i = 0; i < u.limits.length; i++) {
                if (u.limits[i].limitA >= 6 || (i > 0 && u.limits[i - 1].limitA < 6)) continue;
                const restart = u.limits.slice(i + 1).find((x) => x.limitA >= 6);
                pauses.push({ unit, at: u.limits[i].at, afterS: restart ? siteS(restart.at - u.limits[i].at) : undefined,
                    restartA: restart?.limitA });
            }
        }

        // The longest time a plugged vehicle got nothing.
        const starved = arrivals.map((a) => {
            const leave = departures.find((d) => d.unit === a.unit);
            const end = leave ? t0 + realMs(leave.atS) : Infinity;
            let longest = 0, since;
            for (const x of samples) {
                if (x.at < a.at || x.at > end) continue;
                if (!(x.draws[a.unit] > 0)) since ??= x.at;
                else since = undefined;
                if (since !== undefined) longest = Math.max(longest, x.at - since);
            }
            return `${a.unit}:${siteS(longest).toFixed(0)}`;
        });

        t.diagnostic(`${nCycles} cycles in ${siteS(Date.now() - t0).toFixed(0)} s of site time (scale ${SCALE})`);
        t.diagnostic(`largest overshoot ${largest} A above ${LIMIT_A} A; cycles above the limit: ${over.length}, ` +
            `longest run ${longest} cycle(s), ${outside.length} outside the ${GRACE_CYCLES} cycles after a change`);
        t.diagnostic(`convergence after each arrival (cycles / site s): ${converge.map((c) =>
            `${c.cycles}/${c.s.toFixed(0)}`).join(', ')}`);
        t.diagnostic(`pauses: ${JSON.stringify(pauses.map((p) => ({ unit: p.unit, restartAfterS: p.afterS?.toFixed(0),
            restartA: p.restartA })))}`);
        t.diagnostic(`cycles above the limit (cycle: A): ${over.map(([c, a]) => `${c}: ${a}`).join(', ')}; ` +
            `changes at cycles ${changes.join(', ')}`);
        t.diagnostic(`departures (site s: unit): ${departures.map((d) => `${d.atS}: ${d.unit}`).join(', ')}`);
        t.diagnostic(`longest time without current per unit (site s): ${starved.join(' ')}`);
        t.diagnostic(`final limits: ${Object.entries(units).map(([k, u]) => `${k}:${u.limitA}/${u.drawA}`).join(' ')}`);

        assert.strictEqual(arrivals.length, UNITS);
        // With the meter connected a cycle runs every minute, plus one at
        // each transaction start.
        assert.ok(nCycles >= 40, `${nCycles} cycles`);
        assert.deepStrictEqual(outside, [], 'per-phase draw above the limit outside the cycles after a change');
        for (const [i, c] of converge.entries())
            assert.ok(c.cycles <= CONVERGE_CYCLES, `arrival ${i + 1} converged after ${c.cycles} cycles`);
        // Every unit charged at some point after its vehicle arrived.
        for (const u of site.units)
            assert.ok(lines.some((l) => l.unit === u.unit && l.event === 'current' && l.drawA > 0), `unit ${u.unit} never drew`);
        // Somebody was paused, and every pause ended no earlier than the
        // pause rule allows, with the start current.
        assert.ok(pauses.length > 0, 'no unit was paused');
        const restarted = pauses.filter((p) => p.afterS !== undefined);
        assert.ok(restarted.length > 0, 'no paused unit restarted');
        for (const p of restarted) {
            assert.ok(p.afterS >= PAUSE_S * 0.97, `unit ${p.unit} restarted after ${p.afterS} s`);
            assert.strictEqual(p.restartA, START_A, `unit ${p.unit} restarted at ${p.restartA} A`);
        }
    });
});
