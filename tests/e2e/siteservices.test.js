// The site services wired into the manager: the network records written
// over REST and applied, the PPP configuration pushed to the modem, the
// modem's events kept in the PPP record, the monitoring process's PPP reset
// passed on to the modem, and the watchdog while a local link is down.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { withSite, BIN } = require('./lib/site');
const { request, waitForServer } = require('./lib/http');
const { assertContains } = require('./lib/match');
const { waitUntil } = require('./lib/units');

// The manager with its modem and monitoring processes, nothing else.
const LOCAL = { units: 0, cs: false, modem: true, monitoring: true, tic: false, seed: false, timeScale: 20,
    config: { log_level_CCallbackManager: 6 } };

// Commands the monitoring runs on its own every few calls (name servers
// read back, the multicast route of discovery): left out where the commands
// of one write are compared.
const PERIODIC = [/^awk 'BEGIN/, /^ip route add 224\.0\.0\.0\/4/, /^iptables .*--dport 8282/, /^iptables .* -p udp/];
const own = (commands) => commands.filter((c) => !PERIODIC.some((re) => re.test(c)));

const base = (site) => `http://127.0.0.1:${site.ports.http}`;

test('REST writes of the NTP, DNS and PPP records: the exact commands, and the PPP record reaches the modem as 3024', async () => {
    await withSite(LOCAL, async (site) => {
        await site.startManager();
        await waitForServer(base(site));
        // On connection the modem receives the stored PPP record.
        await site.modemLog.waitFor((l) => l.dir === 'in' && l.command === 3024, 10000, 'PPP record on connection');
        await site.waitForManagerLog(/m_SocketConnectivity connected/, 5000);
        await site.waitForManagerLog(/m_SocketMonitoring connected/, 5000);

        const ntpFile = path.join(site.root, 'etc/chrony.d/90_zolt-manager.conf');
        const writes = [
            ['/db/config/network/ntpClient', { enable: true, ipv4: { enable: 1, address: '10.1.2.3' } }, [
                `truncate -s 0 ${ntpFile}`, `echo 'server 10.1.2.3 iburst' >> ${ntpFile}`,
                '/etc/init.d/chronyd stop', '/etc/init.d/chronyd start']],
            ['/db/config/network', { configDns: { enable: true, dns1: '10.9.9.8', dns2: '10.9.9.9' } }, [
                // The command holds "\n" for echo -e (its log doubles a backslash).
                'resolvconf -d zolt.dns', "echo -e 'nameserver 10.9.9.8\\\\nnameserver 10.9.9.9' | resolvconf -x -a zolt.dns"]],
            // Hostile values are refused before anything runs.
            ['/db/config/network/ntpClient', { enable: true, ipv4: { enable: 1, address: "1.2.3.4' ; reboot ; '" } }, [], 403],
            ['/db/config/network', { configDns: { enable: true, dns1: '$(reboot)' } }, [], 403],
        ];
        for (const [uri, body, commands, status = 200] of writes) {
            const from = site.shellCommands().length;
            const r = await request(base(site), 'PUT', uri, JSON.stringify(body), { 'Content-Type': 'application/json' });
            assert.strictEqual(r.status, status, `${uri}: ${r.text}`);
            assert.deepStrictEqual(own(site.shellCommands().slice(from)), commands, uri);
        }

        const from = site.modemLog.poll().length;
        const fromCommand = site.shellCommands().length;
        const r = await request(base(site), 'PUT', '/db/config/network/ppp',
            JSON.stringify({ username: 'orange', password: 'secret', authentication: 2 }), { 'Content-Type': 'application/json' });
        assert.strictEqual(r.status, 200, r.text);
        const pushed = await site.modemLog.waitFor((l) => l.dir === 'in' && l.command === 3024, 5000, '3024 after the write', from);
        assertContains(pushed.data, { username: 'orange', password: 'secret', authentication: 2 });
        assert.deepStrictEqual(own(site.shellCommands().slice(fromCommand)), [], 'the PPP record runs no command');
    });
});

test('the modem\'s events update the PPP record; the monitoring\'s PPP reset (2002) reaches the modem as 3035', async () => {
    await withSite(LOCAL, async (site) => {
        await site.startManager();
        await waitForServer(base(site));
        await site.modemLog.waitFor((l) => l.dir === 'in' && l.command === 3024, 10000, 'modem link up');
        const ppp = async () => (await request(base(site), 'GET', '/db/config/network/ppp')).json();
        const events = [
            [{ event: 3201, value: { address: '10.64.0.2' } }, (p) => p.ipv4?.address === '10.64.0.2'],
            [{ event: 3209, value: '350000000000001' }, (p) => p.imei === '350000000000001'],
            [{ event: 3210, value: '208150000000002' }, (p) => p.imsi === '208150000000002'],
            [{ event: 3206, value: 'sfr' }, (p) => p.username === 'sfr'],
            [{ event: 3208, ppp: { iccid: '8933000000000000003', password: 'pw' } },
                // (A password reads as set, never as its value.)
                (p) => p.iccid === '8933000000000000003' && p.password === '********'],
            [{ event: 3200, value: 4 }, (p) => p.status === 4],
        ];
        for (const [event, seen] of events)
        {
            await site.modem.request({ cmd: 'event', ...event });
            await waitUntil(async () => seen(await ppp()), 5000, `event ${event.event} in the PPP record`);
        }
        // An event whose payload does not decode leaves the record as it was.
        await site.modem.request({ cmd: 'event', event: 3201, hex: '01' });
        await site.modem.request({ cmd: 'event', event: 3209, value: '350000000000009' });
        await waitUntil(async () => (await ppp()).imei === '350000000000009', 5000, 'the next event');
        assert.strictEqual((await ppp()).ipv4.address, '10.64.0.2');

        // The monitoring process asks for a PPP reset: the modem is asked.
        const from = site.modemLog.poll().length;
        await site.monitoring.request({ cmd: 'resetPpp' });
        await site.modemLog.waitFor((l) => l.dir === 'in' && l.command === 3035, 5000, '3035 on the modem link', from);
        // The modem plays the reset: the PPP status goes through "resetting".
        await waitUntil(async () => (await ppp()).status === 1, 5000, 'PPP enabled again');
    });
});

test('watchdog while a local link is down: only the start-pending file within the grace, nothing after it, fed again once the link is back', async (t) => {
    // A monitoring period of 50 ms: the 30-minute grace lasts 9 s.
    const scale = 200;
    await withSite({ ...LOCAL, modem: false, timeScale: scale }, async (site) => {
        const at = (p) => path.join(site.root, p);
        const mtime = (p) => { try { return fs.statSync(at(p)).mtimeMs; } catch (e) { return undefined; } };
        const WD = '/tmp/watchdog/zolt-manager.wd', PENDING = '/tmp/watchdog/StartPending.wd';
        await site.startManager();
        await waitUntil(() => mtime(PENDING) !== undefined, 10000, 'start-pending file');
        const first = mtime(PENDING);
        await waitUntil(() => mtime(PENDING) > first, 5000, 'a second touch of the start-pending file');
        assert.strictEqual(mtime(WD), undefined, 'watchdog not fed while the modem link is down');
        assert.strictEqual(mtime('/tmp/private/update/ValidBoot.ind'), undefined, 'boot not validated');

        // After the grace: "iReturn" logged, no file touched any more.
        await site.waitForManagerLog(/iReturn: -?\d+/, 30000);
        const pending = mtime(PENDING);
        await new Promise((r) => setTimeout(r, 500));
        assert.strictEqual(mtime(PENDING), pending, 'start-pending file left alone after the grace');
        assert.strictEqual(mtime(WD), undefined);
        assert.ok(site.managerLog().filter((l) => /iReturn: /.test(l)).length >= 2, 'logged on each call');

        // The modem comes: the link connects and the watchdog is fed again.
        site.modemLog = site._log('modem');
        site.modem = site._spawn('modem', BIN.modem, ['--port', String(site.ports.modem), '--log', site.modemLog.file]);
        await site.modem.start();
        await waitUntil(() => mtime(WD) !== undefined, 15000, 'watchdog fed once the modem link is up');
        assert.ok(mtime('/tmp/private/update/ValidBoot.ind') !== undefined, 'boot validated');
        t.diagnostic('grace of 9 s at the time scale of 200');
    });
});

test('the building meter\'s readings reach the smart-charging record through the TIC reader', async () => {
    await withSite({ ...LOCAL, tic: true }, async (site) => {
        await site.startManager();
        await waitForServer(base(site));
        const sc = async () => (await request(base(site), 'GET', '/db/config/smartCharging')).json();
        // The meter interface is not the TIC: only the drawn currents are
        // taken (12 kW over three phases of 240 V: 16 A).
        await waitUntil(async () => (await sc()).currentConsumed_L1 === 16, 10000, 'drawn current');
        assert.notStrictEqual((await sc()).currentMaxHC_L1, 50);
        const r = await request(base(site), 'PUT', '/db/config/smartCharging', JSON.stringify({ meterInterface: 'tic' }),
            { 'Content-Type': 'application/json' });
        assert.strictEqual(r.status, 200, r.text);
        // Subscribed 36 kVA: 50 A per phase, off-peak.
        const v = await waitUntil(async () => { const v = await sc(); return v.currentMaxHC_L1 === 50 ? v : undefined; },
            10000, 'subscribed current');
        assertContains(v, { currentMaxHC_L2: 50, currentMaxHC_L3: 50, currentConsumed_L2: 16, currentConsumed_L3: 16 });
        await site.tic.request({ cmd: 'set', pa1mn: '36k' });
        await waitUntil(async () => (await sc()).currentConsumed_L1 === 50, 10000, 'the new drawn current');
    });
});
