// Transaction messages that the central system refuses, through the whole
// manager: a CALLERROR or an answer that does not decode is a failed
// attempt, retried after TransactionMessageRetryInterval while
// TransactionMessageAttempts last; a message refused on every attempt is
// dropped with an error line and counted in the charge point's
// "droppedTransactionMessages", and the texts of a start dropped without a
// transaction id never go out with transaction id 0.
'use strict';
const test = require('node:test');
const assert = require('assert');
const { withSite } = require('./lib/site');
const { unitChargePoints, withKeys, unitFrame, csCalls, csCall, csResult, waitUntil } = require('./lib/units');
const { request, waitForServer } = require('./lib/http');

const SCALE = 20;
const SITE = { units: 1, timeScale: SCALE, modem: false, monitoring: false, tic: false, seed: false };
const SERIAL = 'KSIM0001';
const RETRY_S = 10;

async function startAccepted(site, keys) {
    site.seed(unitChargePoints(site, withKeys(keys)));
    await site.startManager();
    await unitFrame(site, 1, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 30000);
    const base = `http://127.0.0.1:${site.ports.http}`;
    await waitForServer(base);
    return async () => (await request(base, 'GET', `/db/config/listChargePoint/${SERIAL}`)).json()
        .droppedTransactionMessages;
}

test('a StartTransaction answered with a CALLERROR, then with {"transactionId":"x"}, is sent again until it is answered; the unit gets the id and its stop carries it', async () => {
    await withSite(SITE, async (site) => {
        const dropped = await startAccepted(site, { TransactionMessageAttempts: 3, TransactionMessageRetryInterval: RETRY_S });
        site.cs.script('StartTransaction', [
            { callError: { code: 'InternalError', description: 'try again later' } },
            { raw: '[3,"$id",{"transactionId":"x","idTagInfo":{"status":"Accepted"}}]' },
            { transactionId: 4242 },
        ]);
        await site.klx2.request({ cmd: 'plug', unit: 1, connector: 1, idTag: 'RETRIED', demandA: 16 });
        const started = await unitFrame(site, 1, 'in', 'StartTransaction', () => true, 60000);
        assert.strictEqual(started.data.transactionId, 4242);
        assert.strictEqual(started.data.idTagInfo.status, 'Accepted');

        const starts = csCalls(site, SERIAL, 'StartTransaction');
        assert.strictEqual(starts.length, 3, 'three attempts');
        // The same message each time, each attempt under an id of its own
        // (the central system answered the one before).
        for (const r of starts) assert.deepStrictEqual(r.payload, starts[0].payload);
        assert.strictEqual(new Set(starts.map((r) => r.messageId)).size, 3);
        for (let i = 1; i < starts.length; i++) {
            const gapS = (Date.parse(starts[i].ts) - Date.parse(starts[i - 1].ts)) * SCALE / 1000;
            assert.ok(gapS >= RETRY_S - 1, `attempt ${i + 1} came ${gapS.toFixed(1)} s (scaled) after the one before`);
        }
        assert.strictEqual((await csResult(site, starts[2])).payload.transactionId, 4242);

        await site.klx2.request({ cmd: 'unplug', unit: 1, connector: 1 });
        const stop = await csCall(site, SERIAL, 'StopTransaction', () => true, 30000);
        assert.strictEqual(stop.payload.transactionId, 4242);
        assert.strictEqual(await dropped(), 0);
        assert.ok(!site.managerLog().some((l) => /dropped \(/.test(l)));
    });
});

test('a StartTransaction refused on every attempt is dropped with an error line and counted; its stop is dropped too, never sent with transaction id 0', async () => {
    await withSite(SITE, async (site) => {
        const dropped = await startAccepted(site, { TransactionMessageAttempts: 2, TransactionMessageRetryInterval: RETRY_S });
        assert.strictEqual(await dropped(), 0);
        site.cs.script('StartTransaction', { callError: { code: 'InternalError', description: 'never' }, times: 2 });
        await site.klx2.request({ cmd: 'plug', unit: 1, connector: 1, idTag: 'REFUSED', demandA: 16 });
        const started = await unitFrame(site, 1, 'in', 'StartTransaction', () => true, 60000);
        assert.strictEqual(started.data.transactionId, 0);
        const starts = csCalls(site, SERIAL, 'StartTransaction');
        assert.strictEqual(starts.length, 2);
        const line = await site.waitForManagerLog(/WS : StartTransaction \S+ of charge point KSIM0001 dropped \(refused on every attempt\)/, 10000);
        assert.ok(line.includes(starts[1].messageId), line);
        assert.strictEqual(await dropped(), 1);

        // The unit's stop carries 0: it can never be billed, so it is
        // dropped (and counted) instead of going out with 0.
        await site.klx2.request({ cmd: 'unplug', unit: 1, connector: 1 });
        await unitFrame(site, 1, 'out', 'StopTransaction', () => true, 20000);
        await site.waitForManagerLog(/WS : StopTransaction \S+ of charge point KSIM0001 dropped \(its StartTransaction got no transaction id\)/, 30000);
        await waitUntil(async () => (await dropped()) === 2, 10000, 'the stop counted');
        assert.deepStrictEqual(csCalls(site, SERIAL, 'StopTransaction'), []);
        assert.ok(!csCalls(site, SERIAL).some((r) => r.payload?.transactionId === 0), 'nothing sent with transaction id 0');
        // The session goes on: the next transaction is billed.
        await site.klx2.request({ cmd: 'plug', unit: 1, connector: 1, idTag: 'NEXT', demandA: 16 });
        const next = await unitFrame(site, 1, 'in', 'StartTransaction', (l) => l.data.transactionId > 0, 30000);
        await site.klx2.request({ cmd: 'unplug', unit: 1, connector: 1 });
        const stop = await csCall(site, SERIAL, 'StopTransaction', () => true, 30000);
        assert.strictEqual(stop.payload.transactionId, next.data.transactionId);
        assert.strictEqual(await dropped(), 2);
    });
});
