// The archives that leave the board - the diagnostics upload asked by the
// central system and the log download over REST - made by the real tar from
// a board's files: the logs, histories, backlogs and the program
// configuration are in them; the files that hold secrets never are (the
// database, its backup and new files, its JSON store, the HTTP password file
// at its usual place and wherever the configuration puts it).
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { withSite } = require('./lib/site');
const { request, waitForServer, executeShell } = require('./lib/http');
const { csCalls, waitUntil } = require('./lib/units');

const SITE = { units: 1, modem: false, monitoring: false, tic: false, timeScale: 20 };
const CUSTOM_AUTH = '/var/zolt/conf/site-users.digest';
const SECRETS = ['var/zolt/bdd.dat', 'var/zolt/bdd.dat.bck', 'var/zolt/bdd.dat.new', 'var/zolt/database',
    'var/zolt/conf/http.digest'];
const KEPT = ['var/log/messages', 'var/log/zolt/klx2-KSIM0001.log', 'var/zolt/conf/zolt-manager_config.conf',
    'var/zolt/tagHistory/04A1', 'var/zolt/history/KSIM0001power-hour.dat'];

// Files a board holds besides the manager's own (which the site's start
// writes: database, its JSON store, backlogs), and the secrets of its
// configuration.
function writeBoardFiles(root, secrets) {
    for (const f of [...KEPT, ...secrets.filter((s) => s !== 'var/zolt/database')]) {
        const p = path.join(root, f);
        fs.mkdirSync(path.dirname(p), { recursive: true });
        if (!fs.existsSync(p)) fs.writeFileSync(p, `content of ${f}\n`);
    }
}

// The members of a gzip tar archive of "log" and "zolt", from the root.
function members(archive) {
    return execFileSync('tar', ['tzf', archive], { encoding: 'utf8' }).split('\n').filter(Boolean)
        .map((m) => `var/${m.replace(/\/$/, '')}`);
}

function faults(list, secrets) {
    return [...secrets.filter((s) => list.some((m) => m === s || m.startsWith(`${s}/`))).map((s) => `secret archived: ${s}`),
        ...KEPT.filter((k) => !list.includes(k)).map((k) => `missing: ${k}`)];
}

test('the diagnostics upload holds no secret', async () => {
    await withSite({ ...SITE, config: { HTTP_AUTH_FILE: CUSTOM_AUTH } }, async (site) => {
        await site.startManager();
        const serial = site.units[0].serial;
        await site.cs.waitForClient(serial, 30000);
        await waitUntil(() => fs.existsSync(path.join(site.root, 'var/zolt/bdd.dat')), 30000, 'the database saved');
        const secrets = [...SECRETS, CUSTOM_AUTH.slice(1)];
        writeBoardFiles(site.root, secrets);
        const received = path.join(site.dir, 'received.tar.gz');
        executeShell(site, { stubs: ['iptables', 'at'], real: ['tar', 'gzip'] });
        fs.writeFileSync(path.join(site.shellDir, 'bin', 'curl'), `#!/bin/sh\n/bin/cat > '${received}'\n`, { mode: 0o755 });
        const answer = await site.cs.call(serial, 'GetDiagnostics', { location: 'ftp://logs.example/up' });
        assert.match(answer.fileName, /^logs_.+\.tar\.gz$/);
        const statuses = () => csCalls(site, serial, 'DiagnosticsStatusNotification').map((r) => r.payload.status);
        await waitUntil(() => statuses().length >= 2, 30000, 'the diagnostics notifications');
        assert.deepStrictEqual(statuses(), ['Uploading', 'Uploaded']);
        const list = members(received);
        assert.deepStrictEqual(faults(list, secrets), [], JSON.stringify(list));
    });
});

test('the log download holds no secret', async () => {
    await withSite(SITE, async (site) => {
        await site.startManager();
        const base = `http://127.0.0.1:${site.ports.http}`;
        await waitForServer(base);
        await waitUntil(() => fs.existsSync(path.join(site.root, 'var/zolt/bdd.dat')), 30000, 'the database saved');
        writeBoardFiles(site.root, SECRETS);
        // The archive the manager sends stays where tar made it (rm only
        // records its call).
        executeShell(site, { stubs: ['iptables', 'rm'], real: ['tar', 'gzip'] });
        const r = await request(base, 'GET', '/db/downloadLogs');
        assert.strictEqual(r.status, 200);
        const list = members(path.join(site.root, 'tmp/logs_download.tar.gz'));
        assert.deepStrictEqual(faults(list, SECRETS), [], JSON.stringify(list));
    });
});
