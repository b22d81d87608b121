// The installer's page in a real browser (headless chromium): the
// charge point cards show each session with the central system and each
// link to a unit as it is (up or down, and since when), and refusals are
// told in the page's own English with the manager's answer beside them.
'use strict';
const test = require('node:test');
const assert = require('assert');
const { withSite } = require('./lib/site');
const { withBrowser, onPage, artifactPath } = require('./lib/browser');
const { unitFrame } = require('./lib/units');
const { waitForServer } = require('./lib/http');

const UI_MS = 30000;

test('installer page: central-system session and unit link shown as they are, refusals in English with the manager\'s text', async (t) => {
    await withBrowser(t, async (browser) => {
        await withSite({ units: 2, timeScale: 20, modem: false, monitoring: false, tic: false, www: true }, async (site) => {
            await site.startManager();
            const base = `http://127.0.0.1:${site.ports.http}`;
            await waitForServer(base, 30000);
            const [u1, u2] = site.units;
            for (const u of site.units)
                await unitFrame(site, u.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', UI_MS);

            const { user, password } = site.httpCredentials();
            const page = await browser.newPage({ viewport: { width: 1280, height: 900 },
                httpCredentials: { username: user, password } });
            const pageErrors = [];
            page.on('pageerror', (e) => pageErrors.push(e.message));
            await onPage(page, 'installer-page-state-failure.png', async () => {
                await page.goto(`${base}/`);
                const field = (serial, name) => page.locator(`article.card[data-serial="${serial}"] [data-field="${name}"]`);
                for (const u of site.units) {
                    await field(u.serial, 'ocpp').filter({ hasText: /^connected since .* · boot accepted/ }).waitFor({ timeout: UI_MS });
                    await field(u.serial, 'link').filter({ hasText: /^connected since / }).waitFor({ timeout: UI_MS });
                }

                // The central system goes away: every card says the session
                // is down and since when, not "boot accepted".
                site.cs.refuseConnections();
                for (const u of site.units) await site.cs.dropConnection(u.serial);
                for (const u of site.units) {
                    const ocpp = field(u.serial, 'ocpp');
                    await ocpp.filter({ hasText: /^down since .* · last boot answer Accepted/ }).waitFor({ timeout: UI_MS });
                    assert.match(await ocpp.getAttribute('class'), /\bbad\b/);
                }
                await page.screenshot({ path: artifactPath('installer-page-central-system-down.png'), fullPage: true });
                site.cs.acceptConnections();
                for (const u of site.units)
                    await field(u.serial, 'ocpp').filter({ hasText: /^connected since / }).waitFor({ timeout: UI_MS });

                // A unit drops off the network: its card says since when.
                await site.klx2.request({ cmd: 'online', unit: u2.unit, online: false });
                await field(u2.serial, 'link').filter({ hasText: /^down since / }).waitFor({ timeout: UI_MS });
                assert.match(await field(u1.serial, 'link').textContent(), /^connected since /);

                // Refusals: a command to the unit that is down (the manager's
                // cause told in English), a value out of range (the member
                // named), each with the manager's own answer beside.
                await page.locator(`article.card[data-serial="${u2.serial}"]`).getByRole('button', { name: 'Blink', exact: true }).click();
                const blink = page.locator('.message.error', { hasText: 'the charge point is not connected' });
                await blink.waitFor({ timeout: UI_MS });
                assert.match(await blink.locator('.detail').textContent(), /^manager's answer: \d{3} [A-Za-z ]+ — ChargePoint (is NOT connected|disconnected)/);

                const hcL1 = page.locator('#sc-form-currentMaxHC_L1');
                await hcL1.waitFor({ timeout: UI_MS });
                await page.waitForFunction(() => document.getElementById('sc-form-currentMaxHC_L1').value !== '', null, { timeout: UI_MS });
                await hcL1.fill('2');
                await page.locator('#sc-form button[type=submit]').click();
                const refusal = page.locator('.message.error', { hasText: 'currentMaxHC_L1: value out of range or not allowed' });
                await refusal.waitFor({ timeout: UI_MS });
                assert.match(await refusal.locator('.text').textContent(), /^Smart charging parameters: not saved: PUT \/db\/config\/smartCharging: currentMaxHC_L1: value out of range or not allowed$/);
                assert.match(await refusal.locator('.detail').textContent(),
                    /^manager's answer: 403 Forbidden — currentMaxHC_L1 : Valeur d’attribut non prévue ou incohérente/);
                await page.screenshot({ path: artifactPath('installer-page-refusals.png'), fullPage: true });
                assert.deepStrictEqual(pageErrors, []);
            });
        });
    });
});
