// The HTTP interface of the running manager, over real HTTP (Node's fetch,
// curl and a raw socket): the REST interface on the database, refused
// requests and writes, device commands reaching the simulated units, the
// database save, the software upload to the units and to the box, and the
// static pages of the document root.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { execFile } = require('child_process');
const { withSite } = require('./lib/site');
const { waitUntil } = require('./lib/units');
const { request, waitForServer, raw, executeShell, toolCalls, curlAuthArgs } = require('./lib/http');

const SITE = { units: 2, timeScale: 20, cs: false, modem: false, monitoring: false, tic: false };
// The commands of the manager that only record here, and the programs that
// really run (the zip package is really unpacked, or refused).
const SHELL = { stubs: ['iptables', 'ip', 'route', 'ifconfig', 'ifup', 'ifdown', 'sed', 'chronyc', 'resolvconf',
    'syslog-ng-ctl', 'at', 'rauc', 'reboot', 'ping', 'uname', 'curl'], real: ['rm', 'mkdir', 'unzip', 'cat', 'tar', 'gzip'] };

const at = (site, p) => path.join(site.root, p);
// The structure of a JSON document, its values left out.
const shape = (v) => (Array.isArray(v) ? v.map(shape) : v && typeof v === 'object'
    ? Object.fromEntries(Object.keys(v).map((k) => [k, shape(v[k])])) : typeof v);
// The same down to a number of levels (below them the tree of a running
// site changes from one read to the next: statuses, histories, "since").
const shapeTo = (v, levels) => (levels <= 0 ? (Array.isArray(v) ? 'array' : typeof v)
    : Array.isArray(v) ? 'array' : v && typeof v === 'object'
        ? Object.fromEntries(Object.keys(v).map((k) => [k, shapeTo(v[k], levels - 1)])) : typeof v);

async function startSite(site) {
    executeShell(site, SHELL);
    const www = at(site, '/opt/zolt/www/zolt-manager');
    fs.mkdirSync(path.join(www, 'update'), { recursive: true });
    fs.writeFileSync(path.join(www, 'index.html'), '<html><body>site</body></html>');
    fs.writeFileSync(path.join(www, 'update/update.html'), '<html><body>upload</body></html>');
    await site.startManager();
    const base = `http://127.0.0.1:${site.ports.http}`;
    await waitForServer(base);
    // The units are connected and configured (device commands need the
    // link; the configuration's last step is the central-system state).
    for (const u of site.units)
        await site.unitLog.waitFor((l) => l.unit === u.unit && l.dir === 'in' && l.name === 'WebSocketConnected', 20000,
            `unit ${u.unit} configured`);
    return base;
}

// The cause an error answer gives: its text, or the "cause" of the
// database's error document.
function causeOf(text) {
    try {
        const doc = JSON.parse(text);
        if (doc && typeof doc.cause === 'string') return doc.cause;
    } catch (e) { /* plain text */ }
    return text;
}

// A plain-text error answer that says why, with a length that covers it.
function assertCause(a, status, cause) {
    assert.strictEqual(a.status, status, a.text);
    assert.strictEqual(a.headers.get('content-type'), 'text/plain');
    assert.strictEqual(Number(a.headers.get('content-length')), Buffer.byteLength(a.text));
    assert.ok(causeOf(a.text).includes(cause), `${JSON.stringify(a.text)} names ${JSON.stringify(cause)}`);
}

function curl(args) {
    return new Promise((resolve) => execFile('curl', args, { timeout: 30000 }, (error, stdout, stderr) =>
        resolve({ code: error ? error.code : 0, stdout, stderr })));
}

test('the REST interface of the running manager: checks, reads, writes read back, refusals, device commands, save', async () => {
    await withSite(SITE, async (site) => {
        const base = await startSite(site);
        const get = (uri) => request(base, 'GET', uri);
        const put = (uri, body) => request(base, 'PUT', uri, body);
        const post = (uri, body) => request(base, 'POST', uri, body);
        const del = (uri) => request(base, 'DELETE', uri);
        const port = site.ports.http;
        const [u1, u2] = site.units;
        const cpUri = `/db/config/listChargePoint/${u1.serial}`;

        // Request checks, answered at once with their cause.
        const old = await raw(port, 'GET /db/config HTTP/1.0\r\nHost: x\r\n\r\n');
        assert.strictEqual(old.status, 505, old.raw);
        assert.match(old.raw, /^HTTP\/1\.1 505 HTTP Version Not Supported\r\n/);
        const getBody = await raw(port, 'GET /db/config HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}');
        assert.strictEqual(getBody.status, 400, getBody.raw);
        assert.strictEqual(getBody.body, 'GET takes no body');
        assertCause(await put('/db/config/smartCharging', ''), 400, 'PUT with an empty body');
        assertCause(await get('/db/cmd/ping'), 400, 'ping needs a host');
        assertCause(await post('/db/cmd/date', 'yesterday'), 400, 'date expected as YYYY-MM-DDTHH:MM:SSZ');
        // A hostile ping query runs nothing.
        assertCause(await get('/db/cmd/ping?127.0.0.1;touch%20/tmp/owned'), 400, 'ping refused');
        assert.ok(!toolCalls(site).some((c) => c[0] === 'ping' || c[0] === 'chronyc'), 'no ping, no clock setting');

        // Depth: 2 reads less than the whole tree; -1 reads it all.
        const wholeDoc = (await get('/db')).json();
        const whole = shape(wholeDoc);
        assert.deepStrictEqual(shapeTo((await get('/db?depth=-1')).json(), 3), shapeTo(wholeDoc, 3));
        const shallowDoc = (await get('/db?depth=2')).json();
        const shallow = shape(shallowDoc);
        assert.deepStrictEqual(shapeTo((await get('/db?DEPTH=2')).json(), 3), shapeTo(shallowDoc, 3));
        assert.notDeepStrictEqual(shallow, whole, 'depth 2 stops inside the tree');
        assert.strictEqual(whole.config.network.wifi.ssid, 'string');

        // The smart-charging record: PUT, then read back.
        const sc = await put('/db/config/smartCharging', JSON.stringify({ currentMaxHC_L1: 40, strategy: 'fifo' }));
        assert.strictEqual(sc.status, 200, sc.text);
        const scBack = (await get('/db/config/smartCharging')).json();
        assert.strictEqual(scBack.currentMaxHC_L1, 40);
        assert.strictEqual(scBack.strategy, 'fifo');
        // Configuration: the network record.
        assert.strictEqual((await put('/db/config/network', JSON.stringify({ interface: 2 }))).status, 200);
        assert.strictEqual((await get('/db/config/network?depth=1')).json().interface, 2);
        // A charge point.
        assert.strictEqual((await put(cpUri, JSON.stringify({ name: 'Bay 4', description: 'hall B' }))).status, 200);
        const cp = (await get(cpUri)).json();
        assert.strictEqual(cp.name, 'Bay 4');
        assert.strictEqual(cp.description, 'hall B');
        assert.strictEqual(cp.serialNumber, u1.serial);
        // A list element: added by a POST, changed by a PUT, deleted.
        const badges = async () => (await get('/db/idTagInfoList')).json() || [];
        const before = (await badges()).length;
        const added = await post('/db/idTagInfoList',
            JSON.stringify({ idTag: 'BADGE77', idTagInfo: { status: 'Accepted', parentIdTag: 'FLEET' } }));
        assert.strictEqual(added.status, 200, added.text);
        const element = `/db/idTagInfoList/${before}`;
        assert.strictEqual((await get(element)).json().idTagInfo.parentIdTag, 'FLEET');
        assert.strictEqual((await put(element, JSON.stringify({ idTagInfo: { status: 'Blocked' } }))).status, 200);
        assert.strictEqual((await get(element)).json().idTagInfo.status, 'Blocked');
        assert.strictEqual((await del(element)).status, 200);
        assert.strictEqual((await badges()).length, before);
        assertCause(await get(element), 500, `no object at ${element}`);
        assertCause(await del('/db/config/smartCharging'), 500, 'is not an element of a list');
        // A charge point added to the list (merged by its serial number,
        // which labels it), read back, deleted.
        const addedCp = await post('/db/config/listChargePoint', JSON.stringify({ listChargePoint: [
            { serialNumber: 'KSIM0099', name: 'Bay99', ipv4Address: { address: '127.0.0.99' } }] }));
        assert.strictEqual(addedCp.status, 200, addedCp.text);
        const newUri = '/db/config/listChargePoint/KSIM0099';
        const newCp = (await get(newUri)).json();
        assert.strictEqual(newCp.serialNumber, 'KSIM0099');
        assert.strictEqual(newCp.name, 'Bay99');
        assert.strictEqual(newCp.ipv4Address.address, '127.0.0.99');
        assert.strictEqual((await del(newUri)).status, 200);
        assertCause(await get(newUri), 500, `no object at ${newUri}`);
        assert.deepStrictEqual((await get('/db/config')).json().listChargePoint.map((c) => c.serialNumber),
            site.units.map((u) => u.serial));

        // Refused writes say why and change nothing.
        const keys = `${cpUri}/configOCPP/configurationKey`;
        const refused = [
            ['type', '/db/config/smartCharging', { currentMaxHC_L2: 50, currentMaxHC_L1: 'forty' }, 403,
                'currentMaxHC_L1 : Valeur d’attribut non prévue ou incohérente'],
            ['range', '/db/config/smartCharging', { currentMaxHC_L2: 50, currentMaxHC_L1: 2 }, 403,
                'currentMaxHC_L1 : Valeur d’attribut non prévue ou incohérente'],
            ['read-only', keys, { HeartbeatInterval: 900, NumberOfConnectors: 9 }, 403,
                'Tentative de modification d’un attribut non WRITE (ni W ni WR)'],
            ['not JSON', '/db/config/smartCharging', '{"currentMaxHC_L2":50,"currentMaxHC_L1":', 403, 'Syntax'],
        ];
        for (const [name, uri, body, status, cause] of refused) {
            const was = (await get(uri)).text;
            const a = await put(uri, typeof body === 'string' ? body : JSON.stringify(body));
            assertCause(a, status, cause);
            assert.strictEqual((await get(uri)).text, was, `${name}: nothing applied`);
        }
        // A body shorter than announced is refused and changes nothing.
        const wasSc = (await get('/db/config/smartCharging')).text;
        const short = await raw(port, 'PUT /db/config/smartCharging HTTP/1.1\r\nHost: x\r\nContent-Length: 60\r\n\r\n' +
            '{"currentMaxHC_L2":50}', { halfClose: true });
        assert.strictEqual(short.status, 400, short.raw);
        assert.strictEqual(short.body, 'body of 22 bytes received, 60 announced');
        assert.strictEqual((await get('/db/config/smartCharging')).text, wasSc);

        // Device commands reach the unit.
        const from = site.unitLog.poll().length;
        const frameIn = (unit, command) => site.unitLog.waitFor((l) => l.unit === unit && l.dir === 'in' &&
            l.command === command, 20000, `command ${command} at unit ${unit}`, from);
        assert.strictEqual((await put(cpUri, JSON.stringify({ blink: true }))).status, 200);
        await frameIn(1, 1023);
        assert.strictEqual((await put(cpUri, JSON.stringify({ blink: false }))).status, 200);
        await frameIn(1, 1024);
        assert.strictEqual((await put(cpUri, JSON.stringify({ unlockConnector: true }))).status, 200);
        await frameIn(1, 1008);
        assert.strictEqual((await put(`/db/config/listChargePoint/${u2.serial}`, JSON.stringify({ cmdAction: 0 }))).status, 200);
        await frameIn(2, 1007);
        assert.strictEqual((await get(`/db/config/listChargePoint/${u2.serial}`)).json().cmdAction, -1);
        // An unknown action is refused and sends nothing.
        const action = await put(cpUri, JSON.stringify({ cmdAction: 5 }));
        assert.strictEqual(action.status, 403, action.text);
        // A unit that is off: the reset is refused with its cause.
        await site.klx2.request({ cmd: 'online', unit: 1, online: false });
        await waitUntil(async () => causeOf((await put(cpUri, JSON.stringify({ cmdAction: 0 }))).text)
            .includes('ChargePoint is NOT connected'), 20000, 'a refused reset of a disconnected unit');
        assert.ok(!site.unitLog.poll().slice(from).some((l) => l.unit === 1 && l.dir === 'in' && l.command === 1007),
            'no reset reached unit 1');

        // The save writes both stored forms of the database.
        const store = at(site, `/var/zolt/database/config_listChargePoint/${u1.serial}`);
        const binary = at(site, '/var/zolt/bdd.dat');
        const name = `Saved-${Date.now()}`;
        const hour = new Date().getUTCHours();
        assert.strictEqual((await put(cpUri, JSON.stringify({ name }))).status, 200);
        // (A file being rewritten may be missing for a moment.)
        const has = (file) => {
            try {
                return fs.readFileSync(file).includes(Buffer.from(name));
            } catch (e) {
                return false;
            }
        };
        const stored = () => ({ json: has(store), binary: has(binary) });
        // (The hourly save would write it too: only checked within the hour.)
        if (new Date().getUTCHours() === hour) assert.deepStrictEqual(stored(), { json: false, binary: false });
        assert.strictEqual((await post('/db/save')).status, 200);
        await waitUntil(() => stored().json && stored().binary, 10000, 'both forms saved');
        const dump = site.readSeed();
        assert.strictEqual(dump.source, 'binary');
        assert.strictEqual(dump.chargePoints.find((c) => c.serialNumber === u1.serial).name, name);

        // The program ends cleanly with its server, which no longer answers.
        site.manager.child.kill('SIGTERM');
        assert.strictEqual(await site.manager.exited, 0);
        await assert.rejects(fetch(`${base}/db/version`, { signal: AbortSignal.timeout(5000) }));
    });
});

test('answers end where their body ends: kept-alive curl and fetch, error bodies, static pages', async () => {
    await withSite({ ...SITE, units: 1 }, async (site) => {
        const base = await startSite(site);
        // Two requests on one connection: each answer ends at its length
        // (an answer that did not would hold curl to its --max-time: exit 28).
        const c = await curl(['-sv', '--max-time', '20', ...curlAuthArgs(base), `${base}/db/config/smartCharging`,
            `${base}/db/version`]);
        assert.strictEqual(c.code, 0, c.stderr);
        assert.match(c.stderr, /Re-using existing connection/);
        const [first] = c.stdout.split('\n').filter((l) => l.startsWith('{'));
        assert.strictEqual(JSON.parse(first).strategy, 'Loadbalancing');

        // fetch keeps the connection too: many answers in a row, none waits
        // for the connection to close. The answer is complete at its length
        // while the connection stays open.
        for (let i = 0; i < 20; i++) assert.strictEqual((await request(base, 'GET', '/db/config/smartCharging')).status, 200);
        const kept = await raw(site.ports.http, 'GET /db/config/smartCharging HTTP/1.1\r\nHost: x\r\n\r\n');
        assert.strictEqual(kept.status, 200);
        assert.strictEqual(kept.closed, false, 'the answer ended by closing the connection');

        // The static pages of the document root, and the upload page.
        const index = await request(base, 'GET', '/');
        assert.strictEqual(index.status, 200);
        assert.strictEqual(index.text, '<html><body>site</body></html>');
        const page = await request(base, 'GET', '/update/update.html');
        assert.strictEqual(page.status, 200);
        assert.strictEqual(page.text, '<html><body>upload</body></html>');
    });
});

test('software upload: the units\' firmware reaches every unit, a zip that is not one is refused', async () => {
    await withSite(SITE, async (site) => {
        const base = await startSite(site);
        const image = Buffer.alloc(200000);
        for (let i = 0; i < image.length; i++) image[i] = (i * 13) & 0xFF;
        // The image a unit would be given at its next boot goes: it is the
        // previous one.
        fs.writeFileSync(at(site, '/var/update/klx2.version'), 'B20123-2.0.0');
        fs.writeFileSync(at(site, '/var/update/KLX2_MK2B.sfb'), 'old image');

        const from = site.unitLog.poll().length;
        const up = await raw(site.ports.http, 'PUT /update/klx2 HTTP/1.1\r\nHost: x\r\nContent-Type: application/zip\r\n' +
            `Content-Length: ${image.length}\r\n\r\n` + image.toString('latin1'), { timeoutMs: 60000 });
        assert.match(up.raw, /^HTTP\/1\.1 200 OK\r\n/);
        for (const u of site.units) {
            const h = await site.unitLog.waitFor((l) => l.unit === u.unit && l.event === 'http', 20000, `upload at unit ${u.unit}`,
                from);
            assert.strictEqual(h.method, 'PATCH');
            assert.strictEqual(h.uri, '/update/KLX2_api_rest');
            assert.strictEqual(h.bytes, image.length);
            assert.ok(fs.readFileSync(h.file).equals(image), `unit ${u.unit} stored the image`);
        }
        assert.ok(!fs.existsSync(at(site, '/var/update/klx2.version')));
        assert.ok(!fs.existsSync(at(site, '/var/update/KLX2_MK2B.sfb')));

        // A zip package that is no zip archive: refused, nothing left to run.
        fs.writeFileSync(at(site, '/var/update/leftover.sh'), 'echo old');
        const zip = await raw(site.ports.http, 'PUT /update/zip HTTP/1.1\r\nHost: x\r\nContent-Length: 18\r\n\r\nthis is not a zip\n',
            { timeoutMs: 30000 });
        assert.match(zip.raw, /^HTTP\/1\.1 400 ERR_INSTALL_FAILURE\r\n/);
        assert.deepStrictEqual(fs.readdirSync(at(site, '/var/update')), []);
        assert.ok(!toolCalls(site).some((c) => c[0] === 'at' || c[0] === 'rauc'), 'nothing scheduled');

        // A real zip package is unpacked and its install script scheduled.
        const pkg = path.join(site.dir, 'pkg');
        fs.mkdirSync(pkg);
        fs.writeFileSync(path.join(pkg, 'install.sh'), '#!/bin/sh\necho installed\n');
        await new Promise((resolve, reject) => execFile('zip', ['-qj', path.join(site.dir, 'pkg.zip'),
            path.join(pkg, 'install.sh')], (e) => (e ? reject(e) : resolve())));
        const zipped = fs.readFileSync(path.join(site.dir, 'pkg.zip'));
        const ok = await raw(site.ports.http, `PUT /update/zip HTTP/1.1\r\nHost: x\r\nContent-Length: ${zipped.length}\r\n\r\n` +
            zipped.toString('latin1'), { timeoutMs: 30000 });
        assert.match(ok.raw, /^HTTP\/1\.1 200 OK\r\n/);
        assert.ok(fs.existsSync(at(site, '/var/update/install.sh')));
        assert.ok(site.shellCommands().some((l) => /^echo "sleep 5 ; cd \S+\/var\/update\/ && \S+\/var\/update\/install\.sh" \| at now$/.test(l)),
            site.shellCommands().join('\n'));
    });
});
