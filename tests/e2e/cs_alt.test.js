// The two-unit scenario against a second, independent central system
// (tools/cs-alt, on the @voltbras/ts-ocpp package, which validates every
// request it receives and sends; the adapter validates the answers with the
// package's schemas): boot, authorisation, a transaction with its meter
// values, a transaction made while the central system is away and replayed
// when it comes back, and every request a central system can send. What
// passes here is the protocol, not one library's reading of it.
'use strict';
const test = require('node:test');
const assert = require('assert');
const path = require('path');
const { withSite } = require('./lib/site');
const { AltCentralSystem } = require('../../tools/cs-alt');
const { unitChargePoints, unitFrame, csCall, csCalls, csResult, waitUntil } = require('./lib/units');

const SCALE = 20;
const SERIAL = (n) => `KSIM000${n}`;
const TX = ['StartTransaction', 'MeterValues', 'StopTransaction'];

// One request of each kind a central system can send (answers checked by
// the adapter against the package's response schemas).
const REQUESTS = [
    ['ChangeAvailability', { connectorId: 2, type: 'Inoperative' }],
    ['ChangeConfiguration', { key: 'HeartbeatInterval', value: '600' }],
    ['ClearCache', {}],
    ['DataTransfer', { vendorId: 'PLXO', messageId: 'm1', data: 'hello' }],
    ['GetConfiguration', { key: ['HeartbeatInterval', 'Nope'] }],
    ['GetLocalListVersion', {}],
    ['SendLocalList', { listVersion: 3, updateType: 'Full',
        localAuthorizationList: [{ idTag: 'LL1', idTagInfo: { status: 'Accepted' } }] }],
    ['RemoteStartTransaction', { connectorId: 2, idTag: 'REMOTE1' }],
    ['RemoteStopTransaction', { transactionId: 4242 }],
    ['UnlockConnector', { connectorId: 1 }],
    ['ReserveNow', { connectorId: 1, expiryDate: '2030-01-01T00:00:00Z', idTag: 'RES1', reservationId: 7 }],
    ['CancelReservation', { reservationId: 7 }],
    ['SetChargingProfile', { connectorId: 1, csChargingProfiles: { chargingProfileId: 1, stackLevel: 0,
        chargingProfilePurpose: 'TxDefaultProfile', chargingProfileKind: 'Absolute',
        chargingSchedule: { chargingRateUnit: 'A', chargingSchedulePeriod: [{ startPeriod: 0, limit: 16 }] } } }],
    ['GetCompositeSchedule', { connectorId: 1, duration: 3600 }],
    ['ClearChargingProfile', { id: 1 }],
    ['TriggerMessage', { requestedMessage: 'StatusNotification', connectorId: 1 }],
    ['GetDiagnostics', { location: 'ftp://diag.example.com/upload' }],
    ['UpdateFirmware', { location: 'https://fw.example.com/unit.bin', retrieveDate: '2020-01-01T00:00:00Z' }],
    ['Reset', { type: 'Soft' }],
];

test('two units against the ts-ocpp central system: boot, authorise, start, meter values, stop, offline and replay, each request of the central system', async () => {
    const site = { units: 2, cs: false, seed: false, timeScale: SCALE, modem: false, monitoring: false, tic: false,
        klx2Args: ['--meter-period-ms', '20000'] };
    await withSite(site, async (s) => {
        const cs = new AltCentralSystem({ logFile: path.join(s.logDir, 'cs-alt.jsonl'), callTimeoutMs: 30000 });
        await cs.start();
        // The site's helpers read the central system's records from site.cs;
        // the site stops it at the end.
        s.cs = cs;
        s.ports.cs = cs.port;
        s.seed(unitChargePoints(s));
        await s.klx2.request({ cmd: 'set', unit: '*', rebootOnReset: false });
        await s.startManager();

        // Boot: both charge points, each on its own connection.
        for (const u of s.units) {
            await unitFrame(s, u.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 30000);
            await waitUntil(() => cs.isConnected(u.serial), 20000, `the connection of ${u.serial}`);
        }

        // Authorise, start, meter values, stop on unit 1.
        await s.klx2.request({ cmd: 'plug', unit: 1, connector: 1, idTag: 'ALT-BADGE', demandA: 16 });
        const auth = await csCall(s, SERIAL(1), 'Authorize');
        assert.strictEqual(auth.payload.idTag, 'ALT-BADGE');
        const start = await csCall(s, SERIAL(1), 'StartTransaction');
        const id = (await csResult(s, start)).payload.transactionId;
        assert.ok(id > 0);
        await unitFrame(s, 1, 'in', 'StartTransaction', (l) => l.data?.transactionId === id);
        const meter = await csCall(s, SERIAL(1), 'MeterValues', (r) => r.payload.transactionId === id, 30000);
        assert.ok(meter.payload.meterValue.length > 0);
        await s.klx2.request({ cmd: 'unplug', unit: 1, connector: 1 });
        const stop = await csCall(s, SERIAL(1), 'StopTransaction');
        assert.strictEqual(stop.payload.transactionId, id);
        await csResult(s, stop);

        // The central system goes away: unit 2 charges meanwhile (the fixed
        // badge, from its cache); everything comes back in order with the
        // answered transaction id once the central system is there again.
        await cs.offline();
        await unitFrame(s, 2, 'in', 'WebSocketDisconnected', () => true, 30000, s.unitLog.poll().length);
        await s.klx2.request({ cmd: 'plug', unit: 2, connector: 1, idTag: '7093', demandA: 16 });
        const local = await unitFrame(s, 2, 'in', 'StartTransaction');
        assert.strictEqual(local.data.transactionId, 0);
        await s.unitLog.waitForCount((l) => l.unit === 2 && l.dir === 'out' && l.name === 'MeterValues', 2, 30000);
        await s.klx2.request({ cmd: 'unplug', unit: 2, connector: 1 });
        await unitFrame(s, 2, 'in', 'StopTransaction');
        const metersSent = s.unitLog.poll().filter((l) => l.unit === 2 && l.dir === 'out' && l.name === 'MeterValues').length;
        assert.deepStrictEqual(csCalls(s, SERIAL(2)).filter((r) => TX.includes(r.action)), []);
        await cs.online();
        const replayedStop = await csCall(s, SERIAL(2), 'StopTransaction', () => true, 60000);
        const replayed = csCalls(s, SERIAL(2)).filter((r) => TX.includes(r.action));
        assert.strictEqual(replayed[0].action, 'StartTransaction');
        const replayedId = (await csResult(s, replayed[0])).payload.transactionId;
        assert.ok(replayedId > id);
        assert.strictEqual(replayed.filter((r) => r.action === 'MeterValues').length, metersSent);
        assert.ok(replayed.slice(1).every((r) => r.payload.transactionId === replayedId), 'the answered id in each');
        assert.strictEqual(replayed[replayed.length - 1], replayedStop, 'in the order they were made');
        await csResult(s, replayedStop);

        // A request of each kind, to unit 1 (Reset last): each answered with
        // a payload the package's schema accepts.
        await waitUntil(() => cs.isConnected(SERIAL(1)), 30000, 'unit 1 back');
        const failures = [];
        for (const [action, payload] of REQUESTS) {
            try {
                await cs.call(SERIAL(1), action, payload);
            } catch (e) {
                failures.push(e.message);
            }
        }
        assert.deepStrictEqual(failures, []);
        assert.strictEqual(cs.counters.validationFailures.total, 0,
            JSON.stringify(cs.records.filter((r) => r.kind === 'validation')));
        assert.deepStrictEqual(cs.records.filter((r) => r.kind === 'error'), [], 'no CALLERROR either way');
    });
});
