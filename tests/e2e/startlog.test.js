// What the manager logs at the default level (3) when it starts: one
// start-up line an installer can check (version, root, configuration file,
// HTTP port, interface protection, units and their central systems, no
// credentials), and no error line when nothing is wrong — neither on a
// fresh board (no database yet) nor on the first start of a configured site
// (no history files yet, no network interfaces of the board).
'use strict';
const test = require('node:test');
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { withSite } = require('./lib/site');
const { unitChargePoints, unitFrame, waitUntil } = require('./lib/units');

const STARTUP = /zolt-manager (\d+\.\d+) up: (.*)$/;
const PASSWORD = 'S3cret-of-the-site';

const CASES = [
    {
        name: 'fresh board: no database, no unit, no central system',
        site: { units: 0, cs: false, seed: false, tic: false },
        units: 0,
        protection: 'on',
        // The installer's password made at the first start: a notice saying
        // where it is, written at every level.
        notices: [/HTTP password file \S+http\.digest made with a password of its own for the user installer/],
    },
    {
        name: 'first start of a configured site: two units, their central system with credentials, a meter, a protected interface',
        site: { units: 2, seed: false, cs: { basicAuth: { 'site-user': PASSWORD } } },
        units: 2,
        protection: 'on',
        prepare(site) {
            site.seed(unitChargePoints(site).map((cp) => ({ ...cp,
                set: { configOCPP: { username: 'site-user', password: PASSWORD } } })));
            const [user, realm] = ['installer', 'zolt-manager'];
            const hash = crypto.createHash('md5').update(`${user}:${realm}:${PASSWORD}`).digest('hex');
            fs.writeFileSync(path.join(site.root, 'var/zolt/conf/http.digest'), `${user}:${realm}:${hash}\n`);
            site.writeConfig({ HTTP_AUTH_FILE: '/var/zolt/conf/http.digest' });
        },
        // Both units served: booted, authorised against the central system.
        async running(site) {
            for (const u of site.units)
                await unitFrame(site, u.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 30000);
        },
    },
];

for (const c of CASES) {
    test(`start-up log at the default level: ${c.name}`, async () => {
        await withSite(c.site, async (site) => {
            if (c.prepare) c.prepare(site);
            await site.startManager();
            const line = await site.waitForManagerLog(STARTUP, 30000);
            if (c.running) await c.running(site);
            // The first monitoring call (10 s, with the first discovery round,
            // the interfaces read back) has run: the watchdog is fed.
            await waitUntil(() => fs.existsSync(path.join(site.root, 'tmp/watchdog/zolt-manager.wd')), 30000,
                'the first monitoring call');

            const [, version, rest] = STARTUP.exec(line);
            assert.strictEqual(version, '1.25');
            assert.ok(rest.includes(`root ${site.root}`), rest);
            assert.ok(rest.includes(`configuration ${site.configFile}`), rest);
            assert.ok(rest.includes(`HTTP port ${site.ports.http}`), rest);
            assert.ok(rest.includes(`interface protection ${c.protection}`), rest);
            assert.ok(rest.includes(`${c.units} charge point`), rest);
            const urls = (site.units || []).map((u) => `ws://127.0.0.1:${site.ports.cs}/ocpp/${u.serial}`);
            if (urls.length) assert.ok(rest.endsWith(`central systems: ${urls.join(', ')}`), rest);
            else assert.ok(rest.endsWith('central systems: none'), rest);
            assert.ok(!line.includes(PASSWORD) && !line.includes('site-user'), 'no credentials in the line');

            // At the default level every line written is an error line, but
            // the start-up line and the notices of the case: there is none.
            const notices = c.notices || [];
            const others = site.managerLog().filter((l) => l.trim() && l !== line && !notices.some((re) => re.test(l)));
            assert.deepStrictEqual(others, [], 'error lines of a healthy start');
        });
    });
}
