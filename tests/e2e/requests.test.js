// The central system's requests through the whole manager: the strict
// central system sends each of its requests to a charge point, the manager
// relays it to that charge point's unit (the unit simulator), applies what it
// keeps for itself and always answers; firmware and diagnostics jobs run
// their commands through the recording shell.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { withSite } = require('./lib/site');
const { unitFrame, csCall, csCalls, waitUntil } = require('./lib/units');

const SCALE = 20;
const SITE = { timeScale: SCALE, modem: false, monitoring: false, tic: false };
const SERIAL = (n) => `KSIM000${n}`;
// The 15 s a unit is given to answer, scaled, less a margin for timers.
const UNIT_WAIT_MS = (15000 / SCALE) * 0.9;

// Waits for the next link of a unit (from log line `from` on) and for the
// end of the configuration the manager pushes to a new link (its last frame
// is the unit's time, command 1019).
async function configured(site, unit, from = 0) {
    const connected = await site.unitLog.waitFor((l) => l.unit === unit && l.event === 'connected', 30000,
        `the link of unit ${unit}`, from);
    await site.unitLog.waitFor((l) => l.unit === unit && l.dir === 'in' && l.command === 1019, 30000,
        `the configuration of unit ${unit}`, site.unitLog.poll().indexOf(connected));
}

// Starts the manager and waits until every unit is configured and its
// session accepted.
async function startAccepted(site) {
    await site.startManager();
    for (const u of site.units) {
        await configured(site, u.unit);
        await unitFrame(site, u.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 30000);
        await site.cs.waitForClient(u.serial, 20000);
    }
}

// Whether `actual` holds every field of `expected` (arrays element by element).
function contains(actual, expected) {
    if (expected === null || typeof expected !== 'object') return actual === expected;
    if (actual === null || typeof actual !== 'object') return false;
    if (Array.isArray(expected))
        return Array.isArray(actual) && actual.length === expected.length && expected.every((e, i) => contains(actual[i], e));
    return Object.keys(expected).every((k) => contains(actual[k], expected[k]));
}

// Each relayed action: the central system's payload, the unit's refusing
// answer, and what the central system gets from an accepting unit, a
// refusing one and a silent one (the action's preset answer).
const RELAYED = [
    { action: 'ChangeAvailability', command: 1000, payload: { connectorId: 2, type: 'Inoperative' },
        refuse: { status: 'Rejected' }, accepted: { status: 'Accepted' }, preset: { status: 'Rejected' } },
    { action: 'ChangeConfiguration', command: 1001, payload: { key: 'LightIntensity', value: '80' },
        refuse: { status: 'NotSupported' }, accepted: null, preset: { status: 'Rejected' } },
    { action: 'ClearCache', command: 1002, payload: {},
        refuse: { status: 'Rejected' }, accepted: { status: 'Accepted' }, preset: { status: 'Rejected' } },
    { action: 'DataTransfer', command: 1003, payload: { vendorId: 'PLXO', messageId: 'm1', data: 'hello' },
        refuse: { status: 'UnknownVendorId' }, accepted: { status: 'Accepted' }, preset: { status: 'Rejected' } },
    { action: 'GetConfiguration', command: 1004, payload: { key: ['HeartbeatInterval', 'Nope'] },
        refuse: { fields: { configurationKey: [], unknownKey: ['HeartbeatInterval', 'Nope'] } },
        accepted: { unknownKey: ['Nope'] }, preset: {} },
    { action: 'RemoteStartTransaction', command: 1005, payload: { connectorId: 1, idTag: 'REMOTE1' },
        refuse: { status: 'Rejected' }, accepted: { status: 'Accepted' }, preset: { status: 'Rejected' } },
    { action: 'RemoteStopTransaction', command: 1006, payload: { transactionId: 4242 },
        refuse: { status: 'Rejected' }, accepted: { status: 'Rejected' }, preset: { status: 'Rejected' } },
    { action: 'Reset', command: 1007, payload: { type: 'Soft' },
        refuse: { status: 'Rejected' }, accepted: { status: 'Accepted' }, preset: { status: 'Rejected' } },
    { action: 'UnlockConnector', command: 1008, payload: { connectorId: 1 },
        refuse: { status: 'UnlockFailed' }, accepted: { status: 'Unlocked' }, preset: { status: 'NotSupported' } },
    { action: 'SendLocalList', command: 1012,
        payload: { listVersion: 3, updateType: 'Full',
            localAuthorizationList: [{ idTag: 'LL1', idTagInfo: { status: 'Accepted' } }] },
        refuse: { status: 'Failed' }, accepted: { status: 'Accepted' }, preset: { status: 'NotSupported' } },
    { action: 'GetLocalListVersion', command: 1011, payload: {},
        refuse: { fields: { listVersion: 0 } }, accepted: null, preset: null },
    { action: 'CancelReservation', command: 1013, payload: { reservationId: 7 },
        refuse: { status: 'Rejected' }, accepted: { status: 'Accepted' }, preset: { status: 'Rejected' } },
    { action: 'ReserveNow', command: 1014,
        payload: { connectorId: 1, expiryDate: '2030-01-01T00:00:00Z', idTag: 'RES1', reservationId: 7 },
        refuse: { status: 'Occupied' }, accepted: { status: 'Accepted' }, preset: { status: 'Rejected' } },
    { action: 'ClearChargingProfile', command: 1015, payload: { id: 3 },
        refuse: { status: 'Unknown' }, accepted: { status: 'Accepted' }, preset: { status: 'Unknown' } },
    { action: 'GetCompositeSchedule', command: 1016, payload: { connectorId: 1, duration: 3600 },
        refuse: { status: 'Rejected' }, accepted: { status: 'Accepted' }, preset: { status: 'Rejected' } },
    { action: 'SetChargingProfile', command: 1017,
        payload: { connectorId: 1, csChargingProfiles: { chargingProfileId: 1, stackLevel: 0,
            chargingProfilePurpose: 'TxDefaultProfile', chargingProfileKind: 'Absolute',
            chargingSchedule: { chargingRateUnit: 'A', chargingSchedulePeriod: [{ startPeriod: 0, limit: 16 }] } } },
        refuse: { status: 'Rejected' }, accepted: { status: 'Accepted' }, preset: { status: 'NotSupported' } },
    { action: 'TriggerMessage', command: 1018, payload: { requestedMessage: 'StatusNotification', connectorId: 1 },
        refuse: { status: 'Rejected' }, accepted: { status: 'Accepted' }, preset: { status: 'NotImplemented' } },
];

// What the central system is expected to get for one case; null fields are
// filled from what the unit itself sent (its own answer, as it came).
function expectedAnswer(c, mode, unitAnswer) {
    if (mode === 'silent') {
        if (c.action === 'GetLocalListVersion') return null; // checked below
        return c.preset;
    }
    if (mode === 'refusing') {
        if (c.action === 'GetLocalListVersion') return { listVersion: 0 };
        if (c.action === 'GetConfiguration') return { unknownKey: ['HeartbeatInterval', 'Nope'] };
        return { status: c.refuse.status };
    }
    if (c.accepted) return c.accepted;
    if (c.action === 'ChangeConfiguration') return { status: 'Accepted' };
    return { listVersion: unitAnswer.listVersion };
}

// Runs the table on one unit in one mode; returns the cases' outcomes.
async function runCases(site, unit, mode) {
    const serial = SERIAL(unit);
    const out = [];
    for (const c of RELAYED) {
        const from = site.unitLog.poll().length;
        if (mode === 'silent')
            await site.klx2.request({ cmd: 'script', unit, command: c.command, silent: true, times: 1 });
        const t0 = Date.now();
        const answer = await site.cs.call(serial, c.action, c.payload, { timeoutMs: 20000 });
        const elapsedMs = Date.now() - t0;
        let lines = site.unitLog.poll().slice(from);
        // A silent unit's link is closed; what the next link carries (the
        // configuration pushed to a new link) is not this case's.
        const drop = lines.findIndex((l) => l.unit === unit && l.event === 'disconnected');
        if (drop >= 0) lines = lines.slice(0, drop);
        const received = lines.filter((l) => l.unit === unit && l.dir === 'in' && l.command === c.command);
        const sent = lines.find((l) => l.unit === unit && l.dir === 'out' && l.command === c.command);
        out.push({ c, mode, answer, elapsedMs, received, sent });
        // The silent unit's link is closed; the next case waits for the new
        // one and for the configuration the manager pushes to it.
        if (mode === 'silent') await configured(site, unit, from);
    }
    return out;
}

test('each of the 17 relayed actions reaches the unit as its command with the request, and is answered: accepting, refusing and silent units', async () => {
    await withSite({ ...SITE, units: 3 }, async (site) => {
        // The units' own reboot after an accepted Reset would take their
        // links down in the middle of the table.
        await site.klx2.request({ cmd: 'set', unit: '*', rebootOnReset: false });
        for (const c of RELAYED)
            await site.klx2.request({ cmd: 'script', unit: 2, command: c.command, ...c.refuse });
        await startAccepted(site);

        const results = (await Promise.all([runCases(site, 1, 'accepting'), runCases(site, 2, 'refusing'),
            runCases(site, 3, 'silent')])).flat();

        const failures = [];
        for (const r of results) {
            const what = `${r.c.action} (${r.mode})`;
            // Exactly one frame with the action's command, carrying the
            // central system's request (SendLocalList: the stored list).
            if (r.received.length !== 1) failures.push(`${what}: ${r.received.length} frames reached the unit`);
            else if (!contains(r.received[0].data, r.c.action === 'SendLocalList'
                ? { listVersion: 3, updateType: 'Full' } : r.c.payload))
                failures.push(`${what}: the unit got ${JSON.stringify(r.received[0].data)}`);
            const expected = expectedAnswer(r.c, r.mode, r.sent?.data || {});
            if (expected && !contains(r.answer, expected))
                failures.push(`${what}: answered ${JSON.stringify(r.answer)}, expected ${JSON.stringify(expected)}`);
            if (r.mode === 'silent') {
                if (r.elapsedMs < UNIT_WAIT_MS) failures.push(`${what}: answered after ${r.elapsedMs} ms`);
                if (r.sent) failures.push(`${what}: the silent unit answered`);
            }
        }
        // Without the unit, GetLocalListVersion answers the version the
        // manager holds: the one of the table's SendLocalList, which the
        // manager took before relaying it.
        const silentVersion = results.find((r) => r.mode === 'silent' && r.c.action === 'GetLocalListVersion');
        if (silentVersion.answer.listVersion !== 3)
            failures.push(`GetLocalListVersion (silent): ${JSON.stringify(silentVersion.answer)}`);
        assert.deepStrictEqual(failures, []);
        assert.strictEqual(results.length, 3 * 17);

        // Requests that cannot be decoded (sent raw: the strict central
        // system would not send them) reach no unit and are answered with
        // a CALLERROR under their id (the preset answer with OCPP_CALLERROR 0,
        // see security.test.js).
        const from = site.unitLog.poll().length;
        for (const [id, action, payload] of [['bad-1', 'Reset', { type: 17 }],
            ['bad-2', 'ChangeAvailability', { connectorId: 'one' }],
            ['bad-3', 'GetConfiguration', { key: 'HeartbeatInterval' }]]) {
            site.cs.sendRaw(SERIAL(1), JSON.stringify([2, id, action, payload]));
            const answer = await site.cs.waitFor((r) => r.kind === 'error' && r.dir === 'in' && r.messageId === id, 20000,
                `the answer to ${id}`);
            assert.strictEqual(answer.code, 'TypeConstraintViolation', id);
        }
        assert.deepStrictEqual(site.unitLog.poll().slice(from).filter((l) => l.unit === 1 && l.dir === 'in' &&
            [1000, 1004, 1007].includes(l.command)), []);
        assert.strictEqual(site.cs.counters.validationFailures.total, 0,
            JSON.stringify(site.cs.records.filter((r) => r.kind === 'validation')));
    });
});

// The stored record of a charge point, as the manager's last save wrote it
// (null while the file is being replaced).
function storedChargePoint(site, serial) {
    try {
        return JSON.parse(fs.readFileSync(path.join(site.root, 'var/zolt/database/config_listChargePoint', serial), 'utf8'));
    } catch (e) {
        return null;
    }
}

// Waits until the saved record of a charge point satisfies pred.
function saved(site, serial, pred, what) {
    return waitUntil(() => {
        const cp = storedChargePoint(site, serial);
        return cp && pred(cp) ? cp : null;
    }, 20000, `saved ${what} of ${serial}`);
}

const RESTART = 'echo "sleep 5 ; reboot" | at now';

test('the manager\'s own effects: configuration keys, cache, local list, charging profile', async () => {
    await withSite({ ...SITE, units: 2, klx2Args: ['--master', '1'] }, async (site) => {
        await site.klx2.request({ cmd: 'set', unit: '*', rebootOnReset: false });
        await startAccepted(site);
        const call = (unit, action, payload) => site.cs.call(SERIAL(unit), action, payload, { timeoutMs: 30000 });
        const lastReceived = (unit, command) => site.unitLog.poll().filter((l) => l.unit === unit && l.dir === 'in' &&
            l.command === command).pop();

        // A badge authorised online is cached (and saved with the next save).
        const badge = await site.klx2.request({ cmd: 'send', unit: 1, event: 'Authorize', fields: { idTag: 'CACHED1' },
            await: true }, { timeoutMs: 20000 });
        assert.ok(badge.answered);

        // ChangeConfiguration, accepted by the unit: the manager's copy
        // decides what the central system is told.
        assert.deepStrictEqual(await call(1, 'ChangeConfiguration', { key: 'NumberOfConnectors', value: '3' }),
            { status: 'Rejected' });
        assert.deepStrictEqual(await call(1, 'ChangeConfiguration', { key: 'NoSuchKey', value: '3' }),
            { status: 'NotSupported' });
        assert.deepStrictEqual(await call(1, 'ChangeConfiguration', { key: 'LightIntensity', value: '80' }),
            { status: 'Accepted' });
        const keys = (await saved(site, SERIAL(1), (cp) => cp.configOCPP.configurationKey.LightIntensity === 80,
            'LightIntensity 80')).configOCPP.configurationKey;
        assert.strictEqual(keys.NumberOfConnectors, 2);
        assert.ok(!('NoSuchKey' in keys));
        assert.ok(storedChargePoint(site, SERIAL(1)).cacheAuthorizationList.some((e) => e.idTag === 'CACHED1'));

        // ClearCache: only the fixed tag is left, without expiry.
        assert.deepStrictEqual(await call(1, 'ClearCache', {}), { status: 'Accepted' });
        await saved(site, SERIAL(1), (cp) => JSON.stringify(cp.cacheAuthorizationList) ===
            JSON.stringify([{ idTag: '7093', idTagInfo: { status: 'Accepted' } }]), 'the cache with the fixed tag alone');

        // SendLocalList Full, then Differential: the stored list follows,
        // the unit gets its first 20 entries with the new version.
        const tags = Array.from({ length: 25 }, (_, i) => `T${String(i).padStart(2, '0')}`);
        assert.deepStrictEqual(await call(1, 'SendLocalList', { listVersion: 5, updateType: 'Full',
            localAuthorizationList: tags.map((idTag) => ({ idTag, idTagInfo: { status: 'Accepted' } })) }),
        { status: 'Accepted' });
        let pushed = lastReceived(1, 1012).data;
        assert.strictEqual(pushed.listVersion, 5);
        assert.deepStrictEqual(pushed.localAuthorizationList.map((e) => e.idTag), tags.slice(0, 20));
        let list = (await saved(site, SERIAL(1), (cp) => cp.sendLocalListRequest.listVersion === 5, 'list version 5'))
            .sendLocalListRequest.localAuthorizationList.map((e) => e.idTag);
        assert.deepStrictEqual(list.sort(), tags);
        assert.deepStrictEqual(await call(1, 'SendLocalList', { listVersion: 6, updateType: 'Differential',
            localAuthorizationList: [{ idTag: 'T00' }, { idTag: 'NEW1', idTagInfo: { status: 'Blocked' } }] }),
        { status: 'Accepted' });
        pushed = lastReceived(1, 1012).data;
        assert.strictEqual(pushed.listVersion, 6);
        assert.strictEqual(pushed.localAuthorizationList.length, 20);
        assert.ok(!pushed.localAuthorizationList.some((e) => e.idTag === 'T00'));
        const stored = (await saved(site, SERIAL(1), (cp) => cp.sendLocalListRequest.listVersion === 6, 'list version 6'))
            .sendLocalListRequest.localAuthorizationList;
        list = stored.map((e) => e.idTag);
        assert.deepStrictEqual(list.slice().sort(), [...tags.slice(1), 'NEW1'].sort());
        assert.strictEqual(stored.find((e) => e.idTag === 'NEW1').idTagInfo.status, 'Blocked');

        // GetLocalListVersion stores what the unit answers (saved with the
        // next save, the one of the charging profile below).
        await site.klx2.request({ cmd: 'script', unit: 1, command: 1011, fields: { listVersion: 9 }, times: 1 });
        assert.deepStrictEqual(await call(1, 'GetLocalListVersion', {}), { listVersion: 9 });

        // SetChargingProfile is stored and saved; ClearChargingProfile
        // empties the stored one.
        const profile = { connectorId: 0, csChargingProfiles: { chargingProfileId: 11, stackLevel: 0,
            chargingProfilePurpose: 'ChargePointMaxProfile', chargingProfileKind: 'Absolute',
            chargingSchedule: { chargingRateUnit: 'A', chargingSchedulePeriod: [{ startPeriod: 0, limit: 20 },
                { startPeriod: 3600, limit: 10 }] } } };
        assert.deepStrictEqual(await call(1, 'SetChargingProfile', profile), { status: 'Accepted' });
        const savedProfile = await saved(site, SERIAL(1),
            (cp) => cp.chargingProfile?.csChargingProfiles?.chargingProfileId === 11, 'the charging profile');
        const kept = savedProfile.chargingProfile;
        assert.strictEqual(savedProfile.sendLocalListRequest.listVersion, 9);
        assert.ok(contains(kept, profile), JSON.stringify(kept));
        assert.deepStrictEqual(await call(1, 'ClearChargingProfile', { id: 11 }), { status: 'Accepted' });
        await saved(site, SERIAL(1), (cp) => !cp.chargingProfile?.csChargingProfiles?.chargingProfileId &&
            !cp.chargingProfile?.csChargingProfiles?.chargingSchedule?.chargingSchedulePeriod?.length, 'the cleared profile');
        assert.strictEqual(site.cs.counters.validationFailures.total, 0,
            JSON.stringify(site.cs.records.filter((r) => r.kind === 'validation')));
    });
});

test('a triggered boot goes to the central system at once; a Reset is answered while that boot waits; the master unit\'s Reset restarts the box', async () => {
    // Time as on the device: a BootNotification forwarded at once (within
    // 1.5 s) must be told apart from one sent on the session's next pass,
    // 15 s later.
    const scale = 1;
    await withSite({ ...SITE, timeScale: scale, units: 2, klx2Args: ['--master', '1'] }, async (site) => {
        await site.klx2.request({ cmd: 'set', unit: '*', rebootOnReset: false });
        await startAccepted(site);
        const call = (unit, action, payload) => site.cs.call(SERIAL(unit), action, payload, { timeoutMs: 30000 });

        // TriggerMessage BootNotification: the unit's boot it triggers goes
        // to the central system at once, not on the session's next pass.
        // The central system takes its time to answer that boot (20 s, ten
        // times what the Reset below may take): its requests to the same
        // charge point meanwhile still reach the unit.
        site.cs.script('BootNotification', { delayMs: 20000, times: 1, identity: SERIAL(2) });
        const boots = csCalls(site, SERIAL(2), 'BootNotification').length;
        const from = site.unitLog.poll().length;
        assert.deepStrictEqual(await call(2, 'TriggerMessage', { requestedMessage: 'BootNotification' }),
            { status: 'Accepted' });
        const unitBoot = await site.unitLog.waitFor((l) => l.unit === 2 && l.dir === 'out' && l.name === 'BootNotification',
            20000, 'the triggered boot', from);
        const forwarded = await site.cs.waitFor((r) => r.kind === 'call' && r.dir === 'in' && r.identity === SERIAL(2) &&
            r.action === 'BootNotification' && csCalls(site, SERIAL(2), 'BootNotification').indexOf(r) >= boots, 30000,
        'the forwarded boot');
        const gapMs = Date.parse(forwarded.ts) - Date.parse(unitBoot.ts);
        assert.ok(gapMs < 15000 / scale / 10, `forwarded ${gapMs} ms after the unit's boot`);

        // Reset: the master unit's restarts the box, another unit's does not
        // (this one while the triggered boot still waits for its answer).
        const restarts = () => site.shellCommands().filter((c) => c === RESTART).length;
        assert.strictEqual(restarts(), 0);
        const t0 = Date.now();
        assert.deepStrictEqual(await call(2, 'Reset', { type: 'Hard' }), { status: 'Accepted' });
        assert.ok(Date.now() - t0 < 2000, `Reset answered after ${Date.now() - t0} ms`);
        assert.ok(!csCalls(site, SERIAL(2), 'BootNotification').slice(boots).some((r) =>
            site.cs.records.some((a) => a.kind === 'result' && a.dir === 'out' && a.identity === SERIAL(2) &&
                a.messageId === r.messageId)),
        'the boot was answered before the Reset');
        assert.strictEqual(restarts(), 0);
        await site.klx2.request({ cmd: 'script', unit: 1, command: 1007, status: 'Rejected', times: 1 });
        assert.deepStrictEqual(await call(1, 'Reset', { type: 'Soft' }), { status: 'Rejected' });
        assert.strictEqual(restarts(), 1);
        assert.strictEqual(site.cs.counters.validationFailures.total, 0,
            JSON.stringify(site.cs.records.filter((r) => r.kind === 'validation')));
    });
});

// ---- firmware and diagnostics jobs ----

const NOW = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');

// Exit codes of the recording shell: commands holding a text exit with its code.
function scriptExitCodes(site, codes = []) {
    fs.writeFileSync(path.join(site.shellDir, 'exit-codes'), codes.map(([code, text]) => `${code} ${text}\n`).join(''));
}

// The commands of the firmware and diagnostics jobs among those the
// manager ran (from index `from` on).
function jobCommands(site, from) {
    return site.shellCommands().slice(from).filter((c) => /^(curl |rm -rf |mkdir |unzip |tar |echo "(rauc|cd) )/.test(c));
}

function notifications(site, serial, action) {
    return csCalls(site, serial, action).map((r) => r.payload.status);
}

// Sends UpdateFirmware (as the strict central system, or raw: a location no
// schema-checking central system would send) and collects the statuses its
// job notified, expecting `count` of them. The worker runs jobs in order: a
// second update with an unusable location (no port) notifies
// "DownloadFailed" once, after every notification of the first.
async function updateFirmware(site, serial, location, count, { raw = false } = {}) {
    const before = notifications(site, serial, 'FirmwareStatusNotification').length;
    const from = site.cs.records.length;
    const id = raw ? `raw-${from}` : null;
    let answer;
    if (raw) {
        site.cs.sendRaw(serial, JSON.stringify([2, id, 'UpdateFirmware', { location, retrieveDate: NOW() }]));
        // A request that does not decode gets a CALLERROR (and no job).
        const r = await site.cs.waitFor((e) => (e.kind === 'result' || e.kind === 'error') && e.dir === 'in' &&
            e.messageId === id, 20000, 'the answer to a raw UpdateFirmware');
        answer = r.kind === 'result' ? r.payload : { callError: r.code };
    } else {
        answer = await site.cs.call(serial, 'UpdateFirmware', { location, retrieveDate: NOW() }, { timeoutMs: 20000 });
    }
    const answeredAt = site.cs.records.findIndex((r, i) => i >= from && ['result', 'error'].includes(r.kind) && r.dir === 'in' &&
        r.identity === serial && (raw ? r.messageId === id : r.action === 'UpdateFirmware'));
    await site.cs.call(serial, 'UpdateFirmware', { location: 'http://barrier/x.zip', retrieveDate: NOW() });
    let all = [];
    await waitUntil(() => {
        all = notifications(site, serial, 'FirmwareStatusNotification').slice(before);
        return all.length >= count + 1;
    }, 20000, `${count} notifications and the barrier's`).catch(() => {});
    const firstNotified = site.cs.records.findIndex((r, i) => i >= from && r.kind === 'call' && r.identity === serial &&
        r.action === 'FirmwareStatusNotification');
    assert.strictEqual(all[all.length - 1], 'DownloadFailed', `the barrier's notification last: ${all.join(' ')}`);
    return { answer, statuses: all.slice(0, -1), answeredFirst: answeredAt >= 0 && answeredAt < firstNotified };
}

test('UpdateFirmware of each kind: answered first, then its notifications in order as its commands fail or succeed; unit images reach the unit over HTTP; GetDiagnostics', async () => {
    await withSite({ ...SITE, units: 1 }, async (site) => {
        await startAccepted(site);
        const serial = SERIAL(1);
        const root = site.root;
        const tmp = (f) => path.join(root, 'tmp', f);
        fs.mkdirSync(path.join(root, 'tmp'), { recursive: true });
        const curl = (file, loc) => `curl -o ${tmp(file)} '${loc}'`;
        const rm = `rm -rf  ${root}/var/update/*`;
        const mkdir = `mkdir ${root}/var/update/`;
        const unzip = `unzip -o -d ${root}/var/update/ ${tmp('update.zip')}`;
        const rauc = `echo "rauc install ${tmp('update.zip')}" | at now`;
        const script = `echo "cd ${root}/var/update/ && ${root}/var/update/install.sh" | at now`;
        const box = ['Downloading', 'Downloaded', 'Installing'];
        const U = 'http://fw.example:8080/images/';
        // In order: a box installer handed to `at` keeps its files for a
        // while, so the one installed box update comes last but one.
        const cases = [
            { name: 'unknown extension', loc: `${U}box.tar`, statuses: [], commands: [] },
            { name: 'unit firmware', loc: `${U}unit.sfb`, image: ['KLX2.sfb', 'UNIT-IMAGE'], statuses: [],
                commands: [curl('KLX2.sfb', `${U}unit.sfb`)], uri: '/update/KLX2_api_rest' },
            { name: 'unit firmware, download fails', loc: `${U}UNIT.SFB`, codes: [[22, 'curl']], statuses: ['DownloadFailed'],
                commands: [curl('KLX2.sfb', `${U}UNIT.SFB`)] },
            { name: 'LED firmware, nothing to hand over', loc: `${U}led.bin`, missing: 'ledmatrix.bin',
                statuses: ['DownloadFailed'], commands: [curl('ledmatrix.bin', `${U}led.bin`)] },
            { name: 'LED firmware', loc: `${U}LED.BIN`, image: ['ledmatrix.bin', 'LED-IMAGE-2'], statuses: [],
                commands: [curl('ledmatrix.bin', `${U}LED.BIN`)], uri: '/update/matrice_led_api_rest' },
            { name: 'bundle, download fails', loc: `${U}box.RAUCB`, codes: [[7, 'curl']],
                statuses: ['Downloading', 'DownloadFailed'], commands: [curl('update.zip', `${U}box.RAUCB`)] },
            { name: 'bundle, installer not scheduled', loc: 'ftp://user:pw@fw.example/box.raucb', codes: [[1, 'rauc install']],
                statuses: [...box, 'InstallationFailed'], commands: [curl('update.zip', 'ftp://user:pw@fw.example/box.raucb'), rauc] },
            { name: 'package, unzip fails', loc: `${U}pkg.ZIP`, codes: [[9, 'unzip']], statuses: [...box, 'InstallationFailed'],
                commands: [curl('update.zip', `${U}pkg.ZIP`), rm, mkdir, unzip] },
            { name: 'package installed', loc: `${U}pkg.zip`, statuses: [...box, 'Installed'],
                commands: [curl('update.zip', `${U}pkg.zip`), rm, mkdir, unzip, script] },
            { name: 'bundle while the package\'s installer may read the files: refused', loc: `${U}box.raucb`,
                statuses: ['DownloadFailed'], commands: [] },
        ];
        const failures = [];
        for (const c of cases) {
            scriptExitCodes(site, c.codes);
            // The recording shell downloads nothing: the image stands ready.
            if (c.image) fs.writeFileSync(tmp(c.image[0]), c.image[1]);
            if (c.missing) fs.rmSync(tmp(c.missing), { force: true });
            const fromCommand = site.shellCommands().length;
            const fromLog = site.unitLog.poll().length;
            const r = await updateFirmware(site, serial, c.loc, c.statuses.length);
            const commands = jobCommands(site, fromCommand);
            // (A missing file still sends its request line: an empty upload.)
            const uploads = site.unitLog.poll().slice(fromLog).filter((l) => l.event === 'http' && l.bytes > 0);
            if (JSON.stringify(r.answer) !== '{}') failures.push(`${c.name}: answered ${JSON.stringify(r.answer)}`);
            if (JSON.stringify(r.statuses) !== JSON.stringify(c.statuses))
                failures.push(`${c.name}: notified ${JSON.stringify(r.statuses)}, expected ${JSON.stringify(c.statuses)}`);
            if (r.statuses.length && !r.answeredFirst) failures.push(`${c.name}: notified before the answer`);
            if (JSON.stringify(commands) !== JSON.stringify(c.commands))
                failures.push(`${c.name}: ran ${JSON.stringify(commands)}`);
            const expectedUploads = c.uri ? [[c.uri, c.image[1].length, 200]] : [];
            const gotUploads = uploads.map((u) => [u.uri, u.bytes, u.status]);
            if (JSON.stringify(gotUploads) !== JSON.stringify(expectedUploads))
                failures.push(`${c.name}: the unit got ${JSON.stringify(gotUploads)}`);
            else if (c.uri && uploads[0].stored && fs.readFileSync(uploads[0].file, 'utf8') !== c.image[1])
                failures.push(`${c.name}: the unit stored another image`);
        }
        assert.deepStrictEqual(failures, []);

        // GetDiagnostics: the answer names the file; "Uploading", then
        // "Uploaded" or "UploadFailed" as the upload command ends.
        for (const [codes, last] of [[[], 'Uploaded'], [[[1, 'curl -T']], 'UploadFailed']]) {
            scriptExitCodes(site, codes);
            const fromCommand = site.shellCommands().length;
            const before = notifications(site, serial, 'DiagnosticsStatusNotification').length;
            const answer = await site.cs.call(serial, 'GetDiagnostics', { location: 'ftp://logs.example:21/up' });
            assert.match(answer.fileName, /^logs_.+\.tar\.gz$/);
            await waitUntil(() => notifications(site, serial, 'DiagnosticsStatusNotification').length >= before + 2, 20000,
                'the diagnostics notifications');
            assert.deepStrictEqual(notifications(site, serial, 'DiagnosticsStatusNotification').slice(before),
                ['Uploading', last]);
            assert.deepStrictEqual(jobCommands(site, fromCommand), [`tar chzf - -C ${root}/var log -C ${root}/var zolt | ` +
                `curl -T - 'ftp://logs.example:21/up/${answer.fileName}'`]);
        }
        assert.strictEqual(site.cs.counters.validationFailures.total, 0,
            JSON.stringify(site.cs.records.filter((r) => r.kind === 'validation')));
    });
});

// The calls of the recording tools an executed command made (from index
// `from` on): each the tool's name, then its arguments.
function toolCalls(site, from = 0) {
    let text = '';
    try {
        text = fs.readFileSync(path.join(site.shellDir, 'argv.log'), 'utf8');
    } catch (e) {
        return [];
    }
    const unescape = (a) => a.replace(/\\(\\|n|t)/g, (_, c) => ({ '\\': '\\', n: '\n', t: '\t' })[c]);
    return text.split('\n').filter(Boolean).slice(from).map((l) => l.split('\t').map(unescape));
}

test('hostile locations reach curl as one literal argument or are refused, and never run anything else', async () => {
    await withSite({ ...SITE, units: 1 }, async (site) => {
        await startAccepted(site);
        // From here on the commands really run through /bin/sh, where the
        // only programs are recording tools.
        const tools = ['curl', 'tar', 'at', 'rauc', 'unzip', 'rm', 'mkdir', 'touch', 'id', 'sleep', 'iptables'];
        fs.mkdirSync(path.join(site.shellDir, 'bin'), { recursive: true });
        for (const t of tools) fs.symlinkSync(fs.realpathSync(site.shell), path.join(site.shellDir, 'bin', t));
        fs.writeFileSync(path.join(site.shellDir, 'execute'), '1\n');

        const serial = SERIAL(1);
        const mark = path.join(site.root, 'MARK');
        const image = path.join(site.root, 'tmp', 'KLX2.sfb');
        fs.mkdirSync(path.dirname(image), { recursive: true });
        fs.writeFileSync(image, 'UNIT-IMAGE');
        const H = 'http://h:80/';
        const long = `${H}${'a'.repeat(1204 - H.length - 4)}.sfb`;
        assert.strictEqual(long.length, 1204);
        const cases = [
            { loc: `${H}a'b'\\''c.sfb` },
            { loc: `${H}$(touch ${mark}).sfb` },
            { loc: `${H}\`touch ${mark}\`.sfb` },
            { loc: `${H}x;touch ${mark};.sfb` },
            { loc: `${H}a b|touch ${mark}&&id.sfb` },
            { loc: `${H}"$(id)"\${IFS}$HOME.sfb` },
            { loc: long },
            { loc: `${H}a\ntouch ${mark}\n.sfb`, refused: true, callError: 'PropertyConstraintViolation' },
            { loc: `${H}a\rid.sfb`, refused: true, callError: 'PropertyConstraintViolation' },
            { loc: `${long}x`, refused: true },
            { loc: '-K/etc/passwd://h:1/a.sfb', refused: true },
        ];
        const failures = [];
        for (const c of cases) {
            const what = JSON.stringify(c.loc.slice(0, 60));
            const from = toolCalls(site).length;
            // Refused by the decoder: a CALLERROR and no job; refused as a
            // location: answered, then "DownloadFailed".
            const notified = c.refused && !c.callError ? ['DownloadFailed'] : [];
            const r = await updateFirmware(site, serial, c.loc, notified.length, { raw: true });
            const calls = toolCalls(site, from);
            const expected = c.refused ? [] : [['curl', '-o', image, c.loc]];
            if (JSON.stringify(calls) !== JSON.stringify(expected)) failures.push(`${what}: tools ran ${JSON.stringify(calls)}`);
            if (JSON.stringify(r.statuses) !== JSON.stringify(notified))
                failures.push(`${what}: notified ${JSON.stringify(r.statuses)}`);
            if (r.answer.callError !== c.callError) failures.push(`${what}: answered ${JSON.stringify(r.answer)}`);
        }

        // GetDiagnostics: the upload target is one argument of curl too.
        const target = `ftp://h:21/$(touch ${mark})\`id\`;id "x" 'y'`;
        const from = toolCalls(site).length;
        const before = notifications(site, serial, 'DiagnosticsStatusNotification').length;
        const id = 'raw-diagnostics';
        site.cs.sendRaw(serial, JSON.stringify([2, id, 'GetDiagnostics', { location: target }]));
        const answer = (await site.cs.waitFor((r) => r.kind === 'result' && r.messageId === id, 20000,
            'the GetDiagnostics answer')).payload;
        await waitUntil(() => notifications(site, serial, 'DiagnosticsStatusNotification').length >= before + 2, 20000,
            'the diagnostics notifications');
        const calls = toolCalls(site, from);
        const expected = [['tar', 'chzf', '-', '-C', `${site.root}/var`, 'log', '-C', `${site.root}/var`, 'zolt'],
            ['curl', '-T', '-', `${target}/${answer.fileName}`]];
        // The two sides of the pipe start in either order.
        const sorted = (a) => a.map((x) => JSON.stringify(x)).sort();
        if (JSON.stringify(sorted(calls)) !== JSON.stringify(sorted(expected)))
            failures.push(`diagnostics: tools ran ${JSON.stringify(calls)}`);

        assert.deepStrictEqual(failures, []);
        assert.ok(!fs.existsSync(mark), 'a location ran a command');
    });
});
