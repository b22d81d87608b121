// The manager program itself: what it makes and runs when it starts, the
// database it falls back on, its watchdog files and how it stops.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { withSite } = require('./lib/site');
const { waitUntil } = require('./lib/units');

// No units or central system: what is checked here is the program on its own,
// with its local modem and monitoring processes (the links to them are part
// of its health).
const ALONE = { units: 0, cs: false, modem: true, monitoring: true, tic: false, seed: false, timeScale: 50,
    config: { log_level_CCoreApp: 6, log_level_CCallbackManager: 6 } };

const DIRECTORIES = ['/tmp/watchdog/', '/var/update/', '/tmp/update/', '/tmp/private/update/', '/var/zolt/conf/',
    '/var/zolt/history/', '/opt/zolt/www/zolt-manager/', '/var/zolt/backlog/', '/var/zolt/tagHistory/'];

const at = (site, p) => path.join(site.root, p);
const mtimeMs = (file) => {
    try {
        return fs.statSync(file).mtimeMs;
    } catch (e) {
        return undefined;
    }
};

// Stops the manager with SIGTERM; resolves with its exit code.
async function terminate(site) {
    site.manager.child.kill('SIGTERM');
    const code = await site.manager.exited;
    return { code };
}

const chargePoint = (serial, address) => ({ serialNumber: serial, ipv4Address: address,
    ocpp: { url: '127.0.0.1', port: 1, path: `/ocpp/${serial}`, enable: false } });

test('start-up: directories, configuration, firewall rule for the units\' port, watchdog fed, boot validated once', async () => {
    await withSite(ALONE, async (site) => {
        // The check of the firewall rule fails, so the rule is inserted; the
        // insertion fails too, which is logged.
        fs.writeFileSync(path.join(site.shellDir, 'exit-codes'), '1 -C TCP_OUT\n3 -I TCP_OUT\n');
        await site.startManager();
        const watchdog = at(site, '/tmp/watchdog/zolt-manager.wd');
        const validBoot = at(site, '/tmp/private/update/ValidBoot.ind');
        await waitUntil(() => mtimeMs(watchdog) !== undefined, 10000, 'watchdog file');
        const firstValid = mtimeMs(validBoot);
        assert.ok(firstValid !== undefined, 'boot validated after the first healthy call');

        for (const d of DIRECTORIES) assert.ok(fs.statSync(at(site, d)).isDirectory(), d);
        const port = site.ports.chargepoint;
        // First the stored network configuration is applied: Wi-Fi,
        // Ethernet, DNS, NTP, then the routes; then the units' firewall rule
        // is the first rule of all.
        const commands = site.shellCommands();
        const firstRule = commands.findIndex((c) => c.startsWith('iptables'));
        assert.deepStrictEqual(commands.slice(firstRule, firstRule + 2), [
            `iptables -w 300 -W 100000 -C TCP_OUT -m tcp -p tcp --dport ${port} -j ACCEPT`,
            `iptables -w 300 -W 100000 -I TCP_OUT -m tcp -p tcp --dport ${port} -j ACCEPT`]);
        const applied = commands.slice(0, firstRule);
        let next = 0;
        for (const step of [/^ifdown wlan0$/, /^ifdown eth0:main$/, /^resolvconf -d zolt\.dns$/, /^truncate -s 0 .*90_zolt-manager\.conf$/,
            /^\/etc\/init\.d\/chronyd start$/, /^ip rule del from all lookup eth0\.main prio 31000$/]) {
            const i = applied.findIndex((c, n) => n >= next && step.test(c));
            assert.ok(i >= 0, `${step} after command ${next} of ${JSON.stringify(applied)}`);
            next = i + 1;
        }
        assert.match(applied[applied.length - 1], /^sed -i 's\/metric .*wlan0\.static$/, 'the routes last');
        await site.waitForManagerLog(/ERROR /, 5000);
        await site.waitForManagerLog(/database read from its defaults/, 5000);
        // Both forms of the database were written from the defaults.
        assert.ok(fs.existsSync(at(site, '/var/zolt/bdd.dat')));
        assert.ok(fs.existsSync(at(site, '/var/zolt/database/db')));
        // The configuration file was saved with what the program read from it.
        const conf = fs.readFileSync(site.configFile, 'utf8');
        assert.match(conf, new RegExp(`^PORT_TCP_DM_CHARGEPOINT=${port}$`, 'm'));

        // Several monitoring periods (200 ms each): the watchdog is touched on
        // every one, the boot-validation marker only once.
        const before = mtimeMs(watchdog);
        await waitUntil(() => mtimeMs(watchdog) > before, 5000, 'a second touch of the watchdog');
        const again = mtimeMs(watchdog);
        await waitUntil(() => mtimeMs(watchdog) > again, 5000, 'a third touch of the watchdog');
        assert.strictEqual(mtimeMs(validBoot), firstValid);
        assert.ok(!fs.existsSync(at(site, '/tmp/watchdog/StartPending.wd')));
        assert.strictEqual((await terminate(site)).code, 0);
    });
});

test('the database at start: binary file, else its backup, else the JSON store (migrated when older), else defaults; both forms written', async () => {
    await withSite(ALONE, async (site) => {
        const binary = at(site, '/var/zolt/bdd.dat');
        const backup = at(site, '/var/zolt/bdd.dat.bck');
        const store = at(site, '/var/zolt/database');
        const storedUnit = (serial) => JSON.parse(fs.readFileSync(path.join(store, 'config_listChargePoint', serial), 'utf8'));
        const damage = (file) => fs.writeFileSync(file, Buffer.from('not a database at all, just damage'));
        const keys = { WebSocketPingInterval: 77, TransactionMessageAttempts: 5, TransactionMessageRetryInterval: 9 };
        const seedThree = () => {
            // Each seed saves over the last one: the backup holds the
            // previous seed, the JSON store the last one.
            for (const f of [binary, backup]) fs.rmSync(f, { force: true });
            fs.rmSync(store, { recursive: true, force: true });
            site.seed([chargePoint('OLDEST', '127.0.0.9')]);
            site.seed([chargePoint('BACKUP', '127.0.0.9')]);
            const cp = chargePoint('NEWEST', '127.0.0.9');
            cp.set = { configOCPP: { configurationKey: keys } };
            site.seed([cp]);
        };
        const cases = [
            { name: 'intact file', prepare: () => {}, source: 'binary file', serial: 'NEWEST' },
            { name: 'damaged file', prepare: () => damage(binary), source: 'backup', serial: 'BACKUP' },
            { name: 'damaged file and backup', prepare: () => { damage(binary); damage(backup); },
                source: 'JSON store', serial: 'NEWEST', keysKept: true },
            { name: 'file of an older format, no backup', prepare: () => {
                const b = fs.readFileSync(binary);
                b.writeUInt16LE(14, 1);
                fs.writeFileSync(binary, b);
                fs.rmSync(backup);
            }, source: 'JSON store', serial: 'NEWEST', keysKept: false },
            { name: 'damaged file and backup, no JSON store', prepare: () => {
                damage(binary); damage(backup); fs.rmSync(store, { recursive: true });
            }, source: 'defaults', serial: null },
        ];
        for (const c of cases) {
            seedThree();
            c.prepare();
            const started = Date.now();
            await site.startManager();
            await site.waitForManagerLog(new RegExp(`database read from its ${c.source}$`), 10000);
            // Both forms written after the read (the watchdog's first touch
            // comes after the whole start-up).
            await waitUntil(() => mtimeMs(at(site, '/tmp/watchdog/zolt-manager.wd')) >= started, 10000, 'start-up');
            assert.ok(mtimeMs(path.join(store, 'db')) >= started, `${c.name}: JSON store written`);
            // Read from the backup, the binary file is left to the next save
            // (the hourly one, which depends on the hour of the day, or the
            // one at the stop); every other source writes it at start.
            const version = () => fs.readFileSync(binary).readUInt16LE(1);
            if (c.source !== 'backup') assert.strictEqual(version(), 15, `${c.name}: binary file of version 15`);
            assert.strictEqual((await terminate(site)).code, 0, c.name);
            assert.strictEqual(version(), 15, `${c.name}: binary file of version 15 after the stop`);
            const seed = site.readSeed();
            assert.strictEqual(seed.source, 'binary', c.name);
            assert.deepStrictEqual((seed.chargePoints || []).map((p) => p.serialNumber), c.serial ? [c.serial] : [], c.name);
            if (c.keysKept !== undefined) {
                const stored = storedUnit('NEWEST').configOCPP.configurationKey;
                for (const k of Object.keys(keys)) {
                    if (c.keysKept) assert.strictEqual(stored[k], keys[k], `${c.name}: ${k}`);
                    else assert.notStrictEqual(stored[k], keys[k], `${c.name}: ${k} reset to its default`);
                }
            }
        }
    });
});

test('SIGTERM: the database is saved, every thread stops without being cancelled, the sessions are closed', async () => {
    // Two units served, with their sessions to the central system up.
    await withSite({ ...ALONE, units: 2, cs: {}, seed: true, timeScale: 10 }, async (site) => {
        await site.startManager();
        const binary = at(site, '/var/zolt/bdd.dat');
        for (const u of site.units)
            await site.unitLog.waitFor((l) => l.unit === u.unit && l.dir === 'in' && l.name === 'BootNotification', 10000);
        // 5 s of start-up, then the first monitoring call 10 s later (a tenth of it here).
        await site.waitStarted(10000);
        const signalled = Date.now();
        await new Promise((r) => setTimeout(r, 20));
        const { code } = await terminate(site);
        assert.strictEqual(code, 0);
        assert.ok(mtimeMs(binary) >= signalled, 'database saved on the way out');
        assert.strictEqual(site.readSeed().source, 'binary');
        assert.ok(!site.managerLog().some((l) => /can't stop/.test(l)), 'no thread had to be cancelled');
        for (const u of site.units)
            await site.unitLog.waitFor((l) => l.unit === u.unit && l.event === 'disconnected', 2000, `unit ${u.unit} let go`);
        assert.strictEqual(site.cs.records.filter((r) => r.kind === 'disconnect').length, 2, 'both sessions closed');
    });
});

test('children that end while the program starts or runs neither end it nor keep it from stopping', async () => {
    // A monitoring period of 2.5 s; a start-up of 1.25 s plus a firewall
    // command that takes 2 s and the network configuration's waits for
    // addresses (2.5 s), so that it lasts longer than a monitoring call.
    await withSite({ ...ALONE, timeScale: 4 }, async (site) => {
        fs.writeFileSync(path.join(site.shellDir, 'execute'), '1\n');
        fs.mkdirSync(path.join(site.shellDir, 'bin'), { recursive: true });
        // Only the units' rule is slow: the discovery's rules, removed at the
        // stop, are not what is measured here.
        fs.writeFileSync(path.join(site.shellDir, 'bin', 'iptables'),
            `#!/bin/sh\ncase "$*" in *"--dport ${site.ports.chargepoint} "*) exec /bin/sleep 2;; esac\nexit 0\n`, { mode: 0o755 });
        await site.startManager();
        const pid = site.manager.child.pid;
        // The signal loop takes the end of a child (SIGCHLD) during start-up.
        const deadline = Date.now() + 1000;
        while (Date.now() < deadline) {
            process.kill(pid, 'SIGCHLD');
            await new Promise((r) => setTimeout(r, 50));
        }
        const watchdog = at(site, '/tmp/watchdog/zolt-manager.wd');
        await waitUntil(() => mtimeMs(watchdog) !== undefined, 30000, 'the first monitoring call');
        // Not before the start-up was complete (its last step saves the configuration).
        assert.ok(mtimeMs(at(site, '/tmp/private/update/ValidBoot.ind')) >= mtimeMs(site.configFile),
            'boot validated only after the start-up');
        const first = mtimeMs(watchdog);
        await waitUntil(() => mtimeMs(watchdog) > first || site.manager.exitCode !== undefined, 10000, 'a second monitoring call');
        assert.strictEqual(site.manager.exitCode, undefined, 'still running');
        // One more while it runs: the signal loop monitors for a period, and
        // a termination asked for meanwhile still ends the program cleanly.
        process.kill(pid, 'SIGCHLD');
        await new Promise((r) => setTimeout(r, 100));
        const { code } = await terminate(site);
        assert.strictEqual(code, 0);
        assert.ok(!site.managerLog().some((l) => /can't stop/.test(l)), 'no thread had to be cancelled');
    });
});
