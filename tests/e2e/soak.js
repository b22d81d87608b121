// The soak run: the whole simulated site (central system, several units,
// modem, monitoring, TIC meter) around the manager, with time going fast,
// for a long while. Vehicles plug in and leave on every connector all along;
// now and then the central system drops a unit's session or goes away for a
// few seconds, a unit drops off the network, and the database is saved over
// REST. Meanwhile the manager's resident memory, threads and open descriptors
// are sampled. At the end it checks that
//   - after the warm-up, memory, threads and descriptors stay within the
//     bounds below (BOUNDS),
//   - every StartTransaction and StopTransaction a unit was answered for
//     reached the central system,
//   - the manager's log holds no error line other than the explained ones
//     (EXPLAINED, each with its reason),
//   - the manager stops cleanly on SIGTERM,
// and prints the figures.
//
//   ZOLT_SOAK_MINUTES   how long the site runs (10)
//   ZOLT_SOAK_SCALE     the time scale of the manager and simulators (100:
//                       10 minutes stand for about 17 hours)
//   ZOLT_SOAK_UNITS     number of units (4, two connectors each)
//   ZOLT_SOAK_BADGES    how many badges the site's drivers use (0: a new
//                       badge on every plug; each fills an entry of the
//                       unit's authorisation cache, up to its 1000)
//   ZOLT_BUILD          the build directory (build)
'use strict';
const fs = require('fs');
const path = require('path');
const { withSite } = require('./lib/site');
const { request } = require('./lib/http');
const { unitTransactionMessages, sleep, waitUntil } = require('./lib/units');

const MINUTES = Number(process.env.ZOLT_SOAK_MINUTES || 10);
const SCALE = Number(process.env.ZOLT_SOAK_SCALE || 100);
const UNITS = Number(process.env.ZOLT_SOAK_UNITS || 4);
const BADGES = Number(process.env.ZOLT_SOAK_BADGES || 0);
const CONNECTORS = 2;
const DURATION_MS = MINUTES * 60000;
// Memory, threads and descriptors settle while every link comes up, the
// first transactions run and the first save happens.
const WARMUP_MS = Math.min(Math.max(0.2 * DURATION_MS, 30000), 120000);
const SAMPLE_MS = 1000;
const MiB = 1024 * 1024;

// What the manager may do after the warm-up. "First" and "last" are the
// first and last thirds of the samples taken after the warm-up.
const BOUNDS = {
    rssGrowth: 8 * MiB, // median RSS of the last third over the median of the first
    rssPeak: 24 * MiB, // any sample over the median of the first third
    threadsPeak: 2, // any sample over the most seen during the warm-up
    threadsGrowth: 0, // median of the last third over the median of the first
    fdsPeak: 12, // any sample over the most seen during the warm-up
    fdsGrowth: 2, // median of the last third over the median of the first
};

// Error lines of the manager that this run provokes on purpose, each with
// why it is expected. Anything else in the log fails the run. Lines of the
// start-up may appear at most `max` times (once per interface or unit).
const EXPLAINED = [
    { re: /zolt-manager \d+\.\d+ up: root /, max: 1,
        why: 'the start-up line, written at every log level (not an error)' },
    { re: /WaitForAddress.* : (eth0|ap0) : No @IP/, max: 2,
        why: 'start-up: the simulated root has no such network interface' },
    { re: /CDMEthernet::iUpdateConfiguration.*interfaces\.d\/eth0\.static: No such file/, max: 1,
        why: 'start-up: a fresh root holds no Ethernet configuration file yet' },
    { re: /HTTP password file \S+http\.digest made with a password of its own for the user installer/, max: 1,
        why: 'start-up: a fresh root has no HTTP password file; the manager makes one and says where (for the installer)' },
    { re: /ReadHistory.*echec lecture .*\/var\/zolt\/history\/KSIM\d+(dashboard|power-hour|power-day)\.dat/, max: 3 * UNITS,
        why: 'start-up: no history file of a unit before its first save' },
    { re: /iSendChargingCurrentCmd.* : Communication Error/,
        why: 'smart charging sends a current to a unit that dropped off the network (unit outages)' },
    { re: /CWebSocketClient::iWrite.* : WS : write of \d+ bytes \((PING|text)\) failed/,
        why: 'writing on a session the central system has just dropped (drops and outages)' },
    { re: /CWebSocketClient::Close.* : WS : mg_close_connection to 127\.0\.0\.1:\d+\/\/ocpp\/KSIM\d+/,
        why: 'a session closed after a failed write, and each session closed at the SIGTERM stop (logged as an error)' },
    { re: /CSocketBase::iWrite.* : size = \d+; port = \d+/,
        why: 'a frame to a unit whose link is down (unit outages); the unit link reconnects' },
    { re: /CSocketClientChargePoint::Answer.* : ECHEC$/,
        why: 'an answer to a unit whose link dropped while the central system was asked (unit outages); the unit counts it unanswered' },
    { re: /CWebSocketClient::lExchangeText.* : FAIL( to exchange with CS, close connection)?$/,
        why: 'an exchange cut by a central-system drop or outage; the session is closed and the message backlogged' },
    { re: /CWebSocketClient::DispatchFrame.* : \[4,"\d+","RpcFrameworkError","Already processing a call with message ID: \d+",\{\}\]/,
        why: 'a transaction message retried with its id after its answer time-out (milliseconds at this scale) while the central system still had the first in hand' },
    { re: /CWebSocketClient::(WriteOnce|lWriteAndRead).* : WS no response or rejected/,
        why: 'a message kept in the backlog while the session is down or its transaction id is not yet known; sent later' },
];

const T0 = Date.now();
const say = (text) => console.log(`${((Date.now() - T0) / 1000).toFixed(1).padStart(7)} s  ${text}`);
const rand = (lo, hi) => lo + Math.random() * (hi - lo);
const median = (a) => {
    if (!a.length) return NaN;
    const s = [...a].sort((x, y) => x - y);
    return s[Math.floor(s.length / 2)];
};
const max = (a) => a.reduce((m, v) => Math.max(m, v), -Infinity);
const min = (a) => a.reduce((m, v) => Math.min(m, v), Infinity);

// Resident memory (bytes), threads and open descriptors of a process.
function sampleProcess(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number((status.match(new RegExp(`^${name}:\\s*(\\d+)`, 'm')) || [])[1]);
    return { at: Date.now(), rss: field('VmRSS') * 1024, threads: field('Threads'),
        fds: fs.readdirSync(`/proc/${pid}/fd`).length };
}

// Vehicles come and go on one connector until `running()` turns false.
async function vehicles(site, unit, connector, running, stats) {
    let n = 0;
    while (running()) {
        ++n;
        const idTag = BADGES > 0 ? `SOAK-BADGE-${Math.floor(Math.random() * BADGES) + 1}` : `SOAK-${unit}-${connector}-${n}`;
        const plugged = await site.klx2.request({ cmd: 'plug', unit, connector, idTag, demandA: 16 },
            { allowFailure: true }).catch((e) => ({ ok: false, error: e.message }));
        if (plugged.ok === false) {
            stats.plugFailures++;
            const why = String(plugged.error || JSON.stringify(plugged));
            stats.plugErrors.set(why, (stats.plugErrors.get(why) || 0) + 1);
        }
        else stats.plugs++;
        await sleep(rand(2000, 6000));
        await site.klx2.request({ cmd: 'unplug', unit, connector }, { allowFailure: true }).catch(() => {});
        await sleep(rand(500, 2000));
    }
}

// Something goes wrong now and then: the central system drops a session or
// goes away for a while, a unit drops off the network.
async function disruptions(site, running, stats) {
    while (running()) {
        await sleep(rand(10000, 20000));
        if (!running()) break;
        const kind = Math.floor(Math.random() * 3);
        if (kind === 0) {
            const ids = site.cs.identities();
            if (!ids.length) continue;
            const id = ids[Math.floor(Math.random() * ids.length)];
            await site.cs.dropConnection(id).catch(() => {});
            stats.csDrops++;
            say(`the central system drops ${id}`);
        } else if (kind === 1) {
            const down = rand(2000, 6000);
            site.cs.refuseConnections();
            for (const id of site.cs.identities()) await site.cs.dropConnection(id).catch(() => {});
            stats.csOutages++;
            say(`the central system is away for ${(down / 1000).toFixed(1)} s`);
            await sleep(down);
            site.cs.acceptConnections();
        } else {
            const unit = 1 + Math.floor(Math.random() * site.units.length);
            const down = rand(1000, 4000);
            await site.klx2.request({ cmd: 'online', unit, online: false }, { allowFailure: true }).catch(() => {});
            stats.unitOutages++;
            say(`unit ${unit} drops off the network for ${(down / 1000).toFixed(1)} s`);
            await sleep(down);
            await site.klx2.request({ cmd: 'online', unit, online: true }, { allowFailure: true }).catch(() => {});
        }
    }
}

// The database saved over REST every 20 to 40 s (besides the manager's own
// periodic saves).
async function saves(site, running, stats) {
    while (running()) {
        await sleep(rand(20000, 40000));
        if (!running()) break;
        const r = await request(site.httpBase(), 'POST', '/db/save').catch((e) => ({ status: e.message }));
        if (r.status === 200) stats.saves++;
        else stats.saveFailures.push(String(r.status));
    }
}

// The transaction messages each unit was answered for, against what the
// central system received from that unit: a multiset of keys per action.
function lostTransactions(site) {
    const key = (action, identity, d) => (action === 'StartTransaction'
        ? `${identity} start connector ${d.connectorId} ${d.idTag} meter ${d.meterStart}`
        : `${identity} stop meter ${d.meterStop} ${d.reason || ''}`);
    const received = new Map();
    for (const r of site.cs.records) {
        if (r.kind !== 'call' || r.dir !== 'in') continue;
        if (r.action !== 'StartTransaction' && r.action !== 'StopTransaction') continue;
        const k = key(r.action, r.identity, r.payload || {});
        received.set(k, (received.get(k) || 0) + 1);
    }
    const lost = [];
    const answered = { StartTransaction: 0, StopTransaction: 0 };
    const unanswered = { StartTransaction: 0, StopTransaction: 0 };
    for (const u of site.units) {
        for (const m of unitTransactionMessages(site, u.unit)) {
            if (!m.answered) {
                unanswered[m.action]++;
                continue;
            }
            answered[m.action]++;
            const k = key(m.action, u.serial, m.data);
            const n = received.get(k) || 0;
            if (n > 0) received.set(k, n - 1);
            else lost.push(k);
        }
    }
    return { lost, answered, unanswered };
}

// The manager's log lines, with what makes identical messages differ (thread
// ids, numbers) taken out, counted.
function errorLines(site) {
    const unexplained = new Map();
    const explained = EXPLAINED.map((e) => ({ ...e, count: 0 }));
    for (const line of site.managerLog()) {
        if (!line.trim()) continue;
        const e = explained.find((x) => x.re.test(line));
        if (e) {
            e.count++;
            continue;
        }
        const shape = line.replace(/\([0-9a-f]+\)/, '(tid)').replace(/\d+/g, 'N');
        const u = unexplained.get(shape) || { count: 0, example: line };
        u.count++;
        unexplained.set(shape, u);
    }
    return { explained, unexplained };
}

function checkBounds(samples) {
    const warm = samples.filter((s) => s.at - T0Manager < WARMUP_MS);
    const after = samples.filter((s) => s.at - T0Manager >= WARMUP_MS);
    const third = Math.max(1, Math.floor(after.length / 3));
    const first = after.slice(0, third);
    const last = after.slice(-third);
    const of = (a, k) => a.map((s) => s[k]);
    const f = {
        samples: samples.length,
        warm: { rssMax: max(of(warm, 'rss')), threadsMax: max(of(warm, 'threads')), fdsMax: max(of(warm, 'fds')) },
        first: { rss: median(of(first, 'rss')), threads: median(of(first, 'threads')), fds: median(of(first, 'fds')) },
        last: { rss: median(of(last, 'rss')), threads: median(of(last, 'threads')), fds: median(of(last, 'fds')) },
        after: { rssMin: min(of(after, 'rss')), rssMax: max(of(after, 'rss')), threadsMin: min(of(after, 'threads')),
            threadsMax: max(of(after, 'threads')), fdsMin: min(of(after, 'fds')), fdsMax: max(of(after, 'fds')) },
    };
    // The trend of resident memory after the warm-up (least squares), in
    // bytes per day of the site's time.
    if (after.length > 1) {
        const xs = after.map((s) => (s.at - after[0].at) / 1000);
        const ys = of(after, 'rss');
        const mx = xs.reduce((a, b) => a + b, 0) / xs.length;
        const my = ys.reduce((a, b) => a + b, 0) / ys.length;
        let num = 0;
        let den = 0;
        for (let i = 0; i < xs.length; i++) {
            num += (xs[i] - mx) * (ys[i] - my);
            den += (xs[i] - mx) ** 2;
        }
        f.rssPerSiteDay = den ? ((num / den) * 86400) / SCALE : 0;
    }
    const failures = [];
    const check = (ok, text) => {
        if (!ok) failures.push(text);
    };
    if (after.length < 6) failures.push(`only ${after.length} samples after the warm-up`);
    check(f.last.rss - f.first.rss <= BOUNDS.rssGrowth,
        `resident memory grew by ${((f.last.rss - f.first.rss) / MiB).toFixed(1)} MiB (bound ${BOUNDS.rssGrowth / MiB})`);
    check(f.after.rssMax - f.first.rss <= BOUNDS.rssPeak,
        `resident memory peaked ${((f.after.rssMax - f.first.rss) / MiB).toFixed(1)} MiB over its level (bound ${BOUNDS.rssPeak / MiB})`);
    check(f.after.threadsMax - f.warm.threadsMax <= BOUNDS.threadsPeak,
        `${f.after.threadsMax} threads, ${f.warm.threadsMax} at most during the warm-up (bound +${BOUNDS.threadsPeak})`);
    check(f.last.threads - f.first.threads <= BOUNDS.threadsGrowth,
        `threads grew from ${f.first.threads} to ${f.last.threads} (bound +${BOUNDS.threadsGrowth})`);
    check(f.after.fdsMax - f.warm.fdsMax <= BOUNDS.fdsPeak,
        `${f.after.fdsMax} descriptors, ${f.warm.fdsMax} at most during the warm-up (bound +${BOUNDS.fdsPeak})`);
    check(f.last.fds - f.first.fds <= BOUNDS.fdsGrowth,
        `descriptors grew from ${f.first.fds} to ${f.last.fds} (bound +${BOUNDS.fdsGrowth})`);
    return { figures: f, failures };
}

let T0Manager = 0;

async function main() {
    const failures = [];
    let report;
    await withSite({ units: UNITS, timeScale: SCALE, cs: { heartbeatInterval: 300 },
        klx2Args: ['--connectors', String(CONNECTORS), '--meter-period-ms', '60000'] }, async (site) => {
        say(`site in ${site.dir}: ${UNITS} units, time ${SCALE} times faster, ${MINUTES} min ` +
            `(about ${((MINUTES * SCALE) / 60).toFixed(0)} h of the site), warm-up ${WARMUP_MS / 1000} s`);
        await site.startManager();
        T0Manager = Date.now();
        const pid = site.manager.child.pid;
        const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
        if (!/zolt-manager/.test(comm)) throw new Error(`process ${pid} is ${comm}, not the manager`);

        const samples = [];
        const sampler = setInterval(() => {
            try {
                samples.push(sampleProcess(pid));
            } catch (e) {
                failures.push(`sampling the manager: ${e.message}`);
            }
        }, SAMPLE_MS);

        const stats = { plugs: 0, plugFailures: 0, plugErrors: new Map(), csDrops: 0, csOutages: 0, unitOutages: 0, saves: 0, saveFailures: [] };
        const end = T0Manager + DURATION_MS;
        const running = () => Date.now() < end && site.manager.exitCode === undefined;
        const loops = [disruptions(site, running, stats), saves(site, running, stats)];
        for (const u of site.units)
            for (let c = 1; c <= CONNECTORS; c++) loops.push(vehicles(site, u.unit, c, running, stats));
        const progress = setInterval(() => {
            const s = samples[samples.length - 1];
            if (s) say(`manager: ${(s.rss / MiB).toFixed(1)} MiB, ${s.threads} threads, ${s.fds} descriptors; ` +
                `${stats.plugs} plugs, central system: ${site.cs.records.filter((r) => r.kind === 'call').length} calls`);
        }, 30000);
        await Promise.all(loops);
        clearInterval(progress);
        clearInterval(sampler);
        if (site.manager.exitCode !== undefined) throw new Error(`the manager ended (${site.manager.exitCode})`);

        // Every link back, then what the manager queued reaches the central
        // system.
        site.cs.acceptConnections();
        for (const u of site.units) await site.klx2.request({ cmd: 'online', unit: u.unit, online: true }, { allowFailure: true });
        say('disruptions over; waiting for the central system to receive what the units were answered for');
        let tx;
        await waitUntil(() => {
            tx = lostTransactions(site);
            return tx.lost.length === 0;
        }, 120000, 'the transactions at the central system').catch(() => {});
        tx = lostTransactions(site);
        if (tx.lost.length) failures.push(`${tx.lost.length} transaction messages lost: ${tx.lost.slice(0, 5).join('; ')}`);

        const bounds = checkBounds(samples);
        failures.push(...bounds.failures);
        // What the authorisation caches hold now: each badge seen fills an
        // entry, up to 1000 per unit.
        // The units' event journals grow the same way, up to 1000 lines each.
        const records = await request(site.httpBase(), 'GET', '/db/config/listChargePoint').then((r) => r.json())
            .then((j) => j.listChargePoint || []).catch(() => []);
        const count = (member) => records.reduce((n, cp) => n + (cp[member] || []).length, 0);
        const cached = count('cacheAuthorizationList');
        const journal = count('logEventEV');

        const stopAt = Date.now();
        site.manager.child.kill('SIGTERM');
        const code = await site.manager.exited;
        if (code !== 0) failures.push(`the manager ended with ${code} on SIGTERM`);
        const stopMs = Date.now() - stopAt;

        const logs = errorLines(site);
        for (const [, u] of logs.unexplained) failures.push(`unexplained log line (${u.count}x): ${u.example}`);
        for (const e of logs.explained)
            if (e.max !== undefined && e.count > e.max) failures.push(`${e.count} lines ${e.re}, at most ${e.max} expected`);
        const cs = site.cs;
        report = { stats, tx, bounds, logs, stopMs, code, cached, journal,
            csCalls: cs.records.filter((r) => r.kind === 'call' && r.dir === 'in').length,
            csConnects: cs.records.filter((r) => r.kind === 'connect').length,
            schemaFailures: cs.counters.validationFailures.total,
            logLines: site.managerLog().filter((l) => l.trim()).length };
        if (report.schemaFailures) failures.push(`${report.schemaFailures} messages against the OCPP schemas`);
        if (failures.length) site.keep = true;
    });

    const r = report;
    const f = r.bounds.figures;
    const mb = (v) => `${(v / MiB).toFixed(1)} MiB`;
    console.log('\n=== soak figures');
    console.log(`duration ${MINUTES} min at time scale ${SCALE}; ${UNITS} units x ${CONNECTORS} connectors; warm-up ${WARMUP_MS / 1000} s; ${f.samples} samples`);
    console.log(`activity: ${r.stats.plugs} plugs (${r.stats.plugFailures} refused by the unit), ${r.stats.csDrops} session drops, ` +
        `${r.stats.csOutages} central-system outages, ${r.stats.unitOutages} unit outages, ${r.stats.saves} REST saves` +
        `${r.stats.saveFailures.length ? ` (${r.stats.saveFailures.length} failed: ${r.stats.saveFailures.slice(0, 3).join(', ')})` : ''}`);
    for (const [why, n] of r.stats.plugErrors) console.log(`  plug refused ${n}x: ${why}`);
    console.log(`central system: ${r.csCalls} calls received, ${r.csConnects} connections, ${r.schemaFailures} schema failures`);
    console.log(`transactions answered at the units: ${r.tx.answered.StartTransaction} starts, ${r.tx.answered.StopTransaction} stops ` +
        `(unanswered, dropped with a link: ${r.tx.unanswered.StartTransaction} starts, ${r.tx.unanswered.StopTransaction} stops); ` +
        `lost: ${r.tx.lost.length}`);
    console.log(`resident memory: warm-up max ${mb(f.warm.rssMax)}; after it ${mb(f.after.rssMin)}..${mb(f.after.rssMax)}, ` +
        `median first third ${mb(f.first.rss)}, last third ${mb(f.last.rss)} ` +
        `(bounds: growth <= ${mb(BOUNDS.rssGrowth)}, peak <= first + ${mb(BOUNDS.rssPeak)}); ` +
        `trend ${mb(f.rssPerSiteDay)} per day of the site`);
    console.log(`authorisation caches: ${r.cached} entries in all (${BADGES > 0 ? `${BADGES} badges in use` : 'a new badge on every plug'}); ` +
        `event journals: ${r.journal} lines in all (at most 1000 per unit)`);
    console.log(`threads: warm-up max ${f.warm.threadsMax}; after it ${f.after.threadsMin}..${f.after.threadsMax}, ` +
        `median first ${f.first.threads}, last ${f.last.threads} (bounds: peak <= warm-up max + ${BOUNDS.threadsPeak}, growth <= ${BOUNDS.threadsGrowth})`);
    console.log(`descriptors: warm-up max ${f.warm.fdsMax}; after it ${f.after.fdsMin}..${f.after.fdsMax}, ` +
        `median first ${f.first.fds}, last ${f.last.fds} (bounds: peak <= warm-up max + ${BOUNDS.fdsPeak}, growth <= ${BOUNDS.fdsGrowth})`);
    console.log(`manager log: ${r.logLines} lines; stopped on SIGTERM with ${r.code} in ${r.stopMs} ms`);
    for (const e of r.logs.explained) console.log(`  explained ${String(e.count).padStart(6)}x ${e.re}: ${e.why}`);
    for (const [, u] of r.logs.unexplained) console.log(`  UNEXPLAINED ${String(u.count).padStart(4)}x ${u.example}`);
    if (failures.length) {
        console.log('\nsoak FAILED:');
        for (const x of failures) console.log(`  - ${x}`);
        process.exit(1);
    }
    console.log('\nsoak passed');
}

main().catch((e) => {
    console.error(`soak failed: ${e.stack || e.message}`);
    process.exit(1);
});
