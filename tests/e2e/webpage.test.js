// The installer's pages in a real browser (headless chromium), loaded from
// the running manager of a simulated site: the units with their live
// statuses, a device command reaching a unit, a smart-charging parameter
// changed and read back, a refused value shown with its cause, a discovered
// unit added, the tag list edited, firmware sent to the units from the
// upload page, an NTP server set, a failed installation and a vanished
// manager shown, all behind the password the manager generated; without it
// or with a wrong one the pages are refused, with it the browser asks once
// and retries stale nonces by itself; another site's page cannot drive the
// manager; the upload page's plain form works without JavaScript. The pages'
// screenshots are kept in <build>/test-artifacts/.
'use strict';
const test = require('node:test');
const assert = require('assert');
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const { withSite } = require('./lib/site');
const { withBrowser, onPage, artifactPath } = require('./lib/browser');
const { unitChargePoints, unitFrame, waitUntil } = require('./lib/units');
const { request, waitForServer } = require('./lib/http');

// Three units, two of them configured: the third is added from the page.
const SITE = { units: 3, seed: false, timeScale: 20, modem: false, monitoring: false, tic: false, www: true,
    cs: { heartbeatInterval: 60 }, klx2Args: ['--meter-period-ms', '20000'] };
const UI_MS = 30000;

async function getJson(base, uri) {
    const res = await request(base, 'GET', uri);
    assert.strictEqual(res.status, 200, `GET ${uri}: ${res.text}`);
    return res.json();
}

test('installer pages: live units, commands, smart charging read back, refusals, discovery, tags, upload, lost manager', async (t) => {
    await withBrowser(t, async (browser) => {
        await withSite(SITE, async (site) => {
            site.seed(unitChargePoints(site).slice(0, 2));
            await site.startManager();
            const base = `http://127.0.0.1:${site.ports.http}`;
            await waitForServer(base, 30000);

            // The browser logs in with the password the manager generated.
            const { user, password } = site.httpCredentials();
            const page = await browser.newPage({ viewport: { width: 1280, height: 900 },
                httpCredentials: { username: user, password } });
            const pageErrors = [];
            page.on('pageerror', (e) => pageErrors.push(e.message));
            await onPage(page, 'installer-page-failure.png', async () => {
                await page.goto(`${base}/`);
                const card = (serial) => page.locator(`article.card[data-serial="${serial}"]`);
                const [u1, u2, u3] = site.units;

                // Both configured units appear as their sessions come up: unit
                // and connector statuses, and the central system's acceptance.
                for (const u of [u1, u2]) {
                    await unitFrame(site, u.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', UI_MS);
                    await card(u.serial).locator('.cp-status', { hasText: 'Available' }).waitFor({ timeout: UI_MS });
                    await card(u.serial).locator('.connector[data-connector="2"] .pill', { hasText: 'Available' })
                        .waitFor({ timeout: UI_MS });
                    await card(u.serial).locator('[data-field="ocpp"]', { hasText: 'boot accepted' }).waitFor({ timeout: UI_MS });
                }

                // A vehicle plugs into unit 1: its connector is shown charging
                // and the badge enters the history, without reloading.
                await site.klx2.request({ cmd: 'plug', unit: u1.unit, connector: 1, idTag: 'BADGE-WEB', demandA: 16 });
                await card(u1.serial).locator('.connector[data-connector="1"] .pill', { hasText: 'Charging' })
                    .waitFor({ timeout: UI_MS });
                await page.locator('#tag-history tr', { hasText: 'BADGE-WEB' }).waitFor({ timeout: UI_MS });
                assert.strictEqual(await card(u2.serial).locator('.connector[data-connector="1"] .pill').textContent(),
                    'Available', 'the other unit is not charging');

                // A device command reaches its unit.
                // (A confirmation goes after a few seconds: it is awaited first.)
                await card(u2.serial).getByRole('button', { name: 'Blink', exact: true }).click();
                await page.locator('.message.info', { hasText: `Blink: sent to ${u2.serial}` }).waitFor({ timeout: UI_MS });
                await unitFrame(site, u2.unit, 'in', 'StartBlink', () => true, UI_MS);

                // A smart-charging parameter changed on the page is stored by
                // the manager and shown as stored.
                const hcL1 = page.locator('#sc-form-currentMaxHC_L1');
                const save = page.locator('#sc-form button[type=submit]');
                assert.strictEqual(await hcL1.inputValue(), '64');
                await hcL1.fill('40');
                await save.click();
                await page.locator('.message.info', { hasText: 'currentMaxHC_L1 = 40' }).waitFor({ timeout: UI_MS });
                assert.strictEqual((await getJson(base, '/db/config/smartCharging')).currentMaxHC_L1, 40);
                await page.waitForFunction(() => {
                    const i = document.getElementById('sc-form-currentMaxHC_L1');
                    return i.dataset.stored === '40' && !i.classList.contains('changed');
                }, null, { timeout: UI_MS });

                // A value out of range is refused by the manager: the page says
                // why, shows the stored value beside the typed one, and the
                // manager keeps its value.
                await hcL1.fill('2');
                await save.click();
                const refusal = page.locator('.message.error', { hasText: 'currentMaxHC_L1' });
                await refusal.waitFor({ timeout: UI_MS });
                assert.match(await refusal.textContent(), /403 .*currentMaxHC_L1 : Valeur d’attribut non prévue/);
                await page.locator('#sc-form .stored[data-for="currentMaxHC_L1"]', { hasText: 'stored: 40' })
                    .waitFor({ timeout: UI_MS });
                assert.strictEqual((await getJson(base, '/db/config/smartCharging')).currentMaxHC_L1, 40);

                // A change made elsewhere shows up on the page by itself.
                const put = await request(base, 'PUT', '/db/config/smartCharging', '{"currentMaxHP_L2":50}');
                assert.strictEqual(put.status, 200);
                await page.waitForFunction(() => document.getElementById('sc-form-currentMaxHP_L2').value === '50', null,
                    { timeout: UI_MS });

                // A network setting: members inside a member, and a checkbox.
                await page.locator('#net-ntp-ipv4-address').fill('192.0.2.123');
                await page.locator('#net-ntp-enable').check();
                await page.locator('#net-ntp button[type=submit]').click();
                await page.locator('.message.info', { hasText: 'Time server (NTP) saved' }).waitFor({ timeout: UI_MS });
                const ntp = await getJson(base, '/db/config/network/ntpClient');
                assert.strictEqual(ntp.ipv4.address, '192.0.2.123');
                assert.strictEqual(ntp.enable, true);

                // A discovered unit is added from the discovery list: the
                // manager connects to it and the page shows it like the others.
                // (The list is filled over the interface as the discovery would.)
                const found = { serialNumber: u3.serial, ipv4Address: { address: u3.address }, model: 'KLX2-22',
                    master: false, currentMax: 32, macAddress: '02:00:7f:00:00:33' };
                const discovered = await request(base, 'PUT', '/db/config', JSON.stringify({ listDiscovery: [found] }));
                assert.strictEqual(discovered.status, 200);
                const row = page.locator(`#discovery-list tr[data-serial="${u3.serial}"]`);
                await row.getByRole('button', { name: 'Add to the site' }).click();
                await unitFrame(site, u3.unit, 'out', 'BootNotification', () => true, UI_MS);
                await card(u3.serial).locator('.connector[data-connector="1"] .pill', { hasText: 'Available' })
                    .waitFor({ timeout: UI_MS });
                await row.locator('.pill', { hasText: 'configured' }).waitFor({ timeout: UI_MS });
                const added = await getJson(base, `/db/config/listChargePoint/${u3.serial}`);
                assert.strictEqual(added.ipv4Address.address, u3.address);
                assert.strictEqual(added.name, u3.serial);

                // The site's tag list: a tag added on the page, blocked, then
                // deleted, each step read back from the manager.
                const tagRow = page.locator('#tag-list tr[data-tag="TAG-WEB"]');
                await page.locator('#tag-add input[name=idTag]').fill('TAG-WEB');
                await page.locator('#tag-add button[type=submit]').click();
                await tagRow.locator('.pill', { hasText: 'Accepted' }).waitFor({ timeout: UI_MS });
                await tagRow.getByRole('button', { name: 'Block' }).click();
                await tagRow.locator('.pill', { hasText: 'Blocked' }).waitFor({ timeout: UI_MS });
                const tags = (await getJson(base, '/db/idTagInfoList')).idTagInfoList;
                assert.deepStrictEqual(tags.map((e) => [e.idTag, e.idTagInfo.status]), [['TAG-WEB', 'Blocked']]);

                // The confirmations are dismissed (they would go by themselves)
                // so that the picture shows the page under the refusal.
                await page.evaluate(() => document.querySelectorAll('.message.info .close').forEach((b) => b.click()));
                const shot = artifactPath('installer-page.png');
                await page.screenshot({ path: shot, fullPage: true });
                console.log(`# screenshot of the installer's page: ${shot}`);

                // The only error the page showed is the refusal asked for.
                assert.strictEqual(await page.locator('.message.error').count(), 1,
                    await page.locator('#messages').textContent());

                page.once('dialog', (d) => d.accept());
                await tagRow.getByRole('button', { name: 'Delete' }).click();
                await page.locator('#tag-empty').waitFor({ state: 'visible', timeout: UI_MS });
                assert.strictEqual(await getJson(base, '/db/idTagInfoList'), null, 'the list is empty again');

                // The upload page sends the units' firmware to every unit.
                await page.goto(`${base}/update/update.html`);
                const image = path.join(site.dir, 'KLX2_firmware.bin');
                fs.writeFileSync(image, Buffer.alloc(50000, 0x5a));
                const from = site.unitLog.poll().length;
                await page.selectOption('#target', 'klx2');
                await page.setInputFiles('#file', image);
                await page.click('#send');
                await page.locator('.message.info', { hasText: 'every charge point took the firmware' })
                    .waitFor({ timeout: UI_MS });
                for (const u of site.units) {
                    const h = await site.unitLog.waitFor((l) => l.unit === u.unit && l.event === 'http', UI_MS,
                        `upload at unit ${u.unit}`, from);
                    assert.strictEqual(h.bytes, 50000);
                }
                // An installation that fails is said so, with the manager's answer.
                fs.writeFileSync(path.join(site.shellDir, 'exit-codes'), '9 unzip\n');
                await page.selectOption('#target', 'zip');
                await page.click('#send');
                await page.locator('.message.error', { hasText: '400 ERR_INSTALL_FAILURE' }).waitFor({ timeout: UI_MS });
                await page.screenshot({ path: artifactPath('update-page.png'), fullPage: true });

                // The other device commands reach their unit too (the reset,
                // after the person confirms it, restarts the unit: last).
                await page.goto(`${base}/`);
                await page.locator('#link-state', { hasText: 'Connected' }).waitFor({ timeout: UI_MS });
                await card(u2.serial).getByRole('button', { name: 'Unlock' }).click();
                await page.locator('.message.info', { hasText: `Unlock: sent to ${u2.serial}` }).waitFor({ timeout: UI_MS });
                await unitFrame(site, u2.unit, 'in', 'UnlockConnector', () => true, UI_MS);
                page.once('dialog', (d) => d.accept());
                await card(u2.serial).getByRole('button', { name: 'Reset' }).click();
                await page.locator('.message.info', { hasText: `Reset: sent to ${u2.serial}` }).waitFor({ timeout: UI_MS });
                await unitFrame(site, u2.unit, 'in', 'Reset', () => true, UI_MS);
                // The log levels are the manager's own page.
                const logLevels = await page.getByRole('link', { name: 'Log levels' }).getAttribute('href');
                const debugPage = await request(base, 'GET', logLevels);
                assert.strictEqual(debugPage.status, 200);
                assert.match(debugPage.headers.get('content-type'), /text\/html/);

                // A manager that goes away is shown as unreachable.
                site.manager.child.kill('SIGTERM');
                await site.manager.exited;
                await page.locator('#link-state', { hasText: 'Manager unreachable' }).waitFor({ timeout: UI_MS });
                await page.locator('.message.error', { hasText: 'The manager cannot be reached' }).waitFor({ timeout: UI_MS });
                assert.deepStrictEqual(pageErrors, []);
            });
        });
    });
});

// A relay between the browser and the manager that counts the manager's
// 401 answers, and those among them that only said the nonce was stale.
async function countingRelay(port) {
    const counts = { challenges: 0, stale: 0 };
    const server = net.createServer((c) => {
        const m = net.connect(port, '127.0.0.1');
        let head = '';
        m.on('data', (d) => {
            head = (head + d.toString('latin1')).slice(-8192);
            for (let i; (i = head.indexOf('HTTP/1.1 401 ')) >= 0;) {
                const end = head.indexOf('\r\n\r\n', i);
                if (end < 0) break;
                counts.challenges++;
                if (/stale=true/.test(head.slice(i, end))) counts.stale++;
                head = head.slice(end);
            }
        });
        c.pipe(m).pipe(c);
        c.on('error', () => m.destroy());
        m.on('error', () => c.destroy());
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    return { counts, port: server.address().port, close: () => server.close() };
}

// Answers the browser's requests for credentials itself and counts them:
// each one is the browser asking its user.
async function countPrompts(context, page, credentials) {
    const prompts = { count: 0 };
    const cdp = await context.newCDPSession(page);
    cdp.on('Fetch.requestPaused', (e) => cdp.send('Fetch.continueRequest', { requestId: e.requestId }).catch(() => {}));
    cdp.on('Fetch.authRequired', (e) => {
        prompts.count++;
        cdp.send('Fetch.continueWithAuth', { requestId: e.requestId, authChallengeResponse: { response: 'ProvideCredentials',
            username: credentials.username, password: credentials.password } }).catch(() => {});
    });
    await cdp.send('Fetch.enable', { handleAuthRequests: true, patterns: [{ urlPattern: '*' }] });
    return prompts;
}

test('installer pages behind the generated password: refused without it or with a wrong one; the browser asks once, retries stale nonces by itself, the page works', async (t) => {
    await withBrowser(t, async (browser) => {
        // A nonce serves 20 s of the manager's time, one second here: each
        // of the page's readings (every two seconds) meets a stale nonce.
        await withSite({ ...SITE, units: 1, config: { HTTP_NONCE_LIFETIME: 20 } }, async (site) => {
            site.seed(unitChargePoints(site));
            await site.startManager();
            const base = `http://127.0.0.1:${site.ports.http}`;
            await waitForServer(base, 30000);
            const { user, password } = site.httpCredentials();

            for (const [name, httpCredentials] of [['no credentials', undefined],
                ['a wrong password', { username: user, password: `${password}x` }]]) {
                const context = await browser.newContext(httpCredentials ? { httpCredentials } : {});
                const page = await context.newPage();
                // Refused: the browser shows the 401 or gives up on the
                // navigation (no credentials that pass; an empty refusal).
                const answer = await page.goto(`${base}/`).catch((e) => e);
                if (answer instanceof Error) assert.match(answer.message, /net::ERR_(INVALID_AUTH_CREDENTIALS|HTTP_RESPONSE_CODE_FAILURE)/, name);
                else assert.strictEqual(answer.status(), 401, name);
                assert.strictEqual(await page.locator('article.card').count(), 0, name);
                await context.close();
            }

            const relay = await countingRelay(site.ports.http);
            const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
            const page = await context.newPage();
            const prompts = await countPrompts(context, page, { username: user, password });
            const pageErrors = [];
            page.on('pageerror', (e) => pageErrors.push(e.message));
            try {
                await onPage(page, 'installer-page-auth-failure.png', async () => {
                    // (The status playwright reports for a navigation whose
                    // credentials another session gave is not the server's:
                    // the page's content says it was served.)
                    await page.goto(`http://127.0.0.1:${relay.port}/`);
                    // The page's own requests to the REST interface pass too: the
                    // unit appears with its live status.
                    const [u1] = site.units;
                    await unitFrame(site, u1.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', UI_MS);
                    const card = page.locator(`article.card[data-serial="${u1.serial}"]`);
                    await card.locator('.cp-status', { hasText: 'Available' }).waitFor({ timeout: UI_MS });
                    await card.locator('[data-field="ocpp"]', { hasText: 'boot accepted' }).waitFor({ timeout: UI_MS });
                    // Readings go on over expired nonces, each retried by the
                    // browser without asking.
                    await waitUntil(() => relay.counts.stale >= 3, UI_MS, 'three stale nonces answered');
                    // A change sent from the page (a PUT) passes as well.
                    await page.locator('#sc-form-currentMaxHC_L1').fill('38');
                    await page.locator('#sc-form button[type=submit]').click();
                    await page.locator('.message.info', { hasText: 'currentMaxHC_L1 = 38' }).waitFor({ timeout: UI_MS });
                    assert.strictEqual((await getJson(base, '/db/config/smartCharging')).currentMaxHC_L1, 38);
                    await page.screenshot({ path: artifactPath('installer-page-authenticated.png'), fullPage: true });
                    assert.strictEqual(prompts.count, 1, 'the browser asked its user once');
                    assert.strictEqual(await page.locator('.message.error').count(), 0, await page.locator('#messages').textContent());
                    assert.deepStrictEqual(pageErrors, []);
                });
            } finally {
                relay.close();
                await context.close();
            }
        });
    });
});

test('another site\'s page in the installer\'s browser cannot drive the manager; the upload page\'s plain form (no JavaScript) still installs', async (t) => {
    await withBrowser(t, async (browser) => {
        await withSite({ ...SITE, units: 0 }, async (site) => {
            await site.startManager();
            const base = `http://127.0.0.1:${site.ports.http}`;
            await waitForServer(base, 30000);
            const { user, password } = site.httpCredentials();
            // The other site: a page that posts a reboot (a form with a
            // text/plain body) and a factory reset (a script's no-cors POST)
            // to the manager as soon as it is opened.
            const evil = http.createServer((req, res) => {
                res.setHeader('Content-Type', 'text/html');
                res.end(`<!DOCTYPE html><form id="f" method="POST" action="${base}/db/cmdReboot" enctype="text/plain">` +
                    '<input name="a" value="b"></form><script>fetch("' + base + '/db/cmd/factoryReset", {method: "POST", ' +
                    'mode: "no-cors", credentials: "include", body: "x"}).catch(() => {}).finally(() => ' +
                    'document.getElementById("f").submit());</script>');
            });
            await new Promise((r) => evil.listen(0, '127.0.0.1', r));
            const evilOrigin = `http://127.0.0.1:${evil.address().port}`;
            const context = await browser.newContext({ httpCredentials: { username: user, password } });
            try {
                const page = await context.newPage();
                // The installer is logged in to the manager...
                assert.strictEqual((await page.goto(`${base}/update/update.html`)).status(), 200);
                // ...and opens the other site.
                const refused = page.waitForResponse((r) => r.url() === `${base}/db/cmdReboot`, { timeout: UI_MS });
                await page.goto(`${evilOrigin}/`);
                const answer = await refused;
                assert.strictEqual(answer.status(), 403);
                assert.strictEqual(await answer.text(), `cross-site request refused: Origin ${evilOrigin} is not this manager`);
                assert.ok(!site.shellCommands().some((c) => /reboot|factory-reset/.test(c)), site.shellCommands().join('\n'));

                // The upload page without JavaScript: its form posts the file.
                const plain = await browser.newContext({ javaScriptEnabled: false, httpCredentials: { username: user, password } });
                const form = await plain.newPage();
                await form.goto(`${base}/update/update.html`);
                const image = path.join(site.dir, 'system_2.0.raucb');
                fs.writeFileSync(image, Buffer.alloc(30000, 0x42));
                await form.setInputFiles('#file', image);
                const [posted] = await Promise.all([form.waitForResponse(`${base}/update/pool`), form.click('#send')]);
                assert.strictEqual(posted.status(), 200);
                const stored = path.join(site.root, 'tmp/update/system_2.0.raucb');
                assert.ok(fs.readFileSync(stored).equals(fs.readFileSync(image)));
                assert.ok(site.shellCommands().some((c) => c === `echo "sleep 5 ; rauc install ${stored}" | at now`),
                    site.shellCommands().join('\n'));
                await plain.close();
            } finally {
                await context.close();
                evil.close();
            }
        });
    });
});
