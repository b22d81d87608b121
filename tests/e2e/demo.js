// The demonstration: a simulated site (the central system, three charge
// point units, the modem and monitoring processes, the building's meter)
// around the manager, which runs in a temporary root with time going 10 times
// faster. Two units are configured in advance; the third is found by
// discovery and added from the discovery list, as the installer's page does.
// What happens is told as it happens: the local links, the meter, the units
// booting, badges authorised, transactions started, metered and stopped,
// smart charging sharing the site's current; then everything is stopped and
// the demo ends.
//
// Discovery multicasts, so the site runs inside a network namespace of its
// own (the host's interfaces are never touched); the installer's page is
// relayed to a port of the host through a Unix socket. Where namespaces
// cannot be made, the demo runs without the discovered unit.
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { withSite, BIN } = require('./lib/site');
const { request, waitForServer } = require('./lib/http');
const { netnsUnavailable, SETUP } = require('./lib/netns');
const { unitFrame, sleep, waitUntil } = require('./lib/units');

const SCALE = 10;
const T0 = Date.now();

function say(who, text, at = Date.now()) {
    const s = ((at - T0) / 1000).toFixed(1).padStart(6);
    console.log(`${s} s  ${who.padEnd(15)} ${text}`);
}

// Tells what the units and the central system record, as it comes, in the
// order it happened (both records carry their time).
function narrate(site) {
    const serial = (unit) => site.units[unit - 1].serial;
    const pending = [];
    const session = {};
    const limits = {};
    const discovery = {};
    const tell = (ts, who, text) => pending.push({ at: Date.parse(ts), who, text });
    const tellUnit = (l) => {
        if (!l.unit) return;
        const d = l.data || {};
        const who = l.serial || serial(l.unit);
        const t = (text) => tell(l.ts, who, text);
        if (l.event === 'connected') return t('the manager connected to the unit');
        if (l.event === 'limit') {
            // Told when it changes: the cycle repeats unchanged commands.
            if (limits[who] === l.limitA) return undefined;
            limits[who] = l.limitA;
            return t(`smart charging: current limit ${l.limitA} A on ${l.phases} phase(s)`);
        }
        if (l.channel === 'udp') {
            if (l.dir === 'in' && l.name === 'Discovery' && !discovery.request) {
                discovery.request = true;
                return tell(l.ts, 'units', `discovery request received from the manager (its address ${l.text || '?'})`);
            }
            if (l.dir === 'out' && !discovery[who]) {
                discovery[who] = true;
                return t('answers the discovery with its descriptor');
            }
            return undefined;
        }
        if (l.dir === 'out') {
            switch (l.name) {
            case 'BootNotification': return t(`boots: ${d.chargePointVendor} ${d.chargePointModel}, firmware ${d.firmwareVersion}`);
            case 'Authorize': return t(`badge ${d.idTag} presented`);
            case 'StartTransaction': return t(`connector ${d.connectorId}: starting a transaction for ${d.idTag}, meter at ${d.meterStart} Wh`);
            case 'MeterValues': return t(`connector ${d.connectorId}: meter values of transaction ${d.transactionId}`);
            case 'StopTransaction': return t(`stopping transaction ${d.transactionId}: meter at ${d.meterStop} Wh (${d.reason})`);
            default: return undefined;
            }
        }
        if (l.dir === 'in') {
            switch (l.name) {
            case 'BootNotification': return t(`boot answered: ${d.status}, heartbeat every ${d.interval} s`);
            case 'Authorize': return t(`badge answered: ${d.idTagInfo?.status}`);
            case 'StartTransaction': return t(`transaction ${d.transactionId} started (${d.idTagInfo?.status})`);
            case 'StopTransaction': return t('transaction stopped, answer received');
            case 'WebSocketConnected':
            case 'WebSocketDisconnected': {
                // Told again on every pass of the session: only changes are news.
                const up = l.name === 'WebSocketConnected';
                if (session[who] === up) return undefined;
                session[who] = up;
                return t(`told that its central-system session is ${up ? 'up' : 'down'}`);
            }
            default: return undefined;
            }
        }
        return undefined;
    };
    const tellCs = (r) => {
        const t = (text) => tell(r.ts, 'central system', `${r.identity}: ${text}`);
        if (r.kind === 'connect') return t(`connected (${r.protocol})`);
        if (r.kind === 'result' && r.action === 'StartTransaction') return t(`transaction ${r.payload.transactionId} opened`);
        if (r.kind !== 'call' || r.dir !== 'in') return undefined;
        const p = r.payload || {};
        switch (r.action) {
        case 'BootNotification': return t('BootNotification received, accepted');
        case 'Authorize': return t(`Authorize ${p.idTag}`);
        case 'StartTransaction': return t(`StartTransaction on connector ${p.connectorId}`);
        case 'MeterValues': {
            const v = p.meterValue?.[0]?.sampledValue?.find((x) => !x.measurand || x.measurand === 'Energy.Active.Import.Register');
            return t(`transaction ${p.transactionId} metered at ${v ? `${v.value} ${v.unit || 'Wh'}` : '?'}`);
        }
        case 'StopTransaction': return t(`StopTransaction ${p.transactionId} at ${p.meterStop} Wh`);
        default: return undefined;
        }
    };
    site.cs.on('record', tellCs);
    let read = 0;
    const flush = (all) => {
        const lines = site.unitLog.poll();
        for (; read < lines.length; read++) tellUnit(lines[read]);
        pending.sort((a, b) => a.at - b.at);
        // What is older than 100 ms cannot be overtaken by a later read.
        while (pending.length && (all || pending[0].at < Date.now() - 100)) {
            const e = pending.shift();
            say(e.who, e.text, e.at);
        }
    };
    const timer = setInterval(() => flush(false), 20);
    return {
        // A line of the demo itself, in its place among the others.
        note: (text) => pending.push({ at: Date.now(), who: 'demo', text }),
        stop: () => {
            clearInterval(timer);
            flush(true);
            site.cs.off('record', tellCs);
        },
    };
}

// The site's limit per phase while the vehicles (16 A each) charge: less
// than they ask for together, so the manager shares it.
const limitFor = (vehicles) => 16 * vehicles - 8;

async function main({ discovery, pageSocket, pageUrl }) {
    const units = discovery ? 3 : 2;
    const options = { units, timeScale: SCALE, www: true, seed: false,
        cs: { heartbeatInterval: 300 }, klx2Args: ['--meter-period-ms', '60000', '--master', '1'] };
    if (discovery) Object.assign(options, { discoveryPort: 8282, config: { PORT_UDP_DISCOVERY: 8282 } });
    await withSite(options, async (site) => {
        say('demo', `site in ${site.dir}; central system on ${site.cs.url}; units ` +
            site.units.map((u) => `${u.serial} (${u.address})`).join(', '));
        // The first two units are configured in advance; a third waits to be
        // discovered.
        const configured = site.units.slice(0, 2);
        site.seed(configured.map((u) => site.seedRecord(u)));
        const found = discovery ? site.units[2] : undefined;
        const narrator = narrate(site);
        const note = narrator.note;
        note(`starting the manager ${path.relative(process.cwd(), BIN.manager)} (its time ${SCALE} times faster) ` +
            `with ${configured.map((u) => u.serial).join(' and ')} configured`);
        await site.startManager();
        let relay;
        if (pageSocket) {
            // The page, from the host: the host's port reaches this Unix socket,
            // which reaches the manager's HTTP port in the namespace.
            relay = net.createServer((c) => {
                const m = net.connect(site.ports.http, '127.0.0.1');
                c.pipe(m).pipe(c);
                c.on('error', () => m.destroy());
                m.on('error', () => c.destroy());
            });
            await new Promise((r) => relay.listen(pageSocket, r));
        }
        await waitForServer(site.httpBase(), 60000);
        const login = site.httpCredentials();
        note(`the installer's page, while the demo runs: ${pageUrl || `http://127.0.0.1:${site.ports.http}/`}` +
            (login ? ` (user ${login.user}, password ${login.password}: the one this demo's manager generated)` : ''));
        try {
            await run(site, note, found);
        } finally {
            if (relay) relay.close();
        }
        await sleep(200);
        note('stopping the manager (SIGTERM)');
        const stopAt = Date.now();
        site.manager.child.kill('SIGTERM');
        const code = await site.manager.exited;
        const saved = fs.statSync(path.join(site.root, 'var/zolt/bdd.dat')).mtimeMs >= stopAt;
        note(`manager ended with status ${code} after ${Date.now() - stopAt} ms; database ${saved ? 'saved' : 'NOT saved'}`);
        narrator.stop();
        const failures = site.cs.counters.validationFailures.total;
        say('demo', `central system: ${site.cs.records.filter((r) => r.kind === 'call' && r.dir === 'in').length} ` +
            `messages received, ${failures} against the OCPP schemas`);
        if (code !== 0 || failures !== 0 || !saved) throw new Error('the demo did not end as it should');
    });
    say('demo', 'site stopped; done');
}

async function run(site, note, found) {
    const base = `http://127.0.0.1:${site.ports.http}`;
    const rest = async (method, uri, body) => {
        const r = await request(base, method, uri, body && JSON.stringify(body),
            body ? { 'Content-Type': 'application/json' } : {});
        if (r.status !== 200) throw new Error(`${method} ${uri}: ${r.status}`);
        try {
            return r.json();
        } catch (e) {
            return {};
        }
    };
    // The local modem and monitoring processes and the building's meter.
    const modemIn = (command) => (l) => l.dir === 'in' && l.command === command;
    const ppp = await site.modemLog.waitFor(modemIn(3024), 60000, 'PPP configuration at the modem');
    note(`modem: the manager's PPP configuration received (3024, APN ${ppp.data?.Apn?.apname})`);
    await site.monitoringLog.waitFor((l) => l.event === 'connected', 60000, 'monitoring link');
    note('monitoring: the manager is connected; it asks for a PPP reset (2002)');
    let from = site.modemLog.poll().length;
    await site.monitoring.request({ cmd: 'resetPpp' });
    await site.modemLog.waitFor(modemIn(3035), 60000, 'PPP reset at the modem', from);
    note('modem: the manager passed the PPP reset on (3035)');
    await site.modem.request({ cmd: 'event', event: 3209, value: '356938035643809' });
    await waitUntil(async () => (await rest('GET', '/db/config/network/ppp')).imei === '356938035643809', 60000, 'IMEI');
    note('modem: IMEI event (3209) sent; the manager\'s PPP record shows it over REST');
    from = site.modemLog.poll().length;
    await rest('PUT', '/db/config/network/ppp', { username: 'demo' });
    await site.modemLog.waitFor((l) => modemIn(3024)(l) && l.data?.username === 'demo', 60000, 'PPP change', from);
    note('REST: PPP user name changed; the modem received the new configuration (3024)');
    await rest('PUT', '/db/config/smartCharging', { meterInterface: 'tic' });
    const sc = await waitUntil(async () => {
        const v = await rest('GET', '/db/config/smartCharging');
        return v.currentConsumed_L1 > 0 && v.currentMaxHC_L1 > 0 ? v : undefined;
    }, 60000, 'meter reading');
    note(`TIC meter: ${sc.currentConsumed_L1} A drawn per phase of ${sc.currentMaxHC_L1} A subscribed (smart-charging record)`);

    if (found) {
        // The discovery list fills from the units' answers; the installer adds
        // the new unit from it, pointed at the central system.
        // (An empty list reads as null.)
        const discovered = async () => (await rest('GET', '/db/config/listDiscovery'))?.listDiscovery || [];
        const listed = await waitUntil(async () => (await discovered()).find((u) => u.serialNumber === found.serial),
            60000, 'the third unit in the discovery list');
        const all = (await discovered()).map((u) => u.serialNumber);
        note(`REST: the discovery list holds ${all.join(', ')}; ${found.serial} is added to the site from it`);
        await rest('PUT', '/db/config', { listChargePoint: [{ ...listed, name: found.serial,
            configOCPP: { url: '127.0.0.1', port: site.cs.port, path: `/ocpp/${found.serial}`, enable: true } }] });
    }
    const serving = site.units;
    for (const u of serving) await unitFrame(site, u.unit, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 60000);

    // Less current than the vehicles ask for together: the units' own measures
    // give the site's draw, the meter keeps the tariff period.
    const LIMIT_A = limitFor(site.units.length);
    const limits = {};
    for (const k of ['currentMaxHC', 'currentMaxHP', 'currentMaxBreaker', 'currentMaxRecovery'])
        for (const p of [1, 2, 3]) limits[`${k}_L${p}`] = LIMIT_A;
    await rest('PUT', '/db/config/smartCharging', { meterInterface: 'intern', ...limits });
    note(`REST: smart charging on the units' own measures, ${LIMIT_A} A per phase for the site; ` +
        `${serving.length} vehicles of 16 A will share it`);

    for (const u of serving) {
        note(`a vehicle plugs into ${u.serial} connector 1, badge CARD-${u.unit}`);
        await site.klx2.request({ cmd: 'plug', unit: u.unit, connector: 1, idTag: `CARD-${u.unit}`, demandA: 16, phases: 3 });
        await unitFrame(site, u.unit, 'in', 'StartTransaction', () => true, 60000);
    }
    // Two meter readings of each transaction (every 60 s, 6 s here), and a
    // few sharing cycles.
    const meterValues = (u) => site.cs.records.filter((r) => r.kind === 'call' && r.identity === u.serial &&
        r.action === 'MeterValues').length;
    await waitUntil(() => serving.every((u) => meterValues(u) >= 2), 60000, 'two meter values of each unit');
    const drawn = () => {
        let sum = 0;
        const last = {};
        for (const l of site.unitLog.poll()) if (l.event === 'current' && l.unit) last[l.unit] = l.drawA;
        for (const a of Object.values(last)) sum += a;
        return sum;
    };
    // The cycles share the site's current: what the vehicles draw together
    // comes within the limit less the reserve.
    await waitUntil(() => drawn() <= LIMIT_A - 1, 60000, 'the vehicles within the site limit');
    note(`the vehicles draw ${drawn()} A per phase together (site limit ${LIMIT_A} A, 1 A kept in reserve)`);
    for (const u of serving) {
        note(`the vehicle leaves ${u.serial}`);
        await site.klx2.request({ cmd: 'unplug', unit: u.unit, connector: 1 });
        await unitFrame(site, u.unit, 'in', 'StopTransaction', () => true, 60000);
    }
}

// Runs the demo inside a network namespace of its own, the installer's page
// relayed to a port of the host.
async function inNamespace() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zolt-demo-'));
    const socket = path.join(dir, 'page.sock');
    const relay = net.createServer((c) => {
        const m = net.connect(socket);
        c.pipe(m).pipe(c);
        c.on('error', () => m.destroy());
        m.on('error', () => c.destroy());
    });
    await new Promise((r) => relay.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${relay.address().port}/`;
    const child = spawn('unshare', ['--net', '--map-root-user', 'sh', '-c', `${SETUP} && exec "$0" "$1"`,
        process.execPath, __filename], { stdio: 'inherit',
        env: { ...process.env, ZOLT_DEMO_NAMESPACE: '1', ZOLT_DEMO_PAGE_SOCKET: socket, ZOLT_DEMO_PAGE_URL: url } });
    const code = await new Promise((r) => child.on('exit', (c, signal) => r(c ?? (signal ? 1 : 0))));
    relay.close();
    fs.rmSync(dir, { recursive: true, force: true });
    return code;
}

(async () => {
    if (process.env.ZOLT_DEMO_NAMESPACE === '1') {
        await main({ discovery: true, pageSocket: process.env.ZOLT_DEMO_PAGE_SOCKET, pageUrl: process.env.ZOLT_DEMO_PAGE_URL });
        return 0;
    }
    // ZOLT_DEMO_NAMESPACE=0 runs the demo here, without discovery.
    const why = process.env.ZOLT_DEMO_NAMESPACE === '0' ? 'ZOLT_DEMO_NAMESPACE=0' : netnsUnavailable();
    if (!why) return inNamespace();
    say('demo', `no network namespace can be made here (${why}): the demo runs without discovery`);
    await main({ discovery: false });
    return 0;
})().then((code) => process.exit(code), (e) => {
    console.error(`demo failed: ${e.message}`);
    process.exit(1);
});
