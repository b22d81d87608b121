// The running manager's HTTP interface against a hostile client of the site
// network, over real HTTP: a captured digest header opens nothing else and
// nothing twice, an expired nonce is answered stale; slow clients are cut
// and one address cannot hold every worker while others are served; uploads
// go only to their targets and within their bound, leaving nothing behind;
// a request from another site's page changes nothing; secrets are never
// read back, and writing back what was read keeps them.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { execFile } = require('child_process');
const { withSite } = require('./lib/site');
const { request, raw, waitForServer, toolCalls, executeShell, digestHeader, parseChallenge, curlAuthArgs } = require('./lib/http');
const { waitUntil } = require('./lib/units');

const SITE = { units: 0, cs: false, modem: false, monitoring: false, tic: false, timeScale: 20 };
const UPLOAD = 'tmp/update_file.zip';

// A 401 for the request (no credentials sent) and its challenge.
async function challengeOf(port, uri = '/db/version') {
    const a = await raw(port, `GET ${uri} HTTP/1.1\r\nHost: x\r\n\r\n`, { auth: false });
    assert.strictEqual(a.status, 401, a.raw);
    return parseChallenge(a.headers['www-authenticate']);
}

// One request written as given with its own Authorization line (and the
// client header): { status, headers, body, raw }.
function withHeader(port, method, uri, authorization, { body = '', extra = '' } = {}) {
    const length = body || method === 'PUT' || method === 'POST' ? `Content-Length: ${Buffer.byteLength(body, 'latin1')}\r\n` : '';
    return raw(port, `${method} ${uri} HTTP/1.1\r\nHost: x\r\nAuthorization: ${authorization}\r\nX-Requested-With: t\r\n` +
        `${extra}${length}\r\n${body}`, { auth: false });
}

async function restart(site, config) {
    site.manager.child.kill('SIGTERM');
    await site.manager.exited;
    site.writeConfig(config);
    await site.startManager();
    await waitForServer(site.httpBase());
}

test('a captured digest header serves its own request once: not twice, not for another target; an expired nonce is stale', async () => {
    await withSite(SITE, async (site) => {
        executeShell(site, { stubs: ['route', 'unzip', 'at', 'rauc'], real: ['rm', 'mkdir'] });
        await site.startManager();
        await waitForServer(site.httpBase());
        const port = site.ports.http;
        const creds = site.httpCredentials();
        const c = await challengeOf(port, '/db/currentTime');
        assert.strictEqual(c.qop, 'auth');
        assert.strictEqual(c.stale, undefined);

        // The installer's request, seen on the network, then replayed.
        const seen = digestHeader(creds, c.realm, c.nonce, 1, 'GET', '/db/currentTime');
        assert.strictEqual((await withHeader(port, 'GET', '/db/currentTime', seen)).status, 200);
        const replay = await withHeader(port, 'GET', '/db/currentTime', seen);
        assert.strictEqual(replay.status, 401, replay.raw);
        assert.match(replay.headers['www-authenticate'], /stale=true/);
        // The same header for a command, and a write's header for an upload.
        const route = await withHeader(port, 'GET', '/db/cmd/route', seen);
        assert.strictEqual(route.status, 401, route.raw);
        const write = digestHeader(creds, c.realm, c.nonce, 2, 'PUT', '/db/config/smartCharging');
        const zip = await withHeader(port, 'PUT', '/update/zip', write, { body: 'PK\x03\x04 not really' });
        assert.strictEqual(zip.status, 401, zip.raw);
        assert.deepStrictEqual(toolCalls(site).filter((t) => ['route', 'unzip', 'at'].includes(t[0])), [],
            'no command ran');
        assert.ok(!fs.existsSync(path.join(site.root, UPLOAD)), 'nothing stored');
        // The write's header still serves its own request, once.
        assert.strictEqual((await withHeader(port, 'PUT', '/db/config/smartCharging', write,
            { body: '{"currentMaxHC_L1":33}' })).status, 200);
        assert.strictEqual((await request(site.httpBase(), 'GET', '/db/config/smartCharging')).json().currentMaxHC_L1, 33);

        // A nonce of one second (50 ms at this time scale), used ten times
        // later: stale, with a new nonce.
        await restart(site, { HTTP_NONCE_LIFETIME: 1 });
        const fresh = await challengeOf(port);
        await new Promise((r) => setTimeout(r, 500));
        const late = await withHeader(port, 'GET', '/db/version', digestHeader(creds, fresh.realm, fresh.nonce, 1, 'GET', '/db/version'));
        assert.strictEqual(late.status, 401, late.raw);
        const again = parseChallenge(late.headers['www-authenticate']);
        assert.strictEqual(again.stale, 'true');
        assert.notStrictEqual(again.nonce, fresh.nonce);
    });
});

// A connection that sends its bytes one by one, every second (20 s of the
// manager's time): a dripped header or body that would take hours.
function drip(port, from, head, { bytes = 100000 } = {}) {
    const s = net.connect({ host: '127.0.0.1', port, localAddress: from });
    const state = { answer: '', closed: false };
    let timer;
    s.on('connect', () => {
        s.write(head, 'latin1');
        let sent = 0;
        timer = setInterval(() => (sent++ < bytes && !state.closed ? s.write('x') : clearInterval(timer)), 1000);
    });
    s.on('data', (d) => { state.answer += d.toString('latin1'); });
    s.on('error', () => {});
    s.on('close', () => {
        state.closed = true;
        clearInterval(timer);
    });
    state.stop = () => {
        clearInterval(timer);
        s.destroy();
    };
    return state;
}

test('slow clients are cut and one address cannot hold every worker: a GET is answered while 40 connections drip', async () => {
    await withSite(SITE, async (site) => {
        await site.startManager();
        const base = site.httpBase();
        await waitForServer(base);
        const port = site.ports.http;
        const creds = site.httpCredentials();
        const sc = async () => {
            const v = (await request(base, 'GET', '/db/config/smartCharging')).json();
            delete v.ticUpdated;
            return v;
        };
        const before = await sc();
        const c = await challengeOf(port);
        // 20 headers that never end, from one host.
        const headers = [];
        for (let i = 0; i < 20; i++) headers.push(drip(port, '127.0.0.5', 'GET /db/version HTTP/1.1\r\nHost: x\r\nX-Slow: '));
        // 20 authenticated writes whose bodies never end, from another.
        const bodies = [];
        for (let i = 0; i < 20; i++) {
            const auth = digestHeader(creds, c.realm, c.nonce, 10 + i, 'PUT', '/db/config/smartCharging');
            bodies.push(drip(port, '127.0.0.6', `PUT /db/config/smartCharging HTTP/1.1\r\nHost: x\r\nAuthorization: ${auth}\r\n` +
                'X-Requested-With: t\r\nContent-Length: 100000\r\n\r\n{'));
        }
        try {
            // A normal client is served meanwhile (the answer arrives; how
            // fast is for bench/).
            await new Promise((r) => setTimeout(r, 1000));
            const a = await request(base, 'GET', '/db/version');
            assert.strictEqual(a.status, 200, a.text);
            // Every slow connection is cut by the manager (they would drip
            // for more than a day): the extra bodies of one address at once.
            await waitUntil(() => [...headers, ...bodies].every((d) => d.closed), 60000, 'every slow connection cut');
            // At most eight at a time for one address: the others are refused
            // at once.
            assert.ok(bodies.some((d) => /^HTTP\/1\.1 503 [\s\S]*too many connections from 127\.0\.0\.6: at most 8 at a time/
                .test(d.answer)), bodies.map((d) => d.answer.split('\r\n')[0]).join(', '));
            assert.ok(bodies.some((d) => /^HTTP\/1\.1 408 [\s\S]*body too slow/.test(d.answer)), 'a body too slow answered 408');
        } finally {
            for (const d of [...headers, ...bodies]) d.stop();
        }
        // No body came whole: nothing written.
        assert.deepStrictEqual(await sc(), before);
    });
});

// A chunked upload of `bytes` with curl (which reads an answer that comes
// before the end of the body): { status, body }.
function chunkedUpload(site, uri, bytes) {
    const file = path.join(site.dir, `upload-${bytes}.bin`);
    fs.writeFileSync(file, Buffer.alloc(bytes, 0x5a));
    const out = path.join(site.dir, 'answer.txt');
    return new Promise((resolve) => execFile('curl', ['-s', '-o', out, '-w', '%{http_code}', '--max-time', '60',
        ...curlAuthArgs(site.httpBase()), '-H', 'Transfer-Encoding: chunked', '-T', file, site.httpBase() + uri],
    (error, stdout) => resolve({ status: Number(stdout), body: fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : '',
        error })));
}

test('uploads: only to their targets, within their bound (chunked too), nothing left of a refused one', async () => {
    await withSite({ ...SITE, config: { HTTP_UPLOAD_MAX_MIB: 1 } }, async (site) => {
        executeShell(site, { stubs: ['at', 'rauc', 'unzip'], real: ['rm', 'mkdir'] });
        await site.startManager();
        const base = site.httpBase();
        await waitForServer(base);
        const port = site.ports.http;
        const file = path.join(site.root, UPLOAD);

        const nowhere = await chunkedUpload(site, '/update/no-such-target', 8 * 1024 * 1024);
        assert.strictEqual(nowhere.status, 404, nowhere.body);
        assert.strictEqual(nowhere.body, 'no upload target /update/no-such-target: use /update/pool, /update/zip, ' +
            '/update/klx2 or /update/matrix_led');
        assert.ok(!fs.existsSync(file), 'nothing stored');

        const big = await chunkedUpload(site, '/update/pool', 2 * 1024 * 1024);
        assert.strictEqual(big.status, 413, big.body);
        assert.strictEqual(big.body, 'upload refused: more than 1048576 bytes here now');
        assert.ok(!fs.existsSync(file), 'no partial file');
        const announced = await raw(port, `PUT /update/zip HTTP/1.1\r\nHost: x\r\nContent-Length: ${2 * 1024 * 1024}\r\n` +
            'Expect: 100-continue\r\n\r\n');
        assert.strictEqual(announced.status, 413, announced.raw);
        assert.ok(!fs.existsSync(file));
        assert.deepStrictEqual(toolCalls(site).filter((t) => ['at', 'rauc', 'unzip'].includes(t[0])), [], 'nothing installed');

        // Within the bound: taken and installed.
        const ok = await chunkedUpload(site, '/update/pool', 512 * 1024);
        assert.strictEqual(ok.status, 200, ok.body);
        assert.strictEqual(fs.statSync(file).size, 512 * 1024);
        await waitUntil(() => toolCalls(site).some((t) => t[0] === 'at'), 10000, 'the install scheduled');
    });
});

test('a request from another site\'s page changes nothing: refused with its cause; answers carry no Access-Control-Allow-Origin', async () => {
    await withSite(SITE, async (site) => {
        executeShell(site, { stubs: ['at', 'rauc', 'reboot'], real: ['rm', 'mkdir'] });
        await site.startManager();
        const base = site.httpBase();
        await waitForServer(base);
        const own = `http://127.0.0.1:${site.ports.http}`;
        const cases = [
            { what: 'a form posting a reboot', method: 'POST', uri: '/db/cmdReboot', body: 'x',
                headers: { Origin: 'http://evil.example', 'Content-Type': 'text/plain', 'X-Requested-With': null },
                cause: 'cross-site request refused: Origin http://evil.example is not this manager' },
            { what: 'a factory reset without Origin nor header', method: 'POST', uri: '/db/cmd/factoryReset', body: 'x',
                headers: { 'Content-Type': 'text/plain', 'X-Requested-With': null },
                cause: 'request refused: POST needs the header X-Requested-With (or the Origin of this manager\'s pages)' },
            { what: 'an upload from another site', method: 'PUT', uri: '/update/pool', body: 'IMAGE',
                headers: { Origin: 'http://evil.example' },
                cause: 'cross-site request refused: Origin http://evil.example is not this manager' },
            { what: 'a write from a sandboxed page', method: 'PUT', uri: '/db/config/smartCharging', body: '{"currentMaxHC_L1":7}',
                headers: { Origin: 'null', 'X-Requested-With': null },
                cause: 'cross-site request refused: Origin null is not this manager' },
        ];
        for (const c of cases) {
            const a = await request(base, c.method, c.uri, c.body, c.headers);
            assert.strictEqual(a.status, 403, `${c.what}: ${a.text}`);
            assert.strictEqual(a.headers.get('content-type'), 'text/plain');
            assert.strictEqual(a.text, c.cause, c.what);
        }
        assert.deepStrictEqual(toolCalls(site).filter((t) => ['at', 'rauc', 'reboot'].includes(t[0])), [], 'nothing ran');
        assert.ok(!fs.existsSync(path.join(site.root, UPLOAD)));
        assert.notStrictEqual((await request(base, 'GET', '/db/config/smartCharging')).json().currentMaxHC_L1, 7);
        // The manager's own page (its Origin), and a known client (the header).
        const fromPage = await request(base, 'PUT', '/db/config/smartCharging', '{"currentMaxHC_L1":30}',
            { Origin: own, 'X-Requested-With': null });
        assert.strictEqual(fromPage.status, 200, fromPage.text);
        const read = await request(base, 'GET', '/db/config/smartCharging');
        assert.strictEqual(read.json().currentMaxHC_L1, 30);
        assert.strictEqual(read.headers.get('access-control-allow-origin'), null);
    });
});

test('secrets are write-only: read as set, never as their value; what was read, written back, keeps them; the stores keep them', async () => {
    await withSite({ ...SITE, units: 1 }, async (site) => {
        await site.startManager();
        const base = site.httpBase();
        await waitForServer(base);
        const [u] = site.units;
        const cp = `/db/config/listChargePoint/${u.serial}`;
        const ocpp = `${cp}/configOCPP`;
        const put = (uri, doc) => request(base, 'PUT', uri, JSON.stringify(doc));
        assert.strictEqual((await put(ocpp, { password: 'Cs-S3cret-41' })).status, 200);
        assert.strictEqual((await put('/db/config/network/wifi', { key: 'wpa-Pass-77' })).status, 200);
        assert.strictEqual((await put('/db/config/network/ppp', { password: 'ppp-Pass-9', pin: '4321' })).status, 200);
        assert.strictEqual((await put('/db/config/paramUserAdmin', { passwordAdmin: 'adm-Pass-5' })).status, 200);
        const SECRETS = ['Cs-S3cret-41', 'wpa-Pass-77', 'ppp-Pass-9', '4321', 'adm-Pass-5', 'wlrga-8181-20-29'];

        // Reads at every depth show that they are set, never what they are.
        for (const uri of ['/db', '/db/config', cp, ocpp, '/db/config/network', '/db/config/paramUserAdmin']) {
            const text = (await request(base, 'GET', uri)).text;
            for (const secret of SECRETS) assert.ok(!text.includes(secret), `${uri} shows ${secret}`);
        }
        const db = (await request(base, 'GET', '/db')).json();
        assert.strictEqual(db.config.listChargePoint[0].configOCPP.password, '********');
        assert.strictEqual(db.config.network.wifi.key, '********');
        assert.strictEqual(db.config.network.ppp.password, '********');
        assert.strictEqual(db.config.network.ppp.pin, '********');
        assert.strictEqual(db.config.paramUserAdmin.passwordAdmin, '********');
        assert.strictEqual(db.config.paramUserAdmin.recoveryPasswordAdmin, '********');
        assert.strictEqual(db.config.listChargePoint[0].configOCPP.username, 'user', 'what is no secret is shown');

        // Records written back as they were read keep their secrets.
        for (const uri of [ocpp, '/db/config/network/wifi', '/db/config/network/ppp', '/db/config/paramUserAdmin']) {
            const read = (await request(base, 'GET', uri)).text;
            const back = await request(base, 'PUT', uri, read);
            assert.strictEqual(back.status, 200, `${uri}: ${back.text}`);
        }
        assert.strictEqual((await request(base, 'POST', '/db/save')).status, 200);
        const store = path.join(site.root, 'var/zolt/database');
        const stored = () => {
            const files = [path.join(store, 'db'), path.join(store, 'config_listChargePoint', u.serial)];
            return files.map((f) => (fs.existsSync(f) ? fs.readFileSync(f, 'utf8') : '')).join('\n');
        };
        await waitUntil(() => ['Cs-S3cret-41', 'wpa-Pass-77', 'ppp-Pass-9', 'adm-Pass-5'].every((s) => stored().includes(s)),
            10000, 'the JSON store holding the secrets');
        assert.ok(!stored().includes('"********"'), 'no placeholder stored');

        // A new value replaces the secret.
        assert.strictEqual((await put(ocpp, { password: 'Cs-Other-2' })).status, 200);
        assert.strictEqual((await request(base, 'POST', '/db/save')).status, 200);
        await waitUntil(() => stored().includes('Cs-Other-2'), 10000, 'the new password stored');
        // None of it was logged.
        for (const secret of [...SECRETS, 'Cs-Other-2'])
            assert.ok(!site.managerLog().some((l) => l.includes(secret)), `${secret} in the log`);
    });
});
