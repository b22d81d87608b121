// The HTTP interface protected out of the box: at its first start the
// manager makes its password file with a password of its own (owner-only,
// logged where, never what), "zolt-manager --http-password" prints it, and
// every method on every route (data model, upload, static pages) is refused
// without it or with a wrong one and served with it; the README's recipe
// changes it; a password file that cannot be read refuses everything until
// it can; "HTTP_AUTH=off" (a bench) serves without password.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { execFile, execFileSync } = require('child_process');
const { withSite, BIN } = require('./lib/site');
const { request, waitForServer } = require('./lib/http');

const SITE = { units: 0, cs: false, modem: false, monitoring: false, tic: false, www: true, timeScale: 20 };
const USER = 'installer';
const FILE = 'var/zolt/conf/http.digest';
// The README's recipe that replaces the password file (u, r, p and file set
// before it): the lines of its code block after the password is read.
const README = fs.readFileSync(path.join(__dirname, '../../README.md'), 'utf8').split('\n');
const RECIPE = README.slice(README.findIndex((l) => l.startsWith("read -rsp 'password: ' p")) + 1)
    .slice(0, 2).join('\n');

function setPassword(file, u, r, p) {
    assert.match(RECIPE, /^\(umask 077; printf .*\nmv /, 'the recipe is in the README');
    execFileSync('bash', ['-c', `set -euo pipefail; ${RECIPE}`], { env: { ...process.env, u, r, p, file } });
}

// One request with curl (digest when a user is given; the client header
// on every request): the final status and the headers of the last answer.
function curl(base, method, uri, { user, password, body, form, clientHeader = true } = {}) {
    const args = ['-s', '-o', '/dev/null', '-D', '-', '-w', '\n%{http_code}', '--max-time', '30'];
    if (method === 'HEAD') args.push('-I');
    else args.push('-X', method);
    if (user !== undefined) args.push('--digest', '-u', `${user}:${password}`);
    if (clientHeader) args.push('-H', 'X-Requested-With: curl');
    if (body !== undefined) args.push('-H', 'Content-Type: application/json', '--data-binary', body);
    if (form !== undefined) args.push('-F', form);
    args.push(base + uri);
    return new Promise((resolve, reject) => execFile('curl', args, { timeout: 40000 }, (error, stdout) => {
        if (error) return reject(new Error(`curl ${method} ${uri}: ${error.message}`));
        const lines = stdout.trim().split('\n');
        const status = Number(lines.pop());
        // The headers of the last answer (a digest exchange has two).
        const blocks = lines.join('\n').split(/\r?\n\r?\n/).filter((b) => b.trim());
        resolve({ status, head: blocks[blocks.length - 1] || '' });
    }));
}

// Method x route, with the status each route gives an authenticated client.
const ROUTES = [
    { method: 'GET', uri: '/db/config', status: 200 },
    { method: 'OPTIONS', uri: '/db/config/smartCharging', status: 200 },
    { method: 'PUT', uri: '/db/config/smartCharging', body: JSON.stringify({ currentMaxHC_L1: 41 }), status: 200 },
    { method: 'POST', uri: '/db/save', status: 200 },
    { method: 'DELETE', uri: '/db/config/smartCharging', status: 500 },
    // No handler takes PATCH: civetweb refuses it itself, as a write to a
    // file, with a challenge of its own realm.
    { method: 'PATCH', uri: '/db/config', body: '{}', status: 401 },
    { method: 'GET', uri: '/update/update.html', status: 200 },
    { method: 'PUT', uri: '/update/elsewhere', body: 'image', status: 404 },
    { method: 'POST', uri: '/update/pool', form: 'other=x', status: 200 },
    { method: 'GET', uri: '/', status: 200 },
    { method: 'HEAD', uri: '/index.html', status: 200 },
    { method: 'GET', uri: '/site.css', status: 200 },
    { method: 'GET', uri: '/nothing-here.html', status: 404 },
];

const passwordOf = (site) => execFileSync(BIN.manager, ['--http-password'],
    { encoding: 'utf8', env: { ...process.env, ZOLT_ROOT: site.root } }).trim();

test('protected out of the box: a password of its own at the first start, refused without it or with a wrong one, served with it; changed with the README\'s recipe', async () => {
    await withSite(SITE, async (site) => {
        const file = path.join(site.root, FILE);
        assert.ok(!fs.existsSync(file));
        await site.startManager();
        const base = site.httpBase();
        await site.waitForManagerLog(/HTTP password file \S+http\.digest made with a password of its own for the user installer \(realm zolt-manager\): "zolt-manager --http-password" prints it/);
        await waitForServer(base);

        // Owner-only, a strong password, never in the log.
        assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600);
        const password = passwordOf(site);
        assert.match(password, /^[A-Za-z2-9]{20}$/);
        assert.ok(!site.managerLog().some((l) => l.includes(password)), 'the password is not logged');

        for (const r of ROUTES) {
            const what = `${r.method} ${r.uri}`;
            const none = await curl(base, r.method, r.uri, { body: r.body, form: r.form });
            assert.strictEqual(none.status, 401, `${what} without credentials`);
            assert.match(none.head, /^WWW-Authenticate: Digest qop="auth", realm="zolt-manager", nonce="[0-9a-f]{64}", algorithm=MD5\r?$/mi, what);
            for (const [user, pw] of [[USER, 'wrong'], ['intruder', password], [USER, ''], [USER, `${password}x`]]) {
                const wrong = await curl(base, r.method, r.uri, { body: r.body, form: r.form, user, password: pw });
                assert.strictEqual(wrong.status, 401, `${what} as ${user}:${pw}`);
            }
            const right = await curl(base, r.method, r.uri, { body: r.body, form: r.form, user: USER, password });
            assert.strictEqual(right.status, r.status, `${what} with the generated password`);
        }

        // A refused write changed nothing; an accepted one did.
        const read = () => JSON.parse(execFileSync('curl', ['-s', '--digest', '-u', `${USER}:${password}`,
            `${base}/db/config/smartCharging`], { encoding: 'utf8' }).trim()).currentMaxHC_L1;
        assert.strictEqual(read(), 41);
        const refused = await curl(base, 'PUT', '/db/config/smartCharging', { body: JSON.stringify({ currentMaxHC_L1: 12 }),
            user: USER, password: 'wrong' });
        assert.strictEqual(refused.status, 401);
        assert.strictEqual(read(), 41);

        // The installer's own password: the generated one no longer opens,
        // and is no longer printed.
        setPassword(file, USER, 'zolt-manager', 'pa55 word:with colon');
        assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600);
        assert.strictEqual((await curl(base, 'GET', '/db/config', { user: USER, password })).status, 401);
        assert.strictEqual((await curl(base, 'GET', '/db/config', { user: USER, password: 'pa55 word:with colon' })).status, 200);
        assert.throws(() => passwordOf(site), /keeps no generated password \(it was made or changed by hand\)/);

        // The file unreadable (gone): nothing is served, with or without
        // credentials, and the cause is logged; back, it counts at once.
        fs.renameSync(file, `${file}.away`);
        for (const r of ROUTES) {
            assert.strictEqual((await curl(base, r.method, r.uri, { body: r.body, form: r.form })).status, 503, `${r.method} ${r.uri}`);
            const withUser = await curl(base, r.method, r.uri, { body: r.body, form: r.form, user: USER, password: 'pa55 word:with colon' });
            assert.strictEqual(withUser.status, 503, `${r.method} ${r.uri} with credentials`);
        }
        assert.strictEqual((await request(base, 'GET', '/db/config', undefined, {}, { auth: false })).text,
            'HTTP authentication not available');
        await site.waitForManagerLog(/HTTP_AUTH_FILE .*http\.digest: No such file or directory: every HTTP request refused/);
        fs.renameSync(`${file}.away`, file);
        assert.strictEqual((await curl(base, 'GET', '/db/config', { user: USER, password: 'pa55 word:with colon' })).status, 200);
    });
});

test('HTTP_AUTH=off on a bench: no file made, served without password, said in the log', async () => {
    await withSite({ ...SITE, config: { HTTP_AUTH: 'off' } }, async (site) => {
        await site.startManager();
        const base = site.httpBase();
        await site.waitForManagerLog(/HTTP_AUTH=off: the HTTP interface is open to every host that reaches it/);
        await waitForServer(base);
        assert.strictEqual((await curl(base, 'GET', '/db/config')).status, 200);
        assert.strictEqual((await curl(base, 'PUT', '/db/config/smartCharging', { body: '{"currentMaxHC_L1":40}' })).status, 200);
        assert.ok(!fs.existsSync(path.join(site.root, FILE)));
        // The cross-site rule holds on a bench too.
        assert.strictEqual((await curl(base, 'POST', '/db/save', { clientHeader: false })).status, 403);
    });
});
