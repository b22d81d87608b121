// The live state of each charge point's connections over REST: its session
// with the central system ("configOCPP/connection") and its link to the
// unit ("unitConnection"), each up or not and since when. Read-only, and
// never stored.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { withSite } = require('./lib/site');
const { unitFrame, waitUntil } = require('./lib/units');
const { request, waitForServer } = require('./lib/http');

const SERIAL = (n) => `KSIM000${n}`;
const cpPath = (n) => `/db/config/listChargePoint/${SERIAL(n)}`;

async function getJson(base, uri) {
    const r = await request(base, 'GET', uri);
    assert.strictEqual(r.status, 200, `GET ${uri}: ${r.text}`);
    return r.json();
}

// Waits until a connection state read over REST ({connected, since}) says
// `connected`; returns it.
function stateBecomes(base, uri, connected, what) {
    return waitUntil(async () => {
        const s = await getJson(base, uri);
        return s.connected === connected ? s : null;
    }, 30000, what);
}

test('session and unit link state over REST: central system down, then back; unit down, then back; read-only; not stored', async () => {
    await withSite({ units: 2, timeScale: 20, modem: false, monitoring: false, tic: false }, async (site) => {
        await site.startManager();
        const base = `http://127.0.0.1:${site.ports.http}`;
        await waitForServer(base, 30000);
        for (const u of site.units)
            await unitFrame(site, u.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 30000);

        const session = (n) => `${cpPath(n)}/configOCPP/connection`;
        const link = (n) => `${cpPath(n)}/unitConnection`;
        const up = await stateBecomes(base, session(1), true, 'session 1 up');
        assert.ok(Date.parse(up.since) > 0, JSON.stringify(up));
        assert.strictEqual((await stateBecomes(base, link(1), true, 'link 1 up')).connected, true);

        // The central system goes away: both sessions say so, since then.
        const downAt = Date.now();
        site.cs.refuseConnections();
        for (const u of site.units) await site.cs.dropConnection(u.serial);
        for (const n of [1, 2]) {
            const down = await stateBecomes(base, session(n), false, `session ${n} down`);
            assert.ok(Date.parse(down.since) >= Math.floor(downAt / 1000) * 1000, `${JSON.stringify(down)} after ${downAt}`);
        }
        // The units' links stay up meanwhile.
        assert.strictEqual((await getJson(base, link(1))).connected, true);
        // The whole record carries it too.
        assert.strictEqual((await getJson(base, cpPath(1))).configOCPP.connection.connected, false);

        // Back: true again, since a later moment.
        site.cs.acceptConnections();
        for (const n of [1, 2]) await stateBecomes(base, session(n), true, `session ${n} back`);

        // The link to unit 2 drops, then comes back.
        await site.klx2.request({ cmd: 'online', unit: 2, online: false });
        await stateBecomes(base, link(2), false, 'link 2 down');
        assert.strictEqual((await getJson(base, link(1))).connected, true, 'unit 1 keeps its link');
        await site.klx2.request({ cmd: 'online', unit: 2, online: true });
        await stateBecomes(base, link(2), true, 'link 2 back');

        // Read-only: another value is refused, the state stays.
        const put = await request(base, 'PUT', `${cpPath(1)}/configOCPP`, JSON.stringify({ connection: { connected: false } }));
        assert.strictEqual(put.status, 403, put.text);
        assert.match(put.json().cause, /^Tentative de modification d’un attribut non WRITE/);
        assert.strictEqual((await getJson(base, session(1))).connected, true);

        // Never stored: the JSON store holds neither.
        assert.strictEqual((await request(base, 'POST', '/db/save')).status, 200);
        const file = path.join(site.root, 'var/zolt/database/config_listChargePoint', SERIAL(1));
        const stored = await waitUntil(() => {
            try {
                return JSON.parse(fs.readFileSync(file, 'utf8'));
            } catch (e) {
                return null;
            }
        }, 20000, 'the stored record');
        assert.strictEqual(stored.unitConnection, undefined);
        assert.strictEqual(stored.configOCPP.connection, undefined);
        assert.ok(stored.configOCPP.path, 'the record itself is stored');
    });
});
