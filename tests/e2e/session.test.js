// The OCPP session of each charge point, seen through the whole manager:
// the units' events go out on the session of their charge point to the
// strict central system, which answers, drops or stays silent by script.
'use strict';
const test = require('node:test');
const assert = require('assert');
const { withSite } = require('./lib/site');
const { unitChargePoints, withKeys, unitFrame, csCalls, csCall, csResult, sleep, waitUntil } = require('./lib/units');

const SCALE = 20;
const SITE = { units: 1, timeScale: SCALE, modem: false, monitoring: false, tic: false };
const SERIAL = (n) => `KSIM000${n}`;

// Starts the manager and waits until the unit's session is accepted.
async function startAccepted(site, unit = 1) {
    await site.startManager();
    await unitFrame(site, unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted');
}

test('BootNotification: Accepted; Pending with interval 0 asks again after 60 s; Rejected closes and asks again after the interval', async () => {
    await withSite({ ...SITE, units: 3 }, async (site) => {
        site.cs.script('BootNotification', { status: 'Pending', interval: 0, times: 1, identity: SERIAL(2) });
        site.cs.script('BootNotification', { status: 'Rejected', interval: 40, times: 1, identity: SERIAL(3) });
        await site.startManager();

        // Accepted: the unit gets the answer, then the session is usable.
        await unitFrame(site, 1, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted');
        await unitFrame(site, 1, 'in', 'WebSocketConnected');

        // Pending with interval 0: the next BootNotification comes 60 s later.
        const pending = await csCall(site, SERIAL(2), 'BootNotification');
        await unitFrame(site, 2, 'in', 'WebSocketDisconnected');
        const again = await csCall(site, SERIAL(2), 'BootNotification', (r) => r.messageId !== pending.messageId, 30000);
        const gapS = (Date.parse(again.ts) - Date.parse(pending.ts)) * SCALE / 1000;
        assert.ok(gapS >= 57 && gapS < 60 + 2 * 15 + 10, `Pending retried after ${gapS.toFixed(1)} s (scaled)`);
        await unitFrame(site, 2, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted');

        // Rejected: the session closes its connection, waits the answer's
        // interval, connects again and boots again.
        const rejected = await csCall(site, SERIAL(3), 'BootNotification');
        const closed = await site.cs.waitFor((r) => r.kind === 'disconnect' && r.identity === SERIAL(3), 20000, 'the close');
        const reconnect = await site.cs.waitFor((r) => r.kind === 'connect' && r.identity === SERIAL(3) &&
            Date.parse(r.ts) >= Date.parse(closed.ts), 30000, 'the next connection');
        const rebootCall = await csCall(site, SERIAL(3), 'BootNotification', (r) => r.messageId !== rejected.messageId, 30000);
        const waitedS = (Date.parse(reconnect.ts) - Date.parse(rejected.ts)) * SCALE / 1000;
        assert.ok(waitedS >= 38, `reconnected ${waitedS.toFixed(1)} s (scaled) after the rejection`);
        assert.ok(Date.parse(rebootCall.ts) >= Date.parse(reconnect.ts));
        await unitFrame(site, 3, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 20000);
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
    });
});

test('unique ids start at "2" and keep increasing across reconnections', async () => {
    await withSite(SITE, async (site) => {
        await startAccepted(site);
        const connections = () => site.cs.records.filter((r) => r.kind === 'connect' && r.identity === SERIAL(1)).length;
        for (let round = 0; round < 2; round++) {
            const before = connections();
            // Closed by the central system: with a closing handshake, then without.
            await site.cs.dropConnection(SERIAL(1), { graceful: round === 0 });
            await waitUntil(() => connections() > before, 20000, 'the reconnection');
            const reply = await site.klx2.request({ cmd: 'send', unit: 1, event: 'Authorize',
                fields: { idTag: `ROUND-${round}` }, await: true }, { timeoutMs: 20000 });
            assert.ok(reply.answered);
        }
        assert.strictEqual(connections(), 3);
        const ids = csCalls(site, SERIAL(1)).map((r) => r.messageId);
        assert.strictEqual(ids[0], '2');
        for (let i = 1; i < ids.length; i++)
            assert.ok(Number(ids[i]) > Number(ids[i - 1]), `ids in order, never reused: ${ids.join(' ')}`);
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
    });
});

test('with TransactionMessageAttempts 2 an unanswered StartTransaction goes twice under one id, the connection closes, the text is kept and sent again', async () => {
    await withSite({ ...SITE, seed: false }, async (site) => {
        site.seed(unitChargePoints(site, withKeys({ TransactionMessageAttempts: 2, TransactionMessageRetryInterval: 30 })));
        await startAccepted(site);
        site.cs.script('StartTransaction', { noReply: true, times: 2 });
        await site.klx2.request({ cmd: 'plug', unit: 1, connector: 1, idTag: 'SILENT', demandA: 16 });
        const first = await csCall(site, SERIAL(1), 'StartTransaction');
        const second = await csCall(site, SERIAL(1), 'StartTransaction', (r) => r !== first, 20000);
        assert.strictEqual(second.messageId, first.messageId);
        const gapS = (Date.parse(second.ts) - Date.parse(first.ts)) * SCALE / 1000;
        // Not before the retry interval is over (how much later depends on
        // the machine: not checked; the second attempt came).
        assert.ok(gapS >= 29, `second attempt ${gapS.toFixed(1)} s (scaled) after the first`);
        await site.cs.waitFor((r) => r.kind === 'disconnect' && r.identity === SERIAL(1), 20000, 'the close');
        // The unit is answered without a transaction id.
        const answered = await unitFrame(site, 1, 'in', 'StartTransaction');
        assert.strictEqual(answered.data.transactionId, 0);
        // Kept: sent again, under the same id, once the session is back.
        const third = await csCall(site, SERIAL(1), 'StartTransaction', (r) => r !== first && r !== second, 30000);
        assert.strictEqual(third.messageId, first.messageId);
        assert.ok((await csResult(site, third)).payload.transactionId > 0);
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
    });
});

test('an answer with a foreign id is ignored and an answer split over two messages is taken', async () => {
    await withSite(SITE, async (site) => {
        await startAccepted(site);
        site.cs.script('Authorize', { noReply: true, times: 1 });
        const reply = site.klx2.request({ cmd: 'send', unit: 1, event: 'Authorize', fields: { idTag: 'SPLIT' }, await: true },
            { timeoutMs: 20000 });
        const call = await csCall(site, SERIAL(1), 'Authorize', (r) => r.payload.idTag === 'SPLIT');
        site.cs.sendRaw(SERIAL(1), `[3,"${call.messageId}9",{"idTagInfo":{"status":"Blocked"}}]`);
        await sleep(50);
        site.cs.sendRaw(SERIAL(1), `[3,"${call.messageId}",{"idTagI`);
        await sleep(50);
        site.cs.sendRaw(SERIAL(1), 'nfo":{"status":"Accepted","parentIdTag":"P1"}}]');
        const answer = await reply;
        assert.ok(answer.answered);
        assert.strictEqual(answer.data.idTagInfo.status, 'Accepted');
        assert.strictEqual(answer.data.idTagInfo.parentIdTag, 'P1');
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
    });
});

test('OCPP not enabled: nothing reaches the central system and the unit is answered from its own lists', async () => {
    await withSite({ ...SITE, seed: false }, async (site) => {
        site.seed(unitChargePoints(site, { ocpp: { enable: false } }));
        await site.startManager();
        // The unit is told that its session is usable (there is none to wait for).
        await unitFrame(site, 1, 'in', 'WebSocketConnected');
        const ask = async (idTag) => (await site.klx2.request({ cmd: 'send', unit: 1, event: 'Authorize', fields: { idTag },
            await: true }, { timeoutMs: 20000 })).data.idTagInfo.status;
        assert.strictEqual(await ask('7093'), 'Accepted', 'the fixed tag of every cache');
        assert.strictEqual(await ask('STRANGER'), 'Disconnected');
        await sleep(2000);
        assert.deepStrictEqual(site.cs.records.filter((r) => r.identity === SERIAL(1)), []);
    });
});

test('the fixed tag follows FIXED_ID_TAG: the default, none (blanks), another; the stored default leaves the caches when it is not the tag', async () => {
    await withSite({ ...SITE, seed: false }, async (site) => {
        site.seed(unitChargePoints(site, { ocpp: { enable: false } }));
        const ask = async (idTag) => (await site.klx2.request({ cmd: 'send', unit: 1, event: 'Authorize', fields: { idTag },
            await: true }, { timeoutMs: 20000 })).data.idTagInfo.status;
        // Each run starts from the caches the run before saved (the stored
        // database holds the default tag from its seeding on).
        const runs = [
            { name: 'default', config: {}, accepted: ['7093'], refused: ['BADGE-9'] },
            { name: 'none', config: { FIXED_ID_TAG: ' ' }, accepted: [], refused: ['7093', 'BADGE-9'] },
            { name: 'another', config: { FIXED_ID_TAG: ' BADGE-9 ' }, accepted: ['BADGE-9'], refused: ['7093'] },
        ];
        for (const run of runs) {
            site.writeConfig(run.config);
            const from = site.unitLog.poll().length;
            await site.startManager();
            await unitFrame(site, 1, 'in', 'WebSocketConnected', undefined, 20000, from);
            for (const tag of run.accepted) assert.strictEqual(await ask(tag), 'Accepted', `${run.name}: ${tag}`);
            // Offline, the cache enabled and without the tag: "Disconnected".
            for (const tag of run.refused) assert.strictEqual(await ask(tag), 'Disconnected', `${run.name}: ${tag}`);
            await site.manager.stop(30000);
        }
    });
});

test('over TLS: a central system with a self-signed certificate', async () => {
    await withSite({ ...SITE, cs: { tls: true } }, async (site) => {
        await startAccepted(site);
        const connect = await site.cs.waitFor((r) => r.kind === 'connect' && r.identity === SERIAL(1));
        assert.strictEqual(connect.protocol, 'ocpp1.6');
        assert.ok(site.cs.url.startsWith('wss://'));
        const reply = await site.klx2.request({ cmd: 'send', unit: 1, event: 'Authorize', fields: { idTag: 'TLS' },
            await: true }, { timeoutMs: 20000 });
        assert.strictEqual(reply.data.idTagInfo.status, 'Accepted');
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
    });
});

test('offline: StartTransaction, MeterValues and StopTransaction are kept, then sent in order with the answered id', async () => {
    await withSite({ ...SITE, klx2Args: ['--meter-period-ms', '20000'] }, async (site) => {
        site.cs.refuseConnections();
        await site.startManager();
        await unitFrame(site, 1, 'out', 'BootNotification');
        // The fixed tag is accepted from the cache while the central system cannot be reached.
        await site.klx2.request({ cmd: 'plug', unit: 1, connector: 1, idTag: '7093', demandA: 16 });
        const started = await unitFrame(site, 1, 'in', 'StartTransaction');
        assert.strictEqual(started.data.transactionId, 0);
        const from = site.unitLog.poll().length;
        await unitFrame(site, 1, 'out', 'MeterValues', () => true, 20000, from);
        await site.unitLog.waitForCount((l) => l.unit === 1 && l.dir === 'out' && l.name === 'MeterValues', 2, 20000);
        await site.klx2.request({ cmd: 'unplug', unit: 1, connector: 1 });
        await unitFrame(site, 1, 'in', 'StopTransaction');
        const sentMeters = site.unitLog.poll().filter((l) => l.unit === 1 && l.dir === 'out' && l.name === 'MeterValues').length;
        assert.strictEqual(csCalls(site, SERIAL(1)).length, 0);

        site.cs.acceptConnections();
        const stop = await csCall(site, SERIAL(1), 'StopTransaction', () => true, 40000);
        const calls = csCalls(site, SERIAL(1)).filter((r) => ['StartTransaction', 'MeterValues', 'StopTransaction'].includes(r.action));
        assert.strictEqual(calls[0].action, 'StartTransaction');
        assert.strictEqual(calls[0].payload.idTag, '7093');
        const id = (await csResult(site, calls[0])).payload.transactionId;
        assert.ok(id > 0);
        const meters = calls.filter((r) => r.action === 'MeterValues');
        assert.strictEqual(meters.length, sentMeters, 'every meter value sent');
        assert.ok(meters.every((r) => r.payload.transactionId === id), 'the answered id written into the meter values');
        assert.strictEqual(stop.payload.transactionId, id, 'and into the stop');
        assert.strictEqual(calls[calls.length - 1], stop, 'in the order they were sent');
        await waitUntil(() => site.cs.records.some((r) => r.kind === 'result' && r.messageId === stop.messageId), 10000, 'the stop\'s answer');
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
    });
});
