// The Debian packages tried as an installer would: the amd64 packages made
// from the build (cpack) are installed into the site's root with dpkg (a
// scratch root: dpkg --root, the maintainer scripts run with DPKG_ROOT and
// start no service of this machine), the service's command is started from
// the installed unit with ZOLT_ROOT and serves the simulated site, then the
// packages are upgraded to a rebuilt, higher version while the manager holds
// offline transactions: nothing is lost. Removing keeps the site's data;
// purging deletes it.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, execFile } = require('child_process');
const { promisify } = require('util');
const execFileAsync = promisify(execFile);
const { withSite, BUILD } = require('./lib/site');
const { request } = require('./lib/http');
const { unitFrame, csCalls, csCall, csResult, waitUntil } = require('./lib/units');

const SCALE = 20;
const SERIAL = 'KSIM0001';
const SITE = { units: 1, timeScale: SCALE, modem: false, monitoring: false, tic: false,
    klx2Args: ['--meter-period-ms', '20000'] };

// The packages of the build at a Debian revision, in a directory of their own.
async function makePackages(dir, release) {
    await execFileAsync('cpack', ['--config', path.join(BUILD, 'CPackConfig.cmake'), '-B', dir,
        '-D', `CPACK_DEBIAN_PACKAGE_RELEASE=${release}`]);
    const debs = {};
    for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.deb')))
        debs[f.split('_')[0]] = path.join(dir, f);
    return debs;
}

function field(deb, name) {
    return execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();
}

// dpkg on the scratch root: its own package database; the maintainer
// scripts run without chroot, with DPKG_ROOT set. The root's database knows
// none of the system's packages: the dependencies on them are checked
// against this machine instead (below).
function dpkg(root, ...args) {
    for (const d of ['var/lib/dpkg/info', 'var/lib/dpkg/updates', 'var/lib/dpkg/triggers', 'var/log'])
        fs.mkdirSync(path.join(root, d), { recursive: true });
    const status = path.join(root, 'var/lib/dpkg/status');
    if (!fs.existsSync(status)) fs.writeFileSync(status, '');
    const opts = ['--root', root, '--force-script-chrootless', '--force-depends', '--force-not-root'];
    return execFileSync('dpkg', [...opts, ...args], { encoding: 'utf8', stdio: 'pipe' });
}

function installedVersion(root, pkg) {
    try {
        return execFileSync('dpkg-query', ['--root', root, '-W', '-f', '${Status} ${Version}', pkg], { encoding: 'utf8' });
    } catch (e) {
        return '';
    }
}

// The service's command, as the installed unit gives it, below the root;
// the root's libraries first.
function serviceCommand(root) {
    const unit = fs.readFileSync(path.join(root, 'lib/systemd/system/zolt-manager.service'), 'utf8');
    const line = unit.split('\n').find((l) => l.startsWith('ExecStart='));
    const [program, ...args] = line.slice('ExecStart='.length).trim().split(/\s+/);
    const lib = path.dirname(execFileSync('find', [path.join(root, 'usr/lib'), '-name', 'libVelmor.so.2'],
        { encoding: 'utf8' }).trim().split('\n')[0]);
    return { bin: path.join(root, program), args, env: { LD_LIBRARY_PATH: lib } };
}

const read = (f) => fs.readFileSync(f, 'utf8');

test('installed, serving, upgraded with offline transactions held, removed and purged', async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zolt-packages-'));
    try {
        // The first packages, and the same rebuilt at a higher revision.
        const [first, second] = await Promise.all([makePackages(path.join(work, 'r1'), 1),
            makePackages(path.join(work, 'r2'), 2)]);
        for (const p of ['libvelmor2', 'libzolt1', 'libzolt-dev', 'zolt-manager']) {
            assert.ok(first[p], `package ${p} made`);
            assert.strictEqual(field(first[p], 'Architecture'), execFileSync('dpkg', ['--print-architecture'],
                { encoding: 'utf8' }).trim());
        }
        // The runtime dependencies, found by dpkg-shlibdeps, are installed here.
        const depends = field(first['zolt-manager'], 'Depends');
        for (const lib of ['libjsoncpp25', 'libcivetweb1', 'libc6', 'libstdc++6', 'libssl-dev'])
            assert.match(depends, new RegExp(`(^|, )${lib.replace('+', '\\+')}( |,|$)`), depends);
        assert.match(depends, /libvelmor2 \(= 1\.25-1\)/);
        assert.match(field(second['zolt-manager'], 'Depends'), /libzolt1 \(= 1\.25-2\)/);
        for (const dep of depends.split(', ').map((d) => d.split(' ')[0]).filter((d) => !/^lib(velmor|zolt)/.test(d)))
            execFileSync('dpkg-query', ['-W', dep], { stdio: 'pipe' });
        assert.match(field(first['libzolt-dev'], 'Depends'), /libjsoncpp-dev/);

        await withSite(SITE, async (site) => {
            const root = site.root;
            const confFile = path.join(root, 'var/zolt/conf/zolt-manager_config.conf');
            const conf = read(confFile);
            dpkg(root, '-i', first.libvelmor2, first.libzolt1, first['zolt-manager']);
            assert.match(installedVersion(root, 'zolt-manager'), /install ok installed 1\.25-1/);
            assert.strictEqual(read(confFile), conf, 'the site\'s configuration is kept');
            for (const f of ['usr/bin/zolt-manager', 'opt/zolt/www/zolt-manager/index.html', 'etc/init.d/zolt-manager',
                'usr/share/zolt-manager/zolt-manager_config.conf'])
                assert.ok(fs.existsSync(path.join(root, f)), f);
            const unit = read(path.join(root, 'lib/systemd/system/zolt-manager.service'));
            for (const line of ['Restart=on-failure', 'KillSignal=SIGTERM', 'WantedBy=multi-user.target'])
                assert.ok(unit.includes(line), line);

            // The service's command serves the site: the unit's session is
            // accepted, the installed page is served.
            const service = serviceCommand(root);
            await site.startManager(service);
            await unitFrame(site, 1, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 30000);
            const page = await request(`http://127.0.0.1:${site.ports.http}`, 'GET', '/index.html');
            if (page.status === 200) assert.strictEqual(page.text, read(path.join(root, 'opt/zolt/www/zolt-manager/index.html')));
            else assert.strictEqual(page.status, 401, 'served, behind its password');

            // The central system goes away; a whole transaction is kept offline.
            site.cs.refuseConnections();
            await site.cs.dropConnection(SERIAL);
            await unitFrame(site, 1, 'in', 'WebSocketDisconnected');
            await site.klx2.request({ cmd: 'plug', unit: 1, connector: 1, idTag: '7093', demandA: 16 });
            const started = await unitFrame(site, 1, 'in', 'StartTransaction');
            assert.strictEqual(started.data.transactionId, 0, 'answered offline');
            await site.klx2.request({ cmd: 'unplug', unit: 1, connector: 1 });
            await unitFrame(site, 1, 'in', 'StopTransaction');
            const backlog = path.join(root, 'var/zolt/history', SERIAL);
            await waitUntil(() => fs.existsSync(backlog) && read(backlog).includes('"StopTransaction"'), 10000,
                'the stop in the backlog file');

            // The upgrade: the service stopped as prerm stops it (SIGTERM),
            // the rebuilt packages installed, the service started again.
            assert.strictEqual(await site.manager.stop(30000), 0, 'stopped with status 0');
            const held = read(backlog);
            const bdd = fs.readFileSync(path.join(root, 'var/zolt/bdd.dat'));
            dpkg(root, '-i', second.libvelmor2, second.libzolt1, second['zolt-manager']);
            assert.match(installedVersion(root, 'zolt-manager'), /install ok installed 1\.25-2/);
            assert.match(installedVersion(root, 'libvelmor2'), /install ok installed 1\.25-2/);
            assert.strictEqual(read(backlog), held, 'the backlog is kept');
            assert.ok(bdd.equals(fs.readFileSync(path.join(root, 'var/zolt/bdd.dat'))), 'the database is kept');
            assert.ok(read(confFile).includes(`PORT_HTTP=${site.ports.http}`), 'the configuration is kept');

            const before = csCalls(site, SERIAL).length;
            await site.startManager(serviceCommand(root));
            site.cs.acceptConnections();
            const stop = await csCall(site, SERIAL, 'StopTransaction', () => true, 60000);
            const calls = csCalls(site, SERIAL).slice(before)
                .filter((r) => ['StartTransaction', 'StopTransaction'].includes(r.action));
            assert.deepStrictEqual(calls.map((r) => r.action), ['StartTransaction', 'StopTransaction']);
            assert.strictEqual(calls[0].payload.idTag, '7093');
            const id = (await csResult(site, calls[0])).payload.transactionId;
            assert.strictEqual(stop.payload.transactionId, id, 'the stop carries the answered id');
            assert.strictEqual(site.cs.counters.validationFailures.total, 0);
            assert.strictEqual(await site.manager.stop(30000), 0);

            // Removed: the program goes, the site's data stays; purged: gone.
            dpkg(root, '-r', 'zolt-manager');
            assert.ok(!fs.existsSync(path.join(root, 'usr/bin/zolt-manager')));
            for (const f of ['var/zolt/bdd.dat', 'var/zolt/conf/zolt-manager_config.conf', `var/zolt/history/${SERIAL}`])
                assert.ok(fs.existsSync(path.join(root, f)), `${f} kept at removal`);
            dpkg(root, '-P', 'zolt-manager');
            assert.ok(!fs.existsSync(path.join(root, 'var/zolt')), 'purged');
        });
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
});
