// Killed at any moment, the manager loses no transaction message: with the
// central system unreachable, two units keep starting and stopping
// transactions on both their connectors while the manager is killed with
// SIGKILL at random moments and started again, many times. Once the central
// system is back (the manager is killed a few more times while it resends),
// every StartTransaction and StopTransaction whose unit was answered reaches
// it, in the order the unit sent them; a message that arrives twice carries
// its unique id both times, and no two messages share an id.
//
// ZOLT_CRASH_KILLS sets the number of kills (40; `make stress`: 200).
'use strict';
const test = require('node:test');
const assert = require('assert');
const { withSite } = require('./lib/site');
const { unitChargePoints, withKeys, csCalls, unitTransactionMessages, sleep, waitUntil } = require('./lib/units');

const KILLS = Number(process.env.ZOLT_CRASH_KILLS || 40);
const SCALE = 50;
// Kill moments: anywhere from the program's first instructions to well
// after its start-up (5 s, 100 ms here) and its links' first exchanges.
const KILL_WINDOW_MS = 800;
// Kills while the stored texts are resent (start-up, BootNotification, the
// resending itself).
const REPLAY_KILLS = 10;
const REPLAY_KILL_WINDOW_MS = 1000;

// A message as both sides see it: each badge is used for one transaction.
const keyOf = (action, payload) => `${action} ${payload.idTag}`;

// Random plugs and unplugs on both connectors of a unit while `running()`
// holds, each plug with a new badge. A plug while the manager is away leaves
// the vehicle waiting for its badge: it is unplugged again later.
async function drive(site, unit, running) {
    let n = 0;
    while (running()) {
        const state = await site.klx2.request({ cmd: 'unit', unit }, { allowFailure: true }).catch(() => null);
        if (state?.ok) {
            const c = state.units?.[0]?.connectors || [];
            const connector = c[Math.floor(Math.random() * c.length)];
            if (connector) {
                const request = connector.plugged
                    ? { cmd: 'unplug', unit, connector: connector.connector }
                    : { cmd: 'plug', unit, connector: connector.connector, idTag: `U${unit}C${connector.connector}N${n++}`,
                        demandA: 16 };
                await site.klx2.request(request, { allowFailure: true }).catch(() => null);
            }
        }
        await sleep(200 + Math.random() * 200);
    }
}

test(`crash loop: ${KILLS} kills with the central system offline, ${REPLAY_KILLS} while resending, then every transaction message has reached it`, async (t) => {
    await withSite({ units: 2, timeScale: SCALE, modem: false, monitoring: false, tic: false, seed: false,
        klx2Args: ['--connectors', '2', '--meter-period-ms', '60000'] }, async (site) => {
        // Any badge is accepted while offline.
        site.seed(unitChargePoints(site, withKeys({ LocalAuthListEnabled: false, AuthorizationCacheEnabled: false,
            AllowOfflineTxForUnknownId: true })));
        site.cs.refuseConnections();
        const started = Date.now();
        let running = true;
        const drivers = site.units.map((u) => drive(site, u.unit, () => running));
        const lifetimes = [];
        for (let i = 0; i < KILLS; i++) {
            const born = Date.now();
            await site.startManager();
            await sleep(Math.random() * KILL_WINDOW_MS);
            site.manager.child.kill('SIGKILL');
            await site.manager.exited;
            lifetimes.push(Date.now() - born);
        }
        running = false;
        await Promise.all(drivers);
        const loopMs = Date.now() - started;

        // The central system comes back. The manager is still killed a few
        // times while it resends (a text answered but not yet removed is sent
        // again by the next manager: a repeat); the last one stays up.
        site.cs.acceptConnections();
        for (let i = 0; i < REPLAY_KILLS; i++) {
            await site.startManager();
            await sleep(Math.random() * REPLAY_KILL_WINDOW_MS);
            site.manager.child.kill('SIGKILL');
            await site.manager.exited;
        }
        await site.startManager();
        const expected = site.units.map((u) => unitTransactionMessages(site, u.unit));
        const answered = expected.map((list) => list.filter((m) => m.answered).map((m) => keyOf(m.action, m.data)));
        await waitUntil(() => site.units.every((u, i) => {
            const got = new Set(csCalls(site, u.serial).map((r) => keyOf(r.action, r.payload)));
            return answered[i].every((k) => got.has(k));
        }), 120000, 'every answered transaction message at the central system');
        // What is still on its way (a message stored but whose unit was not
        // answered) arrives with the rest: wait until the sessions are quiet.
        let count = -1;
        await waitUntil(async () => {
            const n = site.cs.records.length;
            const quiet = n === count;
            count = n;
            if (!quiet) await sleep(500);
            return quiet;
        }, 60000, 'a quiet central system');

        for (const [i, u] of site.units.entries()) {
            const sent = expected[i];
            const order = sent.map((m) => keyOf(m.action, m.data));
            const calls = csCalls(site, u.serial).filter((r) => r.action === 'StartTransaction' || r.action === 'StopTransaction');
            // A repeat carries the id of the original; no two messages share an id.
            const idOf = new Map();
            const keyOfId = new Map();
            for (const c of calls) {
                const k = keyOf(c.action, c.payload);
                if (idOf.has(k)) assert.strictEqual(c.messageId, idOf.get(k), `${u.serial}: ${k} repeated under another id`);
                idOf.set(k, c.messageId);
                if (keyOfId.has(c.messageId))
                    assert.strictEqual(keyOfId.get(c.messageId), k, `${u.serial}: id ${c.messageId} used for two messages`);
                keyOfId.set(c.messageId, k);
            }
            // In the unit's order, each one sent by the unit.
            const arrived = [...idOf.keys()];
            let pos = -1;
            for (const k of arrived) {
                const at = order.indexOf(k, pos + 1);
                assert.ok(at > pos, `${u.serial}: ${k} out of order or never sent by the unit`);
                pos = at;
            }
            // None lost: everything the unit was answered for.
            const missing = answered[i].filter((k) => !idOf.has(k));
            assert.deepStrictEqual(missing, [], `${u.serial}: lost`);
            // A stop carries the id the central system gave its start.
            const ids = new Map();
            for (const r of site.cs.records)
                if (r.kind === 'result' && r.identity === u.serial && r.action === 'StartTransaction')
                    ids.set(calls.find((c) => c.messageId === r.messageId)?.payload.idTag, r.payload.transactionId);
            for (const c of calls)
                if (c.action === 'StopTransaction' && ids.has(c.payload.idTag))
                    assert.strictEqual(c.payload.transactionId, ids.get(c.payload.idTag), `${u.serial}: ${keyOf(c.action, c.payload)}`);
            const unanswered = sent.filter((m) => !m.answered);
            t.diagnostic(`${u.serial}: ${sent.length} transaction messages sent, ${answered[i].length} answered ` +
                `(all arrived), ${unanswered.filter((m) => idOf.has(keyOf(m.action, m.data))).length} of the ` +
                `${unanswered.length} unanswered arrived too, ${calls.length - arrived.length} repeats`);
        }
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
        lifetimes.sort((a, b) => a - b);
        t.diagnostic(`${KILLS} kills in ${(loopMs / 1000).toFixed(1)} s; a manager lived ` +
            `${lifetimes[0]}..${lifetimes[lifetimes.length - 1]} ms (median ${lifetimes[lifetimes.length >> 1]} ms)`);
    });
});
