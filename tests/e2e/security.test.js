// Authenticated sessions and answered calls, seen through the whole manager
// against the strict central system: HTTP Basic credentials (refused ones
// retried at the session's pace), the central system's certificate checked
// against a CA file, and a CALLERROR for every CALL that cannot be served.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { withSite } = require('./lib/site');
const { unitChargePoints, unitFrame, sleep, waitUntil } = require('./lib/units');
const { request, waitForServer } = require('./lib/http');

const SCALE = 20;
const SITE = { units: 1, timeScale: SCALE, modem: false, monitoring: false, tic: false };
const SERIAL = (n) => `KSIM000${n}`;
// The session's own threads log everything they may log.
const VERBOSE = { log_level_webSocketClient: 7, log_level_socketClientChargePoint: 7, log_level_GEN: 7 };
const CA_FILE = '/etc/zolt/ocpp-ca.pem';
// The error codes of OCPP-J 1.6.
const OCPP_J_CODES = ['NotImplemented', 'NotSupported', 'InternalError', 'ProtocolError', 'SecurityError',
    'FormationViolation', 'PropertyConstraintViolation', 'OccurenceConstraintViolation', 'TypeConstraintViolation',
    'GenericError'];

const accepted = (l) => l.data?.status === 'Accepted';

// A test CA, a server certificate it signed for 127.0.0.1 and localhost, a
// self-signed certificate for the same names, and certificates the CA issued
// for the subject alternative names of `issued` (name -> "DNS:...,IP:...").
function makeCertificates(issued = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zolt-certs-'));
    const f = (name) => path.join(dir, name);
    const ssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
    const names = 'subjectAltName=IP:127.0.0.1,DNS:localhost';
    ssl('req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2', '-subj', '/CN=Test OCPP CA',
        '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
    ssl('req', ...ec, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1');
    fs.writeFileSync(f('server.ext'), `${names}\n`);
    ssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
        '-out', f('server.pem'), '-days', '2', '-extfile', f('server.ext'));
    ssl('req', '-x509', ...ec, '-keyout', f('self.key'), '-out', f('self.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
        '-addext', names);
    const read = (name) => fs.readFileSync(f(name));
    const certs = { ca: read('ca.pem'), signed: { key: read('server.key'), cert: read('server.pem') },
        self: { key: read('self.key'), cert: read('self.pem') } };
    for (const [name, sans] of Object.entries(issued)) {
        ssl('req', ...ec, '-keyout', f(`${name}.key`), '-out', f(`${name}.csr`), '-subj', '/CN=Test central system');
        fs.writeFileSync(f(`${name}.ext`), `subjectAltName=${sans}\n`);
        ssl('x509', '-req', '-in', f(`${name}.csr`), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
            '-out', f(`${name}.pem`), '-days', '2', '-extfile', f(`${name}.ext`));
        certs[name] = { key: read(`${name}.key`), cert: read(`${name}.pem`) };
    }
    fs.rmSync(dir, { recursive: true, force: true });
    return certs;
}

function installCa(site, ca) {
    const file = path.join(site.root, CA_FILE);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, ca);
}

const connects = (site, identity) => site.cs.records.filter((r) => r.kind === 'connect' && r.identity === identity);

test('Basic authentication: a wrong password is refused with 401 and tried again at the session\'s reconnection pace; the right one, written over REST, boots; no password reaches the log', async (t) => {
    // Unit 1 authenticates as its identity, unit 2 as a user of its own.
    const table = { [SERIAL(1)]: 'right-0ne', 'site-user': 'Two:pa ss' };
    const wrong = 'wrong-0ne';
    await withSite({ ...SITE, units: 2, seed: false, cs: { basicAuth: table }, config: VERBOSE }, async (site) => {
        const ocpp = [{ username: '', password: wrong }, { username: 'site-user', password: table['site-user'] }];
        site.seed(unitChargePoints(site).map((cp, i) => ({ ...cp, set: { configOCPP: ocpp[i] } })));
        await site.startManager();

        await unitFrame(site, 2, 'in', 'BootNotification', accepted, 30000);
        assert.strictEqual(connects(site, SERIAL(2))[0].authUser, 'site-user');

        const refusals = () => site.cs.records.filter((r) => r.kind === 'refused' && r.identity === SERIAL(1));
        await waitUntil(() => refusals().length >= 3, 30000, 'three refusals of unit 1');
        const seen = refusals().slice(0, 3);
        for (const r of seen) {
            assert.strictEqual(r.status, 401);
            assert.strictEqual(r.reason, 'wrong credentials');
            assert.strictEqual(r.authUser, SERIAL(1));
        }
        for (let i = 1; i < seen.length; i++) {
            const gapS = (Date.parse(seen[i].ts) - Date.parse(seen[i - 1].ts)) * SCALE / 1000;
            // Not sooner than the shortest pause a session draws between
            // two attempts (7.5 s; how much later depends on the draw and on
            // the machine: not checked).
            assert.ok(gapS >= 7, `attempts ${gapS.toFixed(1)} s (scaled) apart`);
        }
        assert.strictEqual(connects(site, SERIAL(1)).length, 0);
        assert.ok(site.managerLog().some((l) => /WS : Connecting to 127\.0\.0\.1:\d+\/+ocpp\/KSIM0001 FAILED/.test(l)),
            'the refusal is logged');

        // The installer writes the right password: the session starts again with it.
        const base = `http://127.0.0.1:${site.ports.http}`;
        await waitForServer(base);
        const put = await request(base, 'PUT', `/db/config/listChargePoint/${SERIAL(1)}`,
            JSON.stringify({ configOCPP: { password: table[SERIAL(1)] } }));
        assert.strictEqual(put.status, 200);
        await unitFrame(site, 1, 'in', 'BootNotification', accepted, 30000);
        assert.strictEqual(connects(site, SERIAL(1))[0].authUser, SERIAL(1));

        const log = site.managerLog().join('\n');
        const b64 = (s) => Buffer.from(s).toString('base64');
        for (const secret of [wrong, table[SERIAL(1)], table['site-user'], b64(`${SERIAL(1)}:${wrong}`),
            b64(`${SERIAL(1)}:${table[SERIAL(1)]}`), b64(`site-user:${table['site-user']}`), 'Authorization'])
            assert.ok(!log.includes(secret), `the log holds ${secret}`);
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
    });
});

test('credentials that would inject a header line are refused without connecting', async () => {
    await withSite({ ...SITE, seed: false, cs: { basicAuth: { [SERIAL(1)]: 'x' } } }, async (site) => {
        site.seed(unitChargePoints(site, { set: { configOCPP: { username: 'u\r\nX-Injected: 1', password: 'x' } } }));
        await site.startManager();
        await site.waitForManagerLog(/credentials for .*KSIM0001 refused \(username holds a control character\)/, 20000);
        assert.strictEqual(site.cs.records.filter((r) => r.identity === SERIAL(1)).length, 0, 'nothing reached the central system');
    });
});

test('wss with OCPP_CA_FILE: a certificate signed by the CA boots, a self-signed one is refused (logged why) and tried again at the session\'s pace, an unreadable CA file connects nothing', async (t) => {
    const certs = makeCertificates();
    await withSite({ ...SITE, cs: { tls: certs.signed }, config: { OCPP_CA_FILE: CA_FILE } }, async (site) => {
        installCa(site, certs.ca);
        await site.startManager();
        await unitFrame(site, 1, 'in', 'BootNotification', accepted, 30000);
        assert.ok(site.cs.url.startsWith('wss://'));
    });
    await withSite({ ...SITE, cs: { tls: certs.self }, config: { OCPP_CA_FILE: CA_FILE } }, async (site) => {
        installCa(site, certs.ca);
        await site.startManager();
        const failed = /WS : Connecting to 127\.0\.0\.1:\d+\/+ocpp\/KSIM0001 FAILED/;
        const count = () => site.managerLog().filter((l) => failed.test(l)).length;
        await waitUntil(() => count() >= 1, 20000, 'a refused connection');
        const first = Date.now();
        await waitUntil(() => count() >= 3, 20000, 'three refused connections');
        const elapsedS = (Date.now() - first) * SCALE / 1000;
        // Not sooner than the session's pace: each pause is at least 7.5 s
        // (drawn between 7.5 and 22.5 s); a little less for the polling.
        assert.ok(elapsedS >= 2 * 7, `three attempts within ${elapsedS.toFixed(1)} s (scaled)`);
        // civetweb's reason follows each failure.
        const lines = site.managerLog();
        const reason = lines[lines.findIndex((l) => failed.test(l)) + 1];
        assert.match(reason, /WS : \S/);
        assert.strictEqual(connects(site, SERIAL(1)).length, 0);
        assert.strictEqual(site.cs.records.filter((r) => r.kind === 'call').length, 0, 'no BootNotification');
    });
    // A CA file that cannot be read never lets the session connect unverified.
    await withSite({ ...SITE, cs: { tls: certs.signed }, config: { OCPP_CA_FILE: CA_FILE } }, async (site) => {
        await site.startManager();
        await site.waitForManagerLog(/WS : CA file \S*ocpp-ca\.pem not readable/, 20000);
        await sleep(500);
        assert.strictEqual(connects(site, SERIAL(1)).length, 0);
    });
});

test('wss with OCPP_CA_FILE: the certificate must name the URL\'s host; one the CA issued for another name is refused before anything is sent', async (t) => {
    const certs = makeCertificates({ other: 'DNS:cs.other.example', dnsOnly: 'DNS:localhost', ipOnly: 'IP:127.0.0.1' });
    const cases = [
        // [certificate, URL host, verified, refusal]
        ['other', '127.0.0.1', false, /IP address mismatch/],
        ['other', 'localhost', false, /hostname mismatch/],
        ['dnsOnly', '127.0.0.1', false, /IP address mismatch/],
        ['dnsOnly', 'localhost', true],
        ['ipOnly', '127.0.0.1', true],
    ];
    for (const [cert, url, verified, refusal] of cases) {
        await withSite({ ...SITE, seed: false, cs: { tls: certs[cert] }, config: { OCPP_CA_FILE: CA_FILE } }, async (site) => {
            installCa(site, certs.ca);
            site.seed(unitChargePoints(site, { ocpp: { url } }));
            await site.startManager();
            if (verified) {
                await unitFrame(site, 1, 'in', 'BootNotification', accepted, 30000);
                const connect = connects(site, SERIAL(1))[0];
                assert.strictEqual(connect.protocol, 'ocpp1.6');
                t.diagnostic(`${cert} at ${url}: accepted`);
                return;
            }
            const failed = /WS : Connecting to \S+:\d+\/+ocpp\/KSIM0001 FAILED/;
            await site.waitForManagerLog(failed, 20000);
            const lines = site.managerLog();
            const reason = lines[lines.findIndex((l) => failed.test(l)) + 1];
            assert.match(reason, /WS : certificate refused: /);
            assert.match(reason, refusal);
            t.diagnostic(`${cert} at ${url}: ${reason.replace(/^.*WS : /, '')}`);
            // Refused in the handshake: no upgrade request (and no credentials) reached it.
            await sleep(500);
            assert.strictEqual(connects(site, SERIAL(1)).length, 0);
            assert.strictEqual(site.cs.records.filter((r) => r.kind === 'refused').length, 0);
        });
    }
});

// Sends each raw CALL from the central system and waits for the CALLERROR
// under its id: [code].
async function callErrors(site, cases) {
    const out = [];
    for (const [id, text] of cases) {
        site.cs.sendRaw(SERIAL(1), text);
        const r = await site.cs.waitFor((e) => e.kind === 'error' && e.dir === 'in' && e.messageId === id, 5000,
            `the CALLERROR for ${id}`);
        assert.strictEqual(typeof r.description, 'string');
        assert.ok(r.description.length > 0);
        assert.deepStrictEqual(r.details, {});
        out.push([r.code]);
    }
    return out;
}

test('a CALL of an unknown action and malformed CALLs are answered with a CALLERROR without asking the unit; those without an id stay unanswered', async (t) => {
    await withSite(SITE, async (site) => {
        await site.startManager();
        await unitFrame(site, 1, 'in', 'BootNotification', accepted, 30000);
        // The seeded unit keeps the factory credentials: they count as none.
        assert.strictEqual(connects(site, SERIAL(1))[0].authUser, undefined, 'factory credentials presented');
        const cases = [
            ['u1', '[2,"u1","FlyToTheMoon",{}]', 'NotImplemented'],
            ['u2', '[2,"u2","Reset",{"type":5}]', 'TypeConstraintViolation'],
            ['u3', '[2,"u3","ChangeAvailability",{"connectorId":99999999999,"type":"Inoperative"}]',
                'PropertyConstraintViolation'],
            ['u4', '[2,"u4","UpdateFirmware",{"location":["x"],"retrieveDate":"2026-01-01T00:00:00Z"}]',
                'TypeConstraintViolation'],
            ['u5', '[2,"u5",7,{}]', 'FormationViolation'],
        ];
        const from = site.unitLog.poll().length;
        const got = await callErrors(site, cases);
        got.forEach(([code], i) => {
            assert.strictEqual(code, cases[i][2], cases[i][1]);
            assert.ok(OCPP_J_CODES.includes(code));
        });
        // Answered by the manager itself: none of them became a command of
        // the unit (the central system's requests are commands 1000-1018).
        const relayed = site.unitLog.poll().slice(from).filter((l) => l.unit === 1 && l.dir === 'in' &&
            l.command >= 1000 && l.command <= 1018);
        assert.deepStrictEqual(relayed.map((l) => l.name), []);
        // No id to answer under: nothing comes back.
        const before = site.cs.records.filter((r) => r.dir === 'in' && r.kind !== 'call').length;
        site.cs.sendRaw(SERIAL(1), '[2,17,"FlyToTheMoon",{}]');
        site.cs.sendRaw(SERIAL(1), '[2,"","Reset",{"type":5}]');
        await sleep(1000);
        assert.strictEqual(site.cs.records.filter((r) => r.dir === 'in' && r.kind !== 'call').length, before);
        // The session goes on.
        assert.deepStrictEqual(await site.cs.call(SERIAL(1), 'ClearCache', {}), { status: 'Accepted' });
        // The central system refused nothing for its form; it only knows no
        // call of its own under those ids.
        assert.strictEqual(site.cs.counters.validationFailures.total, 0);
        for (const b of site.cs.records.filter((r) => r.kind === 'badMessage'))
            assert.match(b.error, /unrecognised message ID/);
    });
});

test('with OCPP_CALLERROR 0 an unknown action is not answered and a malformed CALL gets the action\'s preset answer', async () => {
    await withSite({ ...SITE, config: { OCPP_CALLERROR: 0 } }, async (site) => {
        await site.startManager();
        await unitFrame(site, 1, 'in', 'BootNotification', accepted, 30000);
        site.cs.sendRaw(SERIAL(1), '[2,"u1","FlyToTheMoon",{}]');
        site.cs.sendRaw(SERIAL(1), '[2,"u2","Reset",{"type":5}]');
        const preset = await site.cs.waitFor((r) => r.dir === 'in' && r.messageId === 'u2',
            5000, 'the answer to u2');
        await sleep(1000);
        assert.strictEqual(site.cs.records.filter((r) => r.dir === 'in' && r.messageId === 'u1').length, 0);
        assert.strictEqual(site.cs.records.filter((r) => r.kind === 'error' && r.dir === 'in').length, 0);
        assert.strictEqual(preset.kind, 'result');
        assert.deepStrictEqual(preset.payload, { status: 'Rejected' });
    });
});
